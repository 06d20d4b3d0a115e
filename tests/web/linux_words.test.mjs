// Everything the pages show a Linux user, in every language: the first-start
// question, every tab (each Help answer opened), the recipe editor and the
// notice in the corner, read as visible text and accessible names. None of it
// may name another system or one of its places. The first-start question and
// the Settings tab are saved as linux-<view>-<language>.png for a person to
// look at.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, openPage, rule, screenshotDir, settings, waitFor, withHost } from './pagehost.mjs';
import { LANGUAGES, backEndTable, homeWithBrowserFolder, sourceDir } from './support.mjs';
import { hostWith, openMain, withPageModule } from './tabs_support.mjs';

const browser = browserForFile();
mkdirSync(screenshotDir, { recursive: true });

const WORDS = JSON.parse(readFileSync(path.join(sourceDir, 'tests/data/words_of_other_systems.json'), 'utf8'));
const PATTERNS = [
  ...WORDS.words.map((w) => [w, new RegExp(`\\b${w}\\b`)]),
  ...WORDS.phrases.map((w) => [w, new RegExp(`\\b${w}\\b`, 'i')]),
];

/** The words of other systems the text holds. */
export function otherSystemWords(text) {
  return [...PATTERNS.filter(([, re]) => re.test(text)).map(([w]) => w), ...WORDS.verbatim.filter((w) => text.includes(w))];
}

/** What the page shows now: its title, its rendered text, and every accessible name or hint an element carries. */
function shownTexts(page) {
  return page.evaluate(() => {
    const out = [document.title, document.body.innerText];
    for (const el of document.querySelectorAll('*')) {
      for (const name of ['aria-label', 'aria-description', 'title', 'placeholder', 'alt']) {
        const value = el.getAttribute(name);
        if (value) out.push(value);
      }
    }
    for (const option of document.querySelectorAll('option')) out.push(option.textContent);
    return out.join('\n');
  });
}

const bare = (text) => text.replace(/[\u2066-\u2069]/g, '');

describe('a Linux user reads of no other system', () => {
  test('the words check catches each system and spares ordinary words', () => {
    assert.deepEqual(otherSystemWords('Keep Drawlyne running in the menu bar'), ['menu bar']);
    assert.deepEqual(otherSystemWords('macOS a refusé, voir Réglages Système'), ['macOS', 'Réglages Système']);
    assert.deepEqual(otherSystemWords('يواصل من شريط القوائم'), ['شريط القوائم']);
    assert.deepEqual(otherSystemWords('Machine windows and the panel'), []);
  });

  test('the pages speak of the system the back end names, Linux when it names none they know', async () => {
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      const picked = await withPageModule(page, 'frame', (frame) =>
        ['linux', 'macos', 'windows', 'beos', undefined].map((os) => {
          frame.state.status = { ...frame.state.status, os };
          return frame.platformKey('close_to_tray');
        }),
      );
      assert.deepEqual(picked, [
        'platform.linux.close_to_tray',
        'platform.macos.close_to_tray',
        'platform.windows.close_to_tray',
        'platform.linux.close_to_tray',
        'platform.linux.close_to_tray',
      ]);
      const installed = await withPageModule(page, 'settings', (settings) =>
        ['linux', 'macos', 'windows'].flatMap((os) => [false, true].map((packaged) => settings.installedFromKey(os, packaged))),
      );
      assert.deepEqual(installed, [
        'signin.installed.linux_download',
        'signin.installed.linux_sandboxed',
        'signin.installed.mac_download',
        'signin.installed.mac_store',
        'signin.installed.windows_download',
        'signin.installed.microsoft_store',
      ]);
      assert.deepEqual(page.errors, []);
    });
  });

  for (const language of LANGUAGES) {
    test(`every view in ${language}`, async () => {
      const table = backEndTable(language);
      // A browser whose download folder is not Downloads, so the editor offers it.
      const { web, webDownloads } = homeWithBrowserFolder();
      const rules = [
        rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}' } }),
        rule('custom-2', 'Desk', { enabled: false, mode: 'manual', watches: ['{desktop}'] }),
      ];
      const config = { version: 3, settings: settings({ close_prompted: false, language }), rules };
      const savedHome = process.env.DRAWLYNE_HOME;
      process.env.DRAWLYNE_HOME = web;
      try {
        await withHost({ config, files: { 'Downloads/report.pdf': 'x' } }, async (host) => {
          if (savedHome === undefined) delete process.env.DRAWLYNE_HOME;
          else process.env.DRAWLYNE_HOME = savedHome;
          const seen = [];
          const look = async (where, page) => {
            const text = await shownTexts(page);
            seen.push(text);
            assert.deepEqual(otherSystemWords(text), [], `${where} in ${language}`);
          };

          const page = await openPage(browser(), host, '/index.html', { size: { width: 900, height: 700 } });
          await page.waitForFunction((code) => document.documentElement.lang === code, language);
          assert.equal((await host.invoke('background_status')).os, 'linux');

          // The first-start question opens by itself.
          await page.waitForSelector('#close-ask[open]');
          await page.waitForFunction(() => document.getElementById('ask-body').textContent !== '');
          assert.equal(bare(await page.textContent('#ask-body')), table['platform.linux.close_ask_body']);
          await look('the first-start question', page);
          const ask = path.join(screenshotDir, `linux-first-start-${language}.png`);
          await page.screenshot({ path: ask });
          assert.ok(statSync(ask).size > 10000);
          await page.click('#ask-later');
          await page.waitForSelector('#close-ask', { state: 'hidden' });

          // Every tab; the Recipes tab with its nudge to start at login, and both editors open.
          await page.waitForSelector('#tab-recipes .nudge');
          for (const id of ['custom-1', 'custom-2']) {
            await page.locator(`#tab-recipes .card[data-id="${id}"] .card-head .card-title`).click();
            await page.waitForSelector(`#tab-recipes .card[data-id="${id}"] .editor`);
          }
          await page.waitForSelector('#tab-recipes .card[data-id="custom-1"] .browser-offer');
          await look('the Recipes tab and the editor', page);
          for (const tab of ['activity', 'staging', 'facts', 'help', 'settings']) {
            await page.click(`.tab[data-tab="${tab}"]`);
            await page.waitForSelector(`#tab-${tab} .panel-body > *`);
            if (tab === 'help') await page.$$eval('#tab-help details', (all) => all.forEach((d) => (d.open = true)));
            if (tab === 'settings') {
              await page.waitForSelector('#tab-settings .login-hint');
              const shot = path.join(screenshotDir, `linux-settings-${language}.png`);
              const height = await page.evaluate(() => document.documentElement.scrollHeight);
              await page.setViewportSize({ width: 900, height: Math.max(700, height) });
              await page.screenshot({ path: shot });
              assert.ok(statSync(shot).size > 10000);
            }
            await look(`the ${tab} tab`, page);
          }
          assert.deepEqual(page.errors, []);

          // The notice in the corner, after a pass moved the PDF.
          const pill = await openPage(browser(), host, '/pill.html', { size: { width: 340, height: 104 } });
          await host.invoke('run_now');
          await pill.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
          await look('the notice', pill);
          assert.deepEqual(pill.errors, []);

          // The Linux texts are what was read, not merely no macOS ones.
          const all = bare(seen.join('\n'));
          for (const key of [
            'platform.linux.login_nudge',
            'platform.linux.browser_offer',
            'platform.linux.browser_none',
            'platform.linux.folders_hint',
            'help.step.5.body_linux',
            'help.faq.13.a_linux',
            'platform.linux.background_hint',
            'platform.linux.close_to_tray',
            'signin.hint.linux.plain',
            'signin.installed.linux_download',
            'help.promise.4',
          ]) {
            const fixed = table[key].split(/\{\w+\}/).reduce((a, b) => (a.length >= b.length ? a : b));
            assert.ok(all.includes(fixed), `${language}: ${key} is not shown`);
          }
        });
      } finally {
        if (savedHome === undefined) delete process.env.DRAWLYNE_HOME;
        else process.env.DRAWLYNE_HOME = savedHome;
        rmSync(web, { recursive: true, force: true });
      }
    });
  }
});
