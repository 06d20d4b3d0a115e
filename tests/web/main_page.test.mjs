// The main page in chromium against the test host: the real asset table, the
// real dispatcher and real files in temporary folders.

import assert from 'node:assert/strict';
import { existsSync, linkSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, openPage, rule, settings, waitFor, withHost } from './pagehost.mjs';
import { LANGUAGES, backEndTable } from './support.mjs';

const en = backEndTable('en');
const ar = backEndTable('ar');
const fr = backEndTable('fr');
// A file name that is markup: it must show as text everywhere.
const MARKUP_NAME = '<img src=x onerror="window.__pwned=1">.pdf';

const browser = browserForFile();

/** Runs the body with a host of this configuration (the close question answered unless said otherwise). */
function hostWith(options, body) {
  if (typeof options === 'function') return hostWith({}, options);
  const { language = 'en', closePrompted = true, rules = [], files = {} } = options;
  return withHost({ config: { version: 3, settings: settings({ close_prompted: closePrompted, language }), rules }, files }, body);
}

/** Opens the main page and waits until the back end's status and language arrived. */
async function openMain(host, options) {
  const page = await openPage(browser(), host, '/index.html', options);
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await waitFor(async () => (await host.commandNames()).includes('language_state'), 'language_state');
  return page;
}

const statusText = (page) => page.textContent('#status');

async function runAll(page) {
  await page.click('#run-all');
  await page.waitForFunction(() => document.getElementById('run-all').getAttribute('aria-disabled') !== 'true' && document.getElementById('status').textContent !== '');
}

const pdfRule = (fields) => rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' }, ...fields });

describe('main page', () => {
  test('loads in English with the frame, the first-run question and the tables of the back end', async () => {
    await hostWith({ closePrompted: false }, async (host) => {
      const page = await openMain(host);
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
      assert.equal(await page.title(), 'Drawlyne');
      assert.match(await page.textContent('#app-version'), /^v\d/);
      assert.equal(await page.textContent('#run-all'), en['header.run_all']);
      // Each tab's own words (the Staging tab keeps them beside its count badge).
      const tabs = await page.$$eval('.tab', (els) =>
        els.map((el) => [el.dataset.tab, (el.querySelector('[data-i18n]') ?? el).textContent, el.classList.contains('active')]),
      );
      assert.deepEqual(tabs, [
        ['recipes', en['tabs.recipes'], true],
        ['activity', en['tabs.activity'], false],
        ['staging', en['tabs.staging'], false],
        ['facts', en['tabs.facts'], false],
        ['help', en['tabs.help'], false],
        ['settings', en['tabs.settings'], false],
      ]);
      assert.deepEqual(await page.$$eval('main > .panel', (els) => els.map((el) => [el.id, el.hidden])), [
        ['tab-recipes', false],
        ['tab-activity', true],
        ['tab-staging', true],
        ['tab-facts', true],
        ['tab-help', true],
        ['tab-settings', true],
      ]);
      // First run: the question opens by itself, with "Not now" and without "Quit".
      await page.waitForSelector('#close-ask[open]');
      assert.equal(await page.textContent('#ask-title'), en['close_ask.first_title']);
      assert.equal(await page.isVisible('#ask-later'), true);
      assert.equal(await page.isVisible('#ask-quit'), false);
      assert.equal(await page.isChecked('#ask-login'), false);

      // The module the asset table serves carries the back end's tables.
      const served = await page.evaluate(async (codes) => {
        const theme = await import(document.querySelector('link[rel=modulepreload]').href);
        return Object.fromEntries(codes.map((code) => [code, theme.stringTable(code)]));
      }, LANGUAGES);
      for (const code of LANGUAGES) assert.deepEqual(served[code], backEndTable(code), code);
      assert.deepEqual(page.errors, []);
    });
  });

  test('in Arabic the page runs right to left, mirrored, with Arabic plural forms in the status', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'Downloads/b.pdf': 'b', 'Downloads/c.pdf': 'c' };
    await hostWith({ language: 'ar', rules: [pdfRule()], files }, async (host) => {
      const page = await openMain(host);
      await page.waitForFunction(() => document.documentElement.lang === 'ar');
      assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '17px');
      assert.equal(await page.textContent('.tab[data-tab="recipes"]'), ar['tabs.recipes']);
      // Mirrored: the header's end side (Run all now) is on the left of the
      // wordmark, and the first tab is the rightmost.
      const box = (sel) => page.locator(sel).boundingBox();
      assert.ok((await box('#run-all')).x < (await box('.wordmark')).x);
      assert.ok((await box('.tab[data-tab="recipes"]')).x > (await box('.tab[data-tab="activity"]')).x);

      await runAll(page);
      // The count is isolated (drawn as a <bdi>); the summary around it already holds an isolate and goes in as it is.
      const summary = ar['status.handled.few'].replace('{n}', '3');
      assert.equal(await statusText(page), ar['status.ran_all'].replace('{summary}', summary));
      assert.deepEqual(await page.$$eval('#status bdi', (els) => els.map((el) => el.textContent)), ['3']);
      assert.deepEqual(page.errors, []);
    });
  });

  test('switching the language through the menu translates the page again', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host);
      await page.click('#globe');
      assert.equal(await page.getAttribute('#globe', 'aria-expanded'), 'true');
      const items = await page.$$eval('#globe-menu [role="menuitemradio"]', (els) =>
        els.map((el) => [el.dataset.lang, el.textContent, el.getAttribute('aria-checked')]),
      );
      assert.deepEqual(items, [
        ['system', en['language.follow_system'].replace('{language}', 'English'), 'false'],
        ['en', 'English', 'true'],
        ['ar', 'العربية', 'false'],
        ['es', 'Español', 'false'],
        ['fr', 'Français', 'false'],
      ]);
      await page.click('#globe-menu [data-lang="fr"]');
      await page.waitForFunction(() => document.documentElement.lang === 'fr');
      assert.equal(await page.isHidden('#globe-menu'), true);
      assert.equal(await page.textContent('.tab[data-tab="recipes"]'), fr['tabs.recipes']);
      assert.equal(await page.textContent('#run-all'), fr['header.run_all']);
      assert.equal(await page.getAttribute('#globe', 'title'), fr['language.globe.label']);
      assert.equal(await page.getByRole('button', { name: fr['language.globe.label'], exact: true }).getAttribute('id'), 'globe');
      // Inside a French sentence the language's name is written in lower case.
      assert.equal(await page.textContent('#flash .flash-text'), fr['language.changed'].replace('{language}', 'français'));
      assert.equal(await page.getAttribute('#globe-menu [data-lang="fr"]', 'aria-checked'), 'true');
      const stored = JSON.parse(readFileSync(path.join(host.data, 'config.json'), 'utf8'));
      assert.equal(stored.settings.language, 'fr');

      // Escape closes the menu and gives the focus back to the globe.
      await page.click('#globe');
      await page.keyboard.press('Escape');
      assert.equal(await page.isHidden('#globe-menu'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'globe');

      await page.click('#globe');
      await page.click('#globe-menu [data-lang="ar"]');
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      assert.equal(await page.textContent('.tab[data-tab="recipes"]'), ar['tabs.recipes']);
      assert.deepEqual(page.errors, []);
    });
  });

  test('"Run all now" moves real files, says so in the status, and shows file names as text', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'Downloads/b.txt': 'b', [`Downloads/${MARKUP_NAME}`]: 'c' };
    await hostWith({ rules: [pdfRule()], files }, async (host) => {
      const page = await openMain(host);
      await runAll(page);
      assert.equal(await statusText(page), en['status.ran_all'].replace('{summary}', en['status.handled.other'].replace('{n}', '2')));
      assert.equal(await page.getAttribute('#status', 'class'), 'status ok');
      const papers = path.join(host.home, 'Documents/Papers');
      assert.ok(existsSync(path.join(papers, 'a.pdf')));
      assert.ok(existsSync(path.join(papers, MARKUP_NAME)));
      assert.ok(!existsSync(path.join(host.home, 'Downloads/a.pdf')));
      assert.ok(existsSync(path.join(host.home, 'Downloads/b.txt')));
      assert.equal(await page.isHidden('#skips'), true);
      assert.equal(await page.isHidden('#staging-count'), true);

      // Nothing left to do: the same button says the folders are tidy.
      await runAll(page);
      await page.waitForFunction((text) => document.getElementById('status').textContent === text, en['status.ran_all'].replace('{summary}', en['status.tidy']));
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(page.errors, []);
    });
  });

  test('a pass that cannot keep the record of its actions moves nothing and says where and why until dismissed', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'notes.txt': 'a user\'s notes' };
    await hostWith({ rules: [pdfRule()], files }, async (host) => {
      // A user's document with a second name where the journal goes: it is left as it is.
      linkSync(path.join(host.home, 'notes.txt'), path.join(host.data, 'undo-log.journal'));
      const page = await openMain(host);
      await runAll(page);
      assert.equal(await statusText(page), en['status.ran_all'].replace('{summary}', en['status.nothing_done']));
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.ok(existsSync(path.join(host.home, 'Downloads/a.pdf')));
      assert.equal(readFileSync(path.join(host.home, 'notes.txt'), 'utf8'), 'a user\'s notes');
      await page.waitForSelector('#flash.bad:not([hidden])');
      const said = await page.textContent('#flash .flash-text');
      assert.ok(said.includes(host.data), said);
      assert.ok(said.includes('undo-log.journal'), said);
      assert.ok(said.includes(en['record.cause.linked'].split('{file} ')[1]), said);
      assert.deepEqual(page.errors, []);
    });
  });

  test('files a pass leaves alone show in the skips panel as text, five names as three and a count', async () => {
    const names = ['a.pdf', 'b.pdf', MARKUP_NAME, 'd.pdf', 'e.pdf'];
    const files = Object.fromEntries(names.map((name) => [`Downloads/${name}`, name]));
    // The destination is a file, so no folder can be made there.
    files['Documents/Papers'] = 'in the way';
    await hostWith({ rules: [pdfRule({ name: '<i>Papers</i>' })], files }, async (host) => {
      const page = await openMain(host);
      await runAll(page);
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.equal(await page.isVisible('#skips'), true);
      assert.equal(await page.textContent('#skips .skips-title'), en['skips.title.other'].replace('{n}', '5'));
      const items = await page.$$eval('#skips li', (els) =>
        els.map((el) => ({ what: el.querySelector('b').textContent, rule: el.querySelector('.dim').textContent, elements: el.querySelectorAll('*:not(bdi):not([dir])').length })),
      );
      assert.equal(items.length, 1);
      assert.match(items[0].what, / and 2 more$/);
      assert.equal(items[0].rule, '(<i>Papers</i>)');
      assert.equal(items[0].elements, 2); // the bold names and the dimmed rule (besides the isolates), nothing parsed
      assert.equal(await page.$('#skips img'), null);

      // Out of the way: the next pass handles them and the panel goes.
      rmSync(path.join(host.home, 'Documents/Papers'));
      await runAll(page);
      await page.waitForSelector('#skips', { state: 'hidden' });
      assert.equal(await statusText(page), en['status.ran_all'].replace('{summary}', en['status.handled.other'].replace('{n}', '5')));
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('the close question: each answer tells the back end how closing behaves', async () => {
    await hostWith({ closePrompted: false }, async (host) => {
      const page = await openMain(host);
      const calls = async () => (await host.state()).commands.filter((c) => ['set_close_behaviour', 'set_start_at_login', 'hide_window', 'quit_app'].includes(c.cmd));
      const stored = () => JSON.parse(readFileSync(path.join(host.data, 'config.json'), 'utf8')).settings;

      // First run: "Not now" quits on close, and says where to change it.
      await page.waitForSelector('#close-ask[open]');
      await page.click('#ask-later');
      await page.waitForSelector('#close-ask', { state: 'hidden' });
      await waitFor(async () => (await calls()).length === 1, 'set_close_behaviour');
      assert.deepEqual(await calls(), [{ cmd: 'set_close_behaviour', args: '{"closeToTray":false}' }]);
      await page.waitForFunction((text) => document.querySelector('#flash .flash-text').textContent === text, en['close_ask.later']);
      // Nothing had the focus behind the question: it goes to the page's first control.
      await page.waitForFunction(() => document.activeElement?.id === 'run-all');
      assert.equal(stored().close_prompted, true);
      assert.equal(stored().close_to_tray, false);

      // Closing the window later asks again: keep running, and start at login.
      await host.emit('close-requested');
      await page.waitForSelector('#close-ask[open]');
      assert.equal(await page.textContent('#ask-title'), en['close_ask.title']);
      assert.equal(await page.isVisible('#ask-quit'), true);
      assert.equal(await page.isVisible('#ask-later'), false);
      await page.check('#ask-login');
      await page.click('#ask-background');
      await waitFor(async () => (await calls()).length === 4, 'the answers to keep running');
      assert.deepEqual((await calls()).slice(1), [
        { cmd: 'set_close_behaviour', args: '{"closeToTray":true}' },
        { cmd: 'set_start_at_login', args: '{"on":true}' },
        { cmd: 'hide_window', args: '{}' },
      ]);
      assert.equal(stored().close_to_tray, true);
      assert.equal((await host.state()).windows.main.visible, false);

      // And quit.
      await host.emit('close-requested');
      await page.waitForSelector('#close-ask[open]');
      await page.click('#ask-quit');
      await waitFor(async () => (await host.state()).exit === 0, 'the application to quit');
      assert.deepEqual((await calls()).slice(4), [
        { cmd: 'set_close_behaviour', args: '{"closeToTray":false}' },
        { cmd: 'quit_app', args: '{}' },
      ]);
    });
  });

  // What a screen reader has of the page: the accessible tree chromium keeps
  // (inert parts are left out of it), as role and name, outside the open dialog.
  async function treeBesideDialog(page) {
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const inDialog = new Set();
    const mark = (node) => {
      inDialog.add(node.nodeId);
      for (const id of node.childIds ?? []) if (byId.has(id)) mark(byId.get(id));
    };
    for (const node of nodes) if (!node.ignored && node.role?.value === 'dialog') mark(node);
    return nodes.filter((node) => !node.ignored && !inDialog.has(node.nodeId)).map((node) => [node.role?.value, node.name?.value ?? '']);
  }

  const firstRunAnswers = [
    { answer: 'Not now', button: '#ask-later' },
    { answer: 'Keep it running', button: '#ask-background' },
  ];
  for (const { answer, button } of firstRunAnswers) {
    test(`the first-run question is modal but for the banner's live region, where the answer "${answer}" is said`, async () => {
      await hostWith({ closePrompted: false }, async (host) => {
        const page = await openMain(host);
        await page.waitForSelector('#close-ask[open]');
        const inQuestion = () => page.evaluate(() => document.activeElement?.closest('#close-ask') != null);
        assert.equal(await inQuestion(), true, 'the focus starts in the question');
        // Of the page behind it only the banner's live region (empty) is in
        // the tree, so a screen reader has met it before the answer's words come.
        assert.deepEqual(await treeBesideDialog(page), [
          ['RootWebArea', 'Drawlyne'],
          ['banner', ''],
          ['status', ''],
        ]);
        // The keyboard goes round the question's own controls only.
        for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
          await page.keyboard.press(key);
          assert.equal(await inQuestion(), true, `after ${key}`);
        }
        // The region stays where the reader met it while the answer is given.
        await page.evaluate(() => {
          window.__regionMoves = 0;
          const region = document.querySelector('.flash-region');
          new MutationObserver((records) => {
            for (const record of records) if (Array.from(record.removedNodes).includes(region)) window.__regionMoves += 1;
          }).observe(region.parentNode, { childList: true });
        });

        await page.click(button);
        await page.waitForSelector('#close-ask', { state: 'hidden' });
        await page.waitForFunction((text) => document.querySelector('.flash-region .flash-text').textContent === text, en['close_ask.later']);
        assert.equal(await page.evaluate(() => window.__regionMoves), 0, 'the banner\'s live region was taken out of the page');
        // The page is back whole, the focus on its first control.
        await page.waitForFunction(() => document.activeElement?.id === 'run-all');
        assert.equal(await page.locator('[inert]').count(), 0);
        assert.ok((await treeBesideDialog(page)).some(([role, name]) => role === 'tab' && name === en['tabs.recipes']));
        assert.deepEqual(page.errors, []);
      });
    });
  }

  test('Escape closes the question unanswered, the focus back where it was', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host);
      await page.focus('#globe');
      await host.emit('close-requested');
      await page.waitForSelector('#close-ask[open]');
      assert.equal(await page.evaluate(() => document.activeElement?.closest('#close-ask') != null), true);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#close-ask', { state: 'hidden' });
      await page.waitForFunction(() => document.activeElement?.id === 'globe');
      assert.equal(await page.locator('[inert]').count(), 0);
      const answers = (await host.state()).commands.filter((c) => ['set_close_behaviour', 'hide_window', 'quit_app'].includes(c.cmd));
      assert.deepEqual(answers, []);
      assert.deepEqual(page.errors, []);
    });
  });

  test('the banner shows a refusal as text; the cross dismisses it', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host);
      const frameUrl = await page.evaluate(async () => {
        const main = await (await fetch(document.querySelector('script[type=module]').src)).text();
        return new URL(/["'](\.\/frame-[^"']+\.js)["']/.exec(main)[1], document.querySelector('script[type=module]').src).href;
      });
      const asked = '<img src=x onerror="window.__pwned=1">';
      await page.evaluate(async ([url, language]) => (await import(url)).changeLanguage(language), [frameUrl, asked]);
      await page.waitForSelector('#flash.bad');
      assert.equal(await page.textContent('#flash .flash-text'), en['language.refused'].replace('{language}', asked));
      assert.equal(await page.$('#flash img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.click('#flash .flash-x');
      assert.equal(await page.isHidden('#flash'), true);
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
    });
  });

  test('events from the back end: show-activity and logbook-find open the Logbook', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host);
      const shown = () => page.$$eval('main > .panel', (els) => els.filter((el) => !el.hidden).map((el) => el.id));
      await host.emit('show-activity');
      await page.waitForSelector('#tab-activity:not([hidden])');
      assert.deepEqual(await shown(), ['tab-activity']);
      assert.equal(await page.getAttribute('.tab[data-tab="activity"]', 'aria-selected'), 'true');
      await page.click('.tab[data-tab="help"]');
      assert.deepEqual(await shown(), ['tab-help']);
      await host.emit('logbook-find');
      await page.waitForSelector('#tab-activity:not([hidden])');
      assert.deepEqual(await shown(), ['tab-activity']);
    });
  });

  test('the status line: a newer status outlives an older one\'s timer, even with the same words', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host, { clock: true });
      const tidy = en['status.ran_all'].replace('{summary}', en['status.tidy']);
      await runAll(page);
      assert.equal(await statusText(page), tidy);
      await page.clock.runFor(5000);
      await runAll(page);
      await page.clock.runFor(3500); // the first status's 8 seconds are over
      assert.equal(await statusText(page), tidy);
      await page.clock.runFor(5000); // and now the second's
      assert.equal(await statusText(page), '');
      assert.equal(await page.getAttribute('#status', 'class'), 'status');
    });
  });
});
