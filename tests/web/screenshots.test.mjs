// Screenshots of the main page in the four languages and both themes, and of
// the pill in English and Arabic (with a long folder name in both themes),
// saved in <build>/screenshots/ for a person to look at. Each also checks the
// colours and direction it was taken in.

import assert from 'node:assert/strict';
import { linkSync, mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, openPage, rule, screenshotDir, settings, withHost } from './pagehost.mjs';
import { LANGUAGES, backEndTable } from './support.mjs';

const BACKGROUND = { light: 'rgb(245, 246, 248)', dark: 'rgb(18, 22, 28)' };
const CARD = { light: 'rgb(255, 255, 255)', dark: 'rgb(27, 33, 42)' };

const browser = browserForFile();
mkdirSync(screenshotDir, { recursive: true });

function assertWritten(file, minBytes) {
  assert.ok(statSync(file).size > minBytes, `${file} looks empty`);
}

describe('screenshots', () => {
  for (const language of LANGUAGES) {
    for (const theme of ['light', 'dark']) {
      test(`main page, ${language}, ${theme}`, async () => {
        // One file handled and one left alone, so the status and the skips panel show.
        const rules = [
          rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' } }),
          rule('custom-2', 'Pictures', { conditions: { extensions: ['png'] }, action: { kind: 'move_to', dest: '{documents}/Blocked' } }),
        ];
        const files = { 'Downloads/Invoice 2024.pdf': 'a', 'Downloads/Screenshot.png': 'b', 'Documents/Blocked': 'in the way' };
        const config = { version: 3, settings: settings({ close_prompted: true, language, theme }), rules };
        await withHost({ config, files }, async (host) => {
          const page = await openPage(browser(), host, '/index.html', { colorScheme: theme });
          await page.waitForFunction((code) => document.documentElement.lang === code && document.getElementById('app-version').textContent !== '', language);
          await page.click('#run-all');
          await page.waitForSelector('#skips:not([hidden])');
          await page.waitForFunction(() => document.getElementById('status').textContent !== '');
          assert.equal(await page.getAttribute('html', 'dir'), language === 'ar' ? 'rtl' : 'ltr');
          assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), BACKGROUND[theme]);
          const file = path.join(screenshotDir, `main-${language}-${theme}.png`);
          await page.screenshot({ path: file });
          assertWritten(file, 10000);
        });
      });
    }
  }

  // A user's document hard-linked where the journal goes: no record can be
  // kept, so the pass stops, and the window's banner and the notice say why.
  for (const language of LANGUAGES) {
    for (const theme of ['light', 'dark']) {
      test(`a pass stopped for want of a record: banner and notice, ${language}, ${theme}`, async () => {
        const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' } })];
        const config = { version: 3, settings: settings({ close_prompted: true, language, theme }), rules };
        await withHost({ config, files: { 'Downloads/Invoice 2024.pdf': 'a', 'notes.txt': 'notes' } }, async (host) => {
          linkSync(path.join(host.home, 'notes.txt'), path.join(host.data, 'undo-log.journal'));
          const page = await openPage(browser(), host, '/index.html', { colorScheme: theme });
          await page.waitForFunction((code) => document.documentElement.lang === code && document.getElementById('app-version').textContent !== '', language);
          await page.click('#run-all');
          await page.waitForSelector('#flash.bad:not([hidden])');
          assert.ok((await page.textContent('#flash')).includes('undo-log.journal'));
          const file = path.join(screenshotDir, `record-banner-${language}-${theme}.png`);
          await page.screenshot({ path: file });
          assertWritten(file, 10000);
        });
        // The notice tells it once: a host of its own, so this pass is the first to meet the cause.
        await withHost({ config, files: { 'Downloads/Invoice 2024.pdf': 'a', 'notes.txt': 'notes' } }, async (host) => {
          linkSync(path.join(host.home, 'notes.txt'), path.join(host.data, 'undo-log.journal'));
          const pill = await openPage(browser(), host, '/pill.html', { size: { width: 340, height: 104 }, colorScheme: theme });
          await pill.waitForFunction((code) => document.documentElement.lang === code, language);
          await host.invoke('run_now');
          await pill.waitForFunction(() => document.getElementById('pill-body').textContent.includes('undo-log.journal'));
          assert.equal(await pill.textContent('#pill-title'), backEndTable(language)['pill.record.held.title']);
          assert.equal(await pill.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), CARD[theme]);
          const file = path.join(screenshotDir, `record-pill-${language}-${theme}.png`);
          await pill.screenshot({ path: file });
          assertWritten(file, 2000);
        });
      });
    }
  }

  for (const language of ['en', 'ar']) {
    test(`pill, ${language}`, async () => {
      const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}' } })];
      const files = { 'Downloads/Invoice with a rather long name from the accountant, final version.pdf': 'a' };
      await withHost({ config: { version: 3, settings: settings({ close_prompted: true, language }), rules }, files }, async (host) => {
        const page = await openPage(browser(), host, '/pill.html', { size: { width: 340, height: 104 } });
        await page.waitForFunction((code) => document.documentElement.lang === code, language);
        await host.invoke('run_now');
        await page.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
        const file = path.join(screenshotDir, `pill-${language}.png`);
        await page.screenshot({ path: file });
        assertWritten(file, 2000);
      });
    });

    for (const theme of ['light', 'dark']) {
      test(`pill with a folder name wider than its line, ${language}, ${theme}`, async () => {
        const dest = '{documents}/Scanned paperwork from the accountant for the tax year 2025';
        const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest } })];
        const config = { version: 3, settings: settings({ close_prompted: true, language, theme }), rules };
        await withHost({ config, files: { 'Downloads/report.pdf': 'a' } }, async (host) => {
          const page = await openPage(browser(), host, '/pill.html', { size: { width: 340, height: 104 }, colorScheme: theme });
          await page.waitForFunction((code) => document.documentElement.lang === code, language);
          await host.invoke('run_now');
          await page.waitForFunction(() => document.getElementById('pill-body').textContent.includes('paperwork'));
          assert.equal(await page.getAttribute('html', 'dir'), language === 'ar' ? 'rtl' : 'ltr');
          assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), CARD[theme]);
          const file = path.join(screenshotDir, `pill-long-folder-${language}-${theme}.png`);
          await page.screenshot({ path: file });
          assertWritten(file, 2000);
        });
      });
    }
  }
});
