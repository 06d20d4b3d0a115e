// Where chromium starts each line of the main page's texts, in every language
// and at the window widths a person uses: no line begins with the comma, full
// stop or closing mark that belongs to the text before it, such as the comma
// after a folder path drawn as its own unit, nor inside a month folder's
// year and month ("2026-12"). Measured from the drawn boxes (line_starts.js,
// shared with the program test of the real window).

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { frames } from './a11y_support.mjs';
import { browserForFile, rule, screenshotDir } from './pagehost.mjs';
import { card, openRecipes, settle, withRecipes } from './recipes_rig.mjs';
import { LANGUAGES } from './support.mjs';
import { hostWith, logEntry, makeFile, openMain, openTab, withPageModule } from './tabs_support.mjs';

const browser = browserForFile();
const measure = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'line_starts.js'), 'utf8');
const WIDTHS = [720, 800, 880, 960, 1024];
const SCHEMES = ['light', 'dark'];
// Every other pixel over the same range, for the texts that hold a year and
// month: where it meets a line's end depends on the width to a few pixels.
const SWEEP = { widths: Array.from({ length: 153 }, (_, i) => 720 + 2 * i), schemes: ['light'] };

/** The line starts under the selector, as the page draws it now (see line_starts.js). */
async function lineStarts(page, selector) {
  await frames(page);
  return page.evaluate(`${measure}(${JSON.stringify(selector)})`);
}

/**
 * Measures the selector's lines at every width in both colour schemes (or
 * at the `widths` in the `schemes` given), each fault named by where it was
 * seen; `before` (optional) runs at each width before the measurement.
 * Answers the faults and the number of wrapped lines.
 */
async function acrossWidths(page, selector, what, { before = async () => {}, widths = WIDTHS, schemes = SCHEMES } = {}) {
  const faults = [];
  let wraps = 0;
  for (const scheme of schemes) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const width of widths) {
      await page.setViewportSize({ width, height: 900 });
      await before();
      const seen = await lineStarts(page, selector);
      wraps += seen.wraps;
      faults.push(...seen.faults.map((f) => `${what}, ${width} px, ${scheme}: ${f.line}`));
    }
  }
  return { faults, wraps };
}

// Custom recipes whose folders are long enough to wrap, beside the shipped ones.
const RULES = [
  rule('custom-papers', 'Papers', {
    enabled: false,
    watches: ['{downloads}', '{desktop}'],
    conditions: { extensions: ['pdf'] },
    action: { kind: 'move_to', dest: '{documents}/Projects/Clients/Northwind/Invoices' },
  }),
  rule('custom-photos', 'Photos', {
    enabled: false,
    watches: ['{downloads}/Sorted/Images'],
    conditions: { extensions: ['png', 'jpg'] },
    action: { kind: 'move_to', dest: '{pictures}/Sorted' },
  }),
  rule('custom-scans', 'Scans', {
    enabled: false,
    conditions: { extensions: ['pdf'] },
    action: { kind: 'move_to', dest: '{documents}/Scanned paperwork/{category}/{year}-{month}' },
  }),
];
// The texts of the Recipes tab that name a month folder: the descriptions
// (in the card and in the editor), the check of every recipe and a dry run.
const DATED = ['.desc', '.check-list', '.dryrun-list'].map((kind) => `#tab-recipes ${kind}`).join(', ');
const YEAR_MONTH = /[0-9]{4}-[0-9]{2}/;
// Something for each recipe to count, so the cards show what they would do.
const FILES = {
  'Downloads/report.pdf': 'a',
  'Downloads/photo.png': 'b',
  'Downloads/setup.deb': 'c',
  'Downloads/notes.zip': 'd',
  'Desktop/old.txt': 'e',
  'Desktop/shot.png': 'f',
  'Downloads/Sorted/Images/a.png': 'g',
};

const cardCount = (page) => page.locator('#tab-recipes .card').count();

describe('no line starts with punctuation that belongs before it, nor inside a year and month', { concurrency: 2 }, () => {
  for (const language of LANGUAGES) {
    test(`${language}: every recipe card, closed and open`, async () => {
      await withRecipes({ language, rules: RULES, files: FILES }, async (host) => {
        const page = await openRecipes(browser(), host, { size: { width: 1024, height: 900 } });
        const n = await cardCount(page);
        assert.ok(n >= 12, `${n} cards`);
        // Every configured card that is off shows what it would do.
        await page.waitForFunction(() => document.querySelectorAll('#tab-recipes .card .would:not([hidden])').length >= 3);
        await page.click('#check-all');
        await page.waitForSelector('#tab-recipes .check-list');
        const dated = await page.$$eval('#tab-recipes .desc', (descs) => descs.map((desc) => desc.textContent));
        assert.ok(dated.filter((text) => YEAR_MONTH.test(text)).length >= 4, dated.join('\n'));
        const closed = await acrossWidths(page, '#tab-recipes', 'closed cards');
        const closedDated = await acrossWidths(page, DATED, 'closed cards', SWEEP);

        await page.click('#expand-all');
        await page.waitForFunction((count) => document.querySelectorAll('#tab-recipes .card.open .edit-slot > *').length === count, n);
        await settle(host);
        await card(page, 'photos-out-of-downloads').locator('[data-keep="editor:dryrun:photos-out-of-downloads"]').click();
        await page.waitForFunction((pattern) => new RegExp(pattern).test(document.querySelector('#tab-recipes .dryrun-list')?.textContent), YEAR_MONTH.source);
        const open = await acrossWidths(page, '#tab-recipes', 'open cards');
        const openDated = await acrossWidths(page, DATED, 'open cards', SWEEP);

        mkdirSync(screenshotDir, { recursive: true });
        await page.emulateMedia({ colorScheme: 'light' });
        await page.setViewportSize({ width: 800, height: 900 });
        await page.click('#collapse-all');
        await page.waitForFunction(() => document.querySelectorAll('#tab-recipes .card.open').length === 0);
        await frames(page);
        for (const id of ['clean-downloads', 'archive-old', 'photos-out-of-downloads']) {
          await card(page, id).screenshot({ path: path.join(screenshotDir, `line-starts-${id}-${language}-800.png`) });
          // What is copied of a description is its text as written: no marks, nothing added.
          const { copied, text } = await card(page, id)
            .locator('.desc')
            .evaluate((desc) => {
              const selection = window.getSelection();
              selection.selectAllChildren(desc);
              const seen = selection.toString();
              selection.removeAllRanges();
              return { copied: seen, text: desc.textContent };
            });
          assert.equal(copied, text);
          assert.doesNotMatch(copied, /[\u2066-\u2069]/);
          // A month folder is copied with the hyphen it is named with.
          if (id === 'photos-out-of-downloads') assert.match(copied, YEAR_MONTH);
        }
        assert.ok(closed.wraps > 20 && open.wraps > closed.wraps, JSON.stringify({ closed: closed.wraps, open: open.wraps }));
        assert.deepEqual([...closed.faults, ...open.faults, ...closedDated.faults, ...openDated.faults], []);
        assert.deepEqual(page.errors, []);
      });
    });

    test(`${language}: Logbook rows, Staging and the notices`, async () => {
      const now = Math.floor(Date.now() / 1000);
      const deep = 'Projects/Clients/Northwind/Invoices/Sorted';
      const logbook = (host) => [
        logEntry({ id: 'm-1', ts: now - 7200, from: `${host.home}/Downloads/${deep}/report.pdf`, to: `${host.home}/Documents/${deep}/2024/report.pdf` }),
        logEntry({ id: 'm-2', ts: now - 3600, undone: true, from: `${host.home}/Desktop/Sorted/a.png`, to: `${host.home}/Pictures/Sorted/a.png` }),
        logEntry({ id: 'm-3', ts: now - 1800, from: `${host.home}/Downloads/${deep}/photo.png`, to: `${host.home}/Pictures/${deep}/2026-12/photo.png` }),
        ...['old.tmp', 'a long file name that was set aside.tmp'].map((name, i) => {
          const to = path.join(host.data, 'staging', '2024-01-01', name);
          makeFile(to, name);
          return logEntry({ id: `s-${i}`, ts: now - 86400 * (29 + i), kind: 'staged', rule: 'Clear out', from: `${host.home}/Downloads/${deep}/${name}`, to });
        }),
      ];
      await hostWith({ language, logbook }, async (host) => {
        const page = await openMain(browser(), host, { size: { width: 1024, height: 900 } });
        // A notice naming a folder, as the page writes it, shown in the banner and the status line.
        const showing = async (key, n, values) => {
          const text = await withPageModule(
            page,
            'theme',
            (theme, [k, count, v]) => {
              const paths = Object.fromEntries(Object.entries(v).map(([name, value]) => [name, theme.isolatePath(value)]));
              return count === null ? theme.translate(k, paths) : theme.translatePlural(k, count, paths);
            },
            [key, n, values],
          );
          return () =>
            withPageModule(
              page,
              'frame',
              (frame, t) => {
                frame.showFlash(t, 'bad');
                frame.setStatus(t);
              },
              text,
            );
        };
        await openTab(page, 'activity');
        await page.waitForSelector('#tab-activity .from-to .path-text');
        const rows = await acrossWidths(page, '#tab-activity', 'Logbook');
        // The month folder a file went to, in its row and in the notice that it was filed there again.
        const month = await showing('activity.redone', null, { where: `${host.home}/Pictures/${deep}/2026-12` });
        const dated = await acrossWidths(page, '#tab-activity .from-to, #flash, #status', 'Logbook, notice activity.redone', { before: month, ...SWEEP });
        await openTab(page, 'staging');
        await page.waitForSelector('#tab-staging tbody tr');
        const staging = await acrossWidths(page, '#tab-staging', 'Staging');
        const folder = `${host.home}/Downloads/${deep}`;
        const notices = [];
        for (const [key, n, values] of [
          ['staging.restored', null, { where: folder }],
          ['recipes.exported', 3, { where: `${folder}/recipes.json` }],
          ['logbook.exported', 12, { where: `${folder}/logbook.csv` }],
          ['activity.undone', null, { where: folder }],
          ['status.missing', null, { folders: folder }],
        ]) {
          notices.push(await acrossWidths(page, '#flash, #status', `notice ${key}`, { before: await showing(key, n, values) }));
        }
        const wraps = { rows: rows.wraps, dated: dated.wraps, staging: staging.wraps, notices: notices.map((s) => s.wraps) };
        assert.ok(wraps.rows > 0 && wraps.dated > 0 && wraps.staging > 0 && wraps.notices.every((w) => w > 0), JSON.stringify(wraps));
        assert.deepEqual([...rows.faults, ...dated.faults, ...staging.faults, ...notices.flatMap((s) => s.faults)], []);
        assert.deepEqual(page.errors, []);
      });
    });
  }
});
