// Screenshots of the Logbook, Staging, Folders & types, Help and Settings
// tabs for a person to look at, saved in <build>/screenshots/ as
// tab-<tab>-<language>-<theme>.png: every tab in English and Arabic, the
// Logbook also in French and Spanish, and the Logbook and Settings dark too.
// Each checks the direction and colours it was taken in.

import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, rule, screenshotDir } from './pagehost.mjs';
import { hostWith, logEntry, makeFile, openMain, openTab } from './tabs_support.mjs';

const BACKGROUND = { light: 'rgb(245, 246, 248)', dark: 'rgb(18, 22, 28)' };
const DAY = 86400;

const browser = browserForFile();
mkdirSync(screenshotDir, { recursive: true });

const TABS = ['activity', 'staging', 'facts', 'help', 'settings'];
const SHOTS = [
  ...TABS.flatMap((tab) => ['en', 'ar'].map((language) => [tab, language, 'light'])),
  ['activity', 'fr', 'light'],
  ['activity', 'es', 'light'],
  ...['en', 'ar'].flatMap((language) => [
    ['activity', language, 'dark'],
    ['settings', language, 'dark'],
  ]),
];

// A logbook with a bit of everything: a pass of a shipped recipe, a put-back
// file, a staged file that is ready to clear, a PDF word, long names.
function logbook(host) {
  const now = Math.floor(Date.now() / 1000);
  const home = host.home;
  const stagedOld = path.join(host.data, 'staging', '2024-01-01', 'setup-old-installer.dmg');
  const stagedNew = path.join(host.data, 'staging', '2024-01-01', 'Screenshot 2024-05-02 at 10.14.dmg');
  makeFile(stagedOld);
  makeFile(stagedNew);
  const shipped = 'Keep Downloads clean';
  return [
    logEntry({ id: `${now - 40 * DAY}-1`, ts: now - 40 * DAY, rule: 'Old installers', kind: 'staged', from: path.join(home, 'Downloads/setup-old-installer.dmg'), to: stagedOld }),
    logEntry({ id: `${now - 3 * DAY}-2`, ts: now - 3 * DAY, rule: 'Papers', kind: 'moved', from: path.join(home, 'Downloads/Invoice 2024-031.pdf'), to: path.join(home, 'Documents/Papers/Invoice 2024-031.pdf'), why: 'invoice' }),
    logEntry({ id: `${now - 3 * DAY}-3`, ts: now - 3 * DAY, run: `${now - 3 * DAY}-2`, rule: 'Papers', kind: 'moved', from: path.join(home, 'Downloads/Tax return (final).pdf'), to: path.join(home, 'Documents/Papers/Tax return (final).pdf') }),
    logEntry({ id: `${now - 3600}-4`, ts: now - 3600, rule: shipped, kind: 'moved', from: path.join(home, 'Downloads/holiday photo.jpg'), to: path.join(home, 'Pictures/Images/holiday photo.jpg') }),
    logEntry({ id: `${now - 3600}-5`, ts: now - 3600, run: `${now - 3600}-4`, rule: shipped, kind: 'renamed', from: path.join(home, 'Downloads/scan.pdf'), to: path.join(home, 'Downloads/2024-05-02 scan.pdf') }),
    logEntry({ id: `${now - 60}-6`, ts: now - 60, rule: 'Clear out', kind: 'staged', from: path.join(home, 'Desktop/Screenshot 2024-05-02 at 10.14.dmg'), to: stagedNew }),
  ];
}

function assertWritten(file) {
  assert.ok(statSync(file).size > 10000, `${file} looks empty`);
}

describe('screenshots of the tabs', () => {
  for (const [tab, language, theme] of SHOTS) {
    test(`${tab}, ${language}, ${theme}`, async () => {
      const rules = [rule('custom-1', 'Papers', { enabled: false, conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' } })];
      await hostWith({ language, theme, rules, logbook }, async (host) => {
        const page = await openMain(browser(), host, { colorScheme: theme, size: { width: 900, height: 700 } });
        await page.waitForFunction((code) => document.documentElement.lang === code, language);
        if (tab === 'activity') {
          // One file put back and still pinned, so the pinned section shows.
          const entries = await host.invoke('get_undo_log');
          const putBack = entries.find((e) => e.from.endsWith('Tax return (final).pdf'));
          makeFile(putBack.to);
          await host.invoke('undo_action', { id: putBack.id });
        }
        await openTab(page, tab);
        if (tab === 'help') await page.click('#tab-help details[data-question="5"] summary');
        assert.equal(await page.getAttribute('html', 'dir'), language === 'ar' ? 'rtl' : 'ltr');
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), BACKGROUND[theme]);
        const file = path.join(screenshotDir, `tab-${tab}-${language}-${theme}.png`);
        // The whole tab in one window, so the fixed status bar stays at its foot.
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        await page.setViewportSize({ width: 900, height: Math.max(700, height) });
        await page.screenshot({ path: file });
        assertWritten(file);
        assert.deepEqual(page.errors, []);
      });
    });
  }
});
