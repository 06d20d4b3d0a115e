// The Logbook tab in chromium against the test host, over real files in
// temporary folders: a pass fills it, undo and redo move the files back and
// forth, show asks the file manager, the filter and the search narrow it, and
// the export writes the CSV that the test reads back.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { parseCsv } from './logbook_csv.mjs';
import { browserForFile, rule, waitFor } from './pagehost.mjs';
import { backEndTable } from './support.mjs';
import { fill, hostWith, logEntry, makeFile, openMain, openTab, storedConfig, waitStatus } from './tabs_support.mjs';

const en = backEndTable('en');
const fr = backEndTable('fr');
const BOM = '\uFEFF';
const MARKUP_NAME = '<img src=x onerror="window.__pwned=1">.pdf';

const browser = browserForFile();

const papers = rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' } });

const rowsOf = (page) =>
  page.$$eval('#tab-activity .log-row.entry', (rows) =>
    rows.map((row) => ({
      name: row.querySelector('.file b').textContent,
      what: row.querySelector('.what').textContent,
      buttons: Array.from(row.querySelectorAll('.actions button')).map((b) => b.textContent),
      reveal: row.querySelector('button.reveal')?.title ?? null,
    })),
  );

/** The entry row of the file name. */
const row = (page, name) => page.locator('#tab-activity .log-row.entry').filter({ has: page.locator('.file b', { hasText: name }) });

describe('Logbook tab', () => {
  test('a pass fills it; undo puts the file back and pins it, redo files it again, show asks the file manager', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'Downloads/b.pdf': 'b', [`Downloads/${MARKUP_NAME}`]: 'c' };
    await hostWith({ rules: [papers], files }, async (host) => {
      const page = await openMain(browser(), host);
      await page.click('#run-all');
      await page.waitForFunction(() => document.getElementById('run-all').getAttribute('aria-disabled') !== 'true' && document.getElementById('status').textContent !== '');
      await openTab(page, 'activity');

      // One heading for the pass of one recipe, then its three files.
      const heads = await page.$$eval('#tab-activity .log-row.run b', (els) => els.map((el) => el.textContent));
      assert.equal(heads.length, 1);
      assert.match(heads[0], /^Papers, .+: 3 files$/);
      const rows = await rowsOf(page);
      assert.deepEqual(rows.map((r) => r.name).sort(), [MARKUP_NAME, 'a.pdf', 'b.pdf'].sort());
      for (const r of rows) {
        assert.equal(r.what, en['activity.kind.moved']);
        assert.deepEqual(r.buttons, [en['logbook.reveal'], en['activity.undo']]);
        assert.equal(r.reveal, path.join(host.home, 'Documents/Papers', r.name));
      }
      const fromTo = await row(page, 'a.pdf').locator('.from-to').textContent();
      assert.equal(fromTo, fill(en['logbook.from_to'], { from: path.join(host.home, 'Downloads'), to: path.join(host.home, 'Documents/Papers') }));
      assert.equal(await page.textContent('#tab-activity .week'), fill(en['logbook.week'], { moved: 3, put_back: 0, staging: 0 }));
      assert.equal(await page.$('#tab-activity img'), null);

      // Undo: the file goes back, the row says so and offers redo, and the file is pinned.
      await row(page, 'a.pdf').locator('button.undo').click();
      await waitStatus(page, fill(en['activity.undone'], { where: 'Downloads/a.pdf' }));
      await page.waitForSelector('#tab-activity .pinned');
      assert.ok(existsSync(path.join(host.home, 'Downloads/a.pdf')));
      assert.ok(!existsSync(path.join(host.home, 'Documents/Papers/a.pdf')));
      const undone = (await rowsOf(page)).find((r) => r.name === 'a.pdf');
      assert.equal(undone.what, `${en['activity.kind.moved']} ${en['activity.note.put_back']}`);
      assert.deepEqual(undone.buttons, [en['logbook.reveal'], en['activity.redo']]);
      assert.equal(undone.reveal, path.join(host.home, 'Downloads/a.pdf'));
      assert.equal(await page.textContent('#tab-activity .week'), fill(en['logbook.week'], { moved: 2, put_back: 1, staging: 0 }));
      assert.deepEqual(await page.$$eval('#tab-activity .pinned-label', (els) => els.map((el) => el.textContent)), ['Downloads/a.pdf']);
      assert.deepEqual(storedConfig(host).pinned, [path.join(host.home, 'Downloads/a.pdf')]);

      // Show: the file manager is asked for the file where it is now.
      await row(page, 'a.pdf').locator('button.reveal').click();
      await waitStatus(page, fill(en['logbook.revealed'], { where: path.join(host.home, 'Downloads/a.pdf') }));
      assert.deepEqual((await host.state()).revealed, [path.join(host.home, 'Downloads/a.pdf')]);

      // Redo: filed again, pin released, the row notes it was re-filed.
      await row(page, 'a.pdf').locator('button.redo').click();
      await waitStatus(page, fill(en['activity.redone'], { where: 'Documents/Papers/a.pdf' }));
      await page.waitForSelector('#tab-activity .pinned', { state: 'detached' });
      assert.ok(existsSync(path.join(host.home, 'Documents/Papers/a.pdf')));
      const redone = (await rowsOf(page)).find((r) => r.name === 'a.pdf');
      assert.equal(redone.what, `${en['activity.kind.moved']} ${en['activity.note.refiled']}`);
      assert.deepEqual(redone.buttons, [en['logbook.reveal'], en['activity.undo']]);
      assert.deepEqual(storedConfig(host).pinned, []);

      // A file that went away: show and undo say why, as warnings.
      rmSync(path.join(host.home, 'Documents/Papers/b.pdf'));
      await row(page, 'b.pdf').locator('button.reveal').click();
      await waitStatus(page, fill(en['logbook.reveal_failed'], { error: en['logbook.reveal_gone'] }));
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      await row(page, 'b.pdf').locator('button.undo').click();
      await page.waitForFunction((prefix) => document.getElementById('status').textContent.startsWith(prefix), en['activity.undo_failed'].split('{error}')[0]);
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(page.errors, []);
    });
  });

  test('a put-back file is listed until it is released to the recipes', async () => {
    await hostWith({ rules: [papers], files: { 'Downloads/a.pdf': 'a' } }, async (host) => {
      const page = await openMain(browser(), host);
      await host.invoke('run_now');
      await openTab(page, 'activity');
      await row(page, 'a.pdf').locator('button.undo').click();
      await page.waitForSelector('#tab-activity .pinned li');
      // Gone from where it was put back: still listed, dimmed and marked.
      rmSync(path.join(host.home, 'Downloads/a.pdf'));
      await openTab(page, 'help');
      await openTab(page, 'activity');
      await page.waitForSelector('#tab-activity .pinned-label.dim');
      assert.equal(await page.textContent('#tab-activity .pinned li'), `Downloads/a.pdf ${en['activity.pinned.gone']}${en['activity.pinned.release']}`);
      await page.click('#tab-activity .pinned button');
      await waitStatus(page, en['activity.released']);
      await page.waitForSelector('#tab-activity .pinned', { state: 'detached' });
      assert.deepEqual(storedConfig(host).pinned, []);
    });
  });

  test('without entries it says so; with 450 it draws the newest 300 and the filter finds the older ones', async () => {
    const base = Math.floor(Date.now() / 1000) - 3 * 86400;
    const entries = [];
    for (let i = 0; i < 450; i += 1) {
      const folder = i % 3 === 0 ? 'TAXES 2023' : 'Downloads';
      const rule = i % 5 === 0 ? 'Screens' : 'Papers';
      entries.push(logEntry({ id: `e-${i}`, run: `e-${i - (i % 10)}`, ts: base + i, rule, from: `/home/u/${folder}/file ${i}.pdf`, to: `/home/u/Sorted/file ${i}.pdf` }));
    }
    // One entry whose recipe name is the only place a word occurs.
    entries.push(logEntry({ id: 'odd', ts: base + 500, rule: 'Quarterly zebra', from: '/home/u/x/odd.pdf', to: '/home/u/y/odd.pdf' }));
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      assert.equal(await page.textContent('#tab-activity .panel-body'), en['activity.empty']);
    });
    await hostWith({ logbook: entries }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      const count = () => page.textContent('#tab-activity .count');
      // The rows in sight come first, the rest in pieces.
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 300);
      assert.equal(await count(), fill(en['logbook.count.newest'], { drawn: 300, total: 451 }));
      assert.equal(await page.isHidden('#tab-activity .clear'), true);
      // Newest first, grouped by run.
      assert.equal(await page.textContent('#tab-activity .log-row.entry .file b'), 'odd.pdf');
      assert.equal(await page.$$eval('#tab-activity .log-row.run', (els) => els.length), 31);

      // Lower-case search finds the folder written in capitals; 150 of 451.
      await page.fill('#tab-activity .search', 'taxes');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 150);
      assert.equal(await count(), fill(en['logbook.count.filtered.other'], { n: 150, total: 451 }));
      assert.equal(await page.isVisible('#tab-activity .clear'), true);
      // By name.
      await page.fill('#tab-activity .search', 'file 7.pdf');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 1);
      // A word only in a recipe's name finds nothing.
      await page.fill('#tab-activity .search', 'zebra');
      await page.waitForSelector('#tab-activity .none');
      assert.equal(await page.textContent('#tab-activity .log-area'), en['logbook.none']);
      assert.equal(await page.isDisabled('#tab-activity .export'), true);

      // Recipe and state selectors; the recipes are listed by their names.
      await page.fill('#tab-activity .search', '');
      const recipes = await page.$$eval('#tab-activity select.rule option', (els) => els.map((el) => [el.value, el.textContent]));
      assert.deepEqual(recipes, [
        ['', en['logbook.all_recipes']],
        ['Papers', 'Papers'],
        ['Quarterly zebra', 'Quarterly zebra'],
        ['Screens', 'Screens'],
      ]);
      await page.selectOption('#tab-activity select.rule', 'Screens');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 90);
      await page.selectOption('#tab-activity select.state', 'put_back');
      await page.waitForSelector('#tab-activity .none');
      await page.click('#tab-activity .clear');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 300);
      assert.equal(await page.inputValue('#tab-activity select.rule'), '');
      assert.equal(await page.inputValue('#tab-activity select.state'), 'all');
      assert.equal(await page.isHidden('#tab-activity .clear'), true);

      // A week count filters to its state since a week ago.
      await page.click('#tab-activity .week-count[data-state="moved"]');
      await page.waitForFunction(() => document.querySelector('#tab-activity select.state').value === 'moved');
      assert.notEqual(await page.inputValue('#tab-activity input.since'), '');
      assert.equal(await count(), fill(en['logbook.count.filtered.other'], { n: 451, total: 451 }));

      // The filter outlives a tab switch; the tray's find item starts afresh with the focus in the search.
      await page.fill('#tab-activity .search', 'taxes');
      await openTab(page, 'help');
      await openTab(page, 'activity');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 150);
      assert.equal(await page.inputValue('#tab-activity .search'), 'taxes');
      await openTab(page, 'help');
      await host.emit('logbook-find');
      await page.waitForFunction(() => document.activeElement?.classList.contains('search') && document.querySelectorAll('#tab-activity .log-row.entry').length === 300);
      assert.equal(await page.inputValue('#tab-activity .search'), '');
      assert.equal(await page.inputValue('#tab-activity select.state'), 'all');
      assert.deepEqual(page.errors, []);
    });
  });

  test('"From" and "To" of one day keep that local day', async () => {
    const day = (text) => Math.floor(new Date(`${text}T00:00:00`).getTime() / 1000); // the test's zone is the page's
    const entries = [
      logEntry({ id: 'a', ts: day('2024-05-01') - 1, from: '/d/before.pdf', to: '/e/before.pdf' }),
      logEntry({ id: 'b', ts: day('2024-05-01'), from: '/d/first.pdf', to: '/e/first.pdf' }),
      logEntry({ id: 'c', ts: day('2024-05-02') - 1, from: '/d/last.pdf', to: '/e/last.pdf' }),
      logEntry({ id: 'd', ts: day('2024-05-02'), from: '/d/after.pdf', to: '/e/after.pdf' }),
    ];
    await hostWith({ logbook: entries }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      await page.fill('#tab-activity input.since', '2024-05-01');
      await page.fill('#tab-activity input.until', '2024-05-01');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 2);
      assert.deepEqual((await rowsOf(page)).map((r) => r.name), ['last.pdf', 'first.pdf']);
    });
  });

  test('export writes every entry that passes the filter, as the page composed it', async () => {
    const base = Math.floor(Date.now() / 1000) - 86400;
    const entries = [];
    for (let i = 0; i < 450; i += 1) {
      entries.push(logEntry({ id: `e-${i}`, ts: base + i, rule: 'Papers', from: `/home/u/Downloads/f${i}.pdf`, to: `/home/u/Documents/f${i}.pdf` }));
    }
    entries.push(logEntry({ id: 'x1', ts: base + 600, rule: 'Tri "rapide", été', from: '/home/u/Téléchargements/=1+1 ملف.pdf', to: '/home/u/a,b/=1+1 ملف.pdf', undone: true }));
    await hostWith({ logbook: entries }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      const target = path.join(host.root, 'out', 'logbook.csv');
      makeFile(target, 'old');

      // Cancelled: nothing is said and nothing written.
      await host.setDialog(null);
      await page.click('#tab-activity .export');
      await waitFor(async () => (await host.state()).dialogs.length === 1, 'the save dialog');
      await page.waitForFunction(() => !document.querySelector('#tab-activity .export').disabled);
      assert.equal(await page.textContent('#status'), '');
      assert.deepEqual((await host.state()).dialogs, [en['logbook.export']]);

      // All 451 entries, not only the 300 drawn; the file replaces the old one.
      await host.setDialog(target);
      await page.click('#tab-activity .export');
      await waitStatus(page, fill(en['logbook.exported.other'], { n: 451, where: target }));
      const text = readFileSync(target, 'utf8');
      assert.ok(text.startsWith(BOM));
      const rows = parseCsv(text.slice(1));
      assert.equal(rows.length, 452);
      assert.deepEqual(rows[0], ['date', 'time', 'file', 'from', 'to', 'recipe', 'state']);
      assert.deepEqual(rows[1].slice(2), ['\'=1+1 ملف.pdf', '/home/u/Téléchargements/=1+1 ملف.pdf', '/home/u/a,b/=1+1 ملف.pdf', 'Tri "rapide", été', en['logbook.state.put_back']]);
      assert.deepEqual(rows[2].slice(2), ['f449.pdf', '/home/u/Downloads/f449.pdf', '/home/u/Documents/f449.pdf', 'Papers', en['logbook.state.moved']]);
      assert.match(rows[2][0], /^\d{4}-\d{2}-\d{2}$/);
      assert.match(rows[2][1], /^\d{2}:\d{2}:\d{2}$/);

      // Filtered: only what passes.
      await page.fill('#tab-activity .search', 'f44');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 11);
      await page.click('#tab-activity .export');
      await waitStatus(page, fill(en['logbook.exported.other'], { n: 11, where: target }));
      assert.equal(parseCsv(readFileSync(target, 'utf8').slice(1)).length, 12);

      // One entry: the singular.
      await page.fill('#tab-activity .search', 'f449');
      await page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 1);
      await page.click('#tab-activity .export');
      await waitStatus(page, fill(en['logbook.exported.one'], { n: 1, where: target }));

      // A folder that does not exist: the system's words, as a warning.
      await host.setDialog(path.join(host.root, 'no such folder', 'x.csv'));
      await page.click('#tab-activity .export');
      await page.waitForFunction((prefix) => document.getElementById('status').textContent.startsWith(prefix), en['logbook.export_failed'].split('{error}')[0]);
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.deepEqual(page.errors, []);
    });
  });

  test('in French the CSV keeps its English header and carries French states', async () => {
    const entries = [logEntry({ id: 'a', ts: 1700000000, from: '/d/a.pdf', to: '/e/a.pdf' }), logEntry({ id: 'b', ts: 1700000001, kind: 'staged', from: '/d/b.tmp', to: '/s/b.tmp' })];
    await hostWith({ language: 'fr', logbook: entries }, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForFunction(() => document.documentElement.lang === 'fr');
      await openTab(page, 'activity');
      const target = path.join(host.root, 'fr.csv');
      await host.setDialog(target);
      await page.click('#tab-activity .export');
      await waitFor(() => existsSync(target), 'the CSV file');
      const rows = parseCsv(readFileSync(target, 'utf8').slice(1));
      assert.deepEqual(rows[0], ['date', 'time', 'file', 'from', 'to', 'recipe', 'state']);
      assert.deepEqual(rows.slice(1).map((r) => r[6]), [fr['logbook.state.staging'], fr['logbook.state.moved']]);
      assert.deepEqual((await host.state()).dialogs, [fr['logbook.export']]);
    });
  });
});
