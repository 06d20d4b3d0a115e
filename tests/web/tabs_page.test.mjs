// The Staging, Folders & types, Help and Settings tabs in chromium against
// the test host, over real files in temporary folders; and every tab again
// after the language changes.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { frames } from './a11y_support.mjs';
import { browserForFile, rule, waitFor } from './pagehost.mjs';
import { SLACK, steadyTop, topOf, unanchored } from './place_support.mjs';
import { LANGUAGES, backEndTable, staged } from './support.mjs';
import { fill, hostWith, logEntry, makeFile, openMain, openTab, storedConfig, waitStatus, withPageModule } from './tabs_support.mjs';

const theme = await import(staged('assets/theme.js'));
const en = backEndTable('en');
const DAY = 86400;

const browser = browserForFile();

/** Staged files of the test's making: each lies in the data folder's staging area, logged `age` seconds ago. */
function stagedFiles(host, files) {
  const now = Math.floor(Date.now() / 1000);
  return files.map(([name, age], i) => {
    const to = path.join(host.data, 'staging', '2024-01-01', name);
    makeFile(to, name);
    return logEntry({ id: `s-${i}`, ts: now - age, kind: 'staged', rule: 'Clear out', from: path.join(host.home, 'Downloads', name), to });
  });
}

const checked = (page, name) => page.$eval(`#tab-settings input[name="${name}"]:checked`, (el) => el.value);

describe('Staging tab', () => {
  test('lists the staged files, marks the old ones, and deletes only the chosen ones after a second press', async () => {
    const files = [
      ['old.tmp', 30 * DAY],
      ['almost.tmp', 30 * DAY - 3600],
      ['new.tmp', 60],
      ['keep.tmp', 120],
    ];
    await hostWith({ logbook: (host) => stagedFiles(host, files) }, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForFunction(() => document.getElementById('staging-count').textContent === '4');
      await openTab(page, 'staging');
      assert.equal(await page.textContent('#tab-staging .hint'), fill(en['staging.hint.other'], { n: 30 }));
      const rows = await page.$$eval('#tab-staging tbody tr', (els) =>
        els.map((el) => [el.querySelector('.file').textContent, el.querySelector('.file').title, el.querySelector('.held').textContent]),
      );
      const staging = (name) => path.join(host.data, 'staging', '2024-01-01', name);
      assert.deepEqual(rows, [
        ['old.tmp', path.join(host.home, 'Downloads/old.tmp'), `${fill(en['staging.held_days.other'], { n: 30 })} ${en['staging.ready']}`],
        ['almost.tmp', path.join(host.home, 'Downloads/almost.tmp'), fill(en['staging.held_days.other'], { n: 29 })],
        ['new.tmp', path.join(host.home, 'Downloads/new.tmp'), fill(en['staging.held_days.other'], { n: 0 })],
        ['keep.tmp', path.join(host.home, 'Downloads/keep.tmp'), fill(en['staging.held_days.other'], { n: 0 })],
      ]);
      // The badge deletes nothing.
      assert.ok(existsSync(staging('old.tmp')));

      const purge = '#tab-staging button.purge';
      assert.equal(await page.isDisabled(purge), true);
      const box = (name) => page.locator('#tab-staging tbody tr').filter({ hasText: name }).locator('input[type=checkbox]');
      await box('old.tmp').check();
      await box('almost.tmp').check();
      await page.click(purge);
      assert.equal(await page.textContent(purge), fill(en['staging.purge_armed.other'], { n: 2 }));
      // A change of the selection disarms it.
      await box('new.tmp').check();
      assert.equal(await page.textContent(purge), en['staging.purge']);
      await page.click(purge);
      assert.equal(await page.textContent(purge), fill(en['staging.purge_armed.other'], { n: 3 }));
      assert.ok(existsSync(staging('old.tmp')), 'one press deletes nothing');
      await page.click(purge);
      await waitStatus(page, fill(en['staging.purged.other'], { n: 3 }));
      assert.deepEqual(readdirSync(path.join(host.data, 'staging', '2024-01-01')), ['keep.tmp']);
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 1);
      await page.waitForFunction(() => document.getElementById('staging-count').textContent === '1');

      // Restore goes back through the Logbook's undo.
      await page.click('#tab-staging button.restore');
      await waitStatus(page, fill(en['staging.restored'], { where: 'Downloads/keep.tmp' }));
      assert.ok(existsSync(path.join(host.home, 'Downloads/keep.tmp')));
      await page.waitForSelector('#tab-staging .empty');
      assert.equal(await page.textContent('#tab-staging .panel-body'), fill(en['staging.empty.other'], { n: 30 }));
      await page.waitForSelector('#staging-count', { state: 'hidden' });
      assert.deepEqual(page.errors, []);
    });
  });

  test('a failed restore says why as a warning and keeps the file listed', async () => {
    await hostWith({ logbook: (host) => stagedFiles(host, [['a.tmp', 60]]) }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'staging');
      // Something new has taken the file's old place.
      makeFile(path.join(host.home, 'Downloads/a.tmp'), 'newer');
      await page.click('#tab-staging button.restore');
      await page.waitForFunction((prefix) => document.getElementById('status').textContent.startsWith(prefix), en['staging.restore_failed'].split('{error}')[0]);
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.equal(await page.$$eval('#tab-staging tbody tr', (els) => els.length), 1);
    });
  });
});

// The badge on the Staging tab against passes the page did not start (the
// watcher's, the re-run's): here a "run_now" sent by the test straight to the
// host, as the back end runs them without the page asking.
const installers = rule('custom-1', 'Old installers', { conditions: { extensions: ['deb'] }, action: { kind: 'stage_delete' } });

/** A pass the page did not start stages one more installer; resolves to how many are staged now. */
async function stageOneMore(host, name) {
  makeFile(path.join(host.home, 'Downloads', name));
  const report = await host.invoke('run_now');
  assert.equal(report.entries.length, 1, `the pass staged ${name}`);
  return (await host.invoke('get_staging')).length;
}

const badgeText = (page) => page.$eval('#staging-count', (el) => (el.hidden ? '(hidden)' : el.textContent));

async function waitBadge(page, n, when) {
  try {
    await page.waitForFunction((t) => {
      const badge = document.getElementById('staging-count');
      return !badge.hidden && badge.textContent === t;
    }, String(n));
  } catch {
    throw new Error(`${when}: the badge says ${await badgeText(page)}, not ${n}`);
  }
}

/**
 * Takes the focus away from the page's window, runs `meanwhile` and gives the
 * focus back. As the tests drive chromium, every page is told it has the
 * focus and none gets a focus event. Without that pretence a page opened in
 * front takes the focus, and bringing this one to the front gives it back.
 */
async function focusElsewhere(page, meanwhile) {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.context().newPage();
  await page.waitForFunction(() => !document.hasFocus());
  await meanwhile();
  await page.bringToFront();
  await page.waitForFunction(() => document.hasFocus());
  await other.close();
  await devtools.detach();
}

describe('the Staging badge', () => {
  const twoStaged = (host) => stagedFiles(host, [['a.tmp', 60], ['b.tmp', 120]]);

  test('agrees with the Staging list when that tab draws, when the Logbook draws and when the window gets the focus', async () => {
    await hostWith({ rules: [installers], logbook: twoStaged }, async (host) => {
      // The window is looked at: the back end sends no pill after its passes.
      await host.setWindow('main', { visible: true, focused: true });
      const page = await openMain(browser(), host);
      await openTab(page, 'staging');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 2);
      await waitBadge(page, 2, 'at the start');

      assert.equal(await stageOneMore(host, 'one.deb'), 3);
      await openTab(page, 'facts');
      await page.click('.tab[data-tab="staging"]');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 3);
      const shown = await page.evaluate(() => [document.querySelectorAll('#tab-staging tbody tr').length, document.getElementById('staging-count').textContent]);
      assert.deepEqual(shown, [3, '3'], 'the rows of the Staging tab and its badge');

      await openTab(page, 'facts');
      assert.equal(await stageOneMore(host, 'two.deb'), 4);
      await openTab(page, 'activity');
      await waitBadge(page, 4, 'the Logbook drawn');

      await openTab(page, 'facts');
      await focusElsewhere(page, async () => assert.equal(await stageOneMore(host, 'three.deb'), 5));
      await waitBadge(page, 5, 'the window focused again');
      assert.equal(await page.isVisible('#tab-facts'), true);
      assert.deepEqual(page.errors, []);
    });
  });

  test('"Run all now" with the Staging tab shown draws the list the badge counts', async () => {
    await hostWith({ rules: [installers], logbook: twoStaged }, async (host) => {
      await host.setWindow('main', { visible: true, focused: true });
      const page = await openMain(browser(), host);
      await openTab(page, 'staging');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 2);
      makeFile(path.join(host.home, 'Downloads', 'one.deb'));
      await page.click('#run-all');
      await waitBadge(page, 3, 'after Run all now');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 3);
      assert.deepEqual(page.errors, []);
    });
  });

  // With the Staging tab or the Logbook shown, the older answer is the one its list is drawn from.
  const olderAnswers = [
    { tab: 'recipes', held: 'get_staging' },
    { tab: 'staging', held: 'get_staging', list: () => document.querySelectorAll('#tab-staging tbody tr').length },
    { tab: 'activity', held: 'get_undo_log', list: () => document.querySelector('#tab-activity .week-count[data-state="staging"]').textContent },
  ];
  for (const { tab, held, list } of olderAnswers) {
    test(`${tab} shown: an older answer that comes after a newer one overwrites neither the count nor the list`, async () => {
      await hostWith({ rules: [installers], logbook: twoStaged }, async (host) => {
        await host.setWindow('main', { visible: true, focused: true });
        const page = await openMain(browser(), host);
        // The page starts on the Recipes tab.
        if (tab !== 'recipes') await openTab(page, tab);
        await waitBadge(page, 2, 'at the start');
        const shown = () => page.evaluate(async (source) => [document.getElementById('staging-count').textContent, String(new Function(`return (${source})();`)())], String(list));
        if (list) assert.deepEqual(await shown(), ['2', '2']);
        // The next answer to the command is held back in the page until the test lets it go.
        await page.evaluate((cmd) => {
          const send = window.__drawlyneTransport;
          let toHold = 1;
          window.__held = [];
          window.__drawlyneTransport = (message) => {
            if (message.cmd !== cmd || toHold === 0) return send(message);
            toHold -= 1;
            return send(message).then((text) => new Promise((resolve) => window.__held.push(() => resolve(text))));
          };
        }, held);
        await host.emit('pill');
        await page.waitForFunction(() => window.__held.length === 1);
        assert.equal(await stageOneMore(host, 'one.deb'), 3);
        await host.emit('pill');
        await waitBadge(page, 3, 'the newer count');
        if (list) await page.waitForFunction((source) => String(new Function(`return (${source})();`)()) === '3', String(list));
        // Let the older answer (2) in; everything it sets off runs before the timer.
        await page.evaluate(async () => {
          window.__held.shift()();
          await new Promise((resolve) => setTimeout(resolve, 0));
        });
        if (list) assert.deepEqual(await shown(), ['3', '3']);
        else assert.equal(await badgeText(page), '3');
        assert.deepEqual(page.errors, []);
      });
    });
  }
});

// The Staging tab and the Logbook show what the badge counts: the one shown
// is drawn again with the badge at each moment the badge is counted again,
// from the back end, with the user's place kept. A moment that brings no news
// leaves it untouched, so the focus does not move and a screen reader hears
// nothing.
describe('the shown list drawn again with the badge', () => {
  /**
   * The moments the badge is counted again at. `window`: the window as the
   * back end sees it (a pill follows a pass only while it is not focused);
   * `around(page, host, pass)` brings the moment about, after the pass when
   * one is given.
   */
  const MOMENTS = [
    {
      name: 'the window gets the focus again',
      window: { visible: true, focused: true },
      around: (page, host, pass = async () => {}) => focusElsewhere(page, pass),
    },
    {
      name: 'the pill',
      window: { visible: true, focused: false },
      async around(page, host, pass) {
        const pills = async () => (await host.state()).events.filter((e) => e.event === 'pill').length;
        const before = await pills();
        if (!pass) return host.emit('pill');
        await pass();
        assert.equal(await pills(), before + 1, 'the back end sent the pill after the pass');
      },
    },
    {
      // The window hidden to the tray and shown again. Chromium keeps a page
      // of the tests visible whatever is in front, so the page is told what
      // the web view tells it.
      name: 'the window is shown again',
      window: { visible: true, focused: true },
      async around(page, host, pass = async () => {}) {
        const seen = (hidden) =>
          page.evaluate((h) => {
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
            document.dispatchEvent(new Event('visibilitychange'));
          }, hidden);
        await seen(true);
        await pass();
        await seen(false);
      },
    },
  ];

  /** Counts, in the page, the answers to each command as they come in; `answered(page)` reads the counts. */
  const countAnswers = (page) =>
    page.evaluate(() => {
      const send = window.__drawlyneTransport;
      window.__answered = {};
      window.__drawlyneTransport = (message) =>
        send(message).then((text) => {
          window.__answered[message.cmd] = (window.__answered[message.cmd] ?? 0) + 1;
          return text;
        });
    });
  const answered = (page) => page.evaluate(() => ({ ...window.__answered }));

  /**
   * Brings the moment about with no news, once the page has the answers to
   * the commands, and says what changed: whether `probe` (a selector) and
   * the focused element are the same elements, and the scroll position.
   */
  async function quietMoment(page, host, moment, commands, probe) {
    await page.evaluate((sel) => {
      window.__probe = [document.querySelector(sel), document.activeElement, window.scrollY];
    }, probe);
    const before = await answered(page);
    await moment.around(page, host);
    await waitFor(async () => {
      const now = await answered(page);
      return commands.every((cmd) => (now[cmd] ?? 0) > (before[cmd] ?? 0));
    }, `the answers to ${commands.join(', ')}`);
    await frames(page);
    return page.evaluate((sel) => {
      const [list, focused, y] = window.__probe;
      return { list: document.querySelector(sel) === list, focus: document.activeElement === focused, scrolled: window.scrollY - y };
    }, probe);
  }

  /** Waits until the badge and the shown count (a function of the page) both say n. */
  async function waitAgree(page, shownCount, n, what) {
    try {
      await page.waitForFunction(
        ([source, t]) => {
          const badge = document.getElementById('staging-count');
          return !badge.hidden && badge.textContent === t && String(new Function(`return (${source})();`)()) === t;
        },
        [shownCount.toString(), String(n)],
      );
    } catch {
      throw new Error(`${what}: the badge says ${await badgeText(page)}, the list ${await page.evaluate(shownCount)}, not both ${n}`);
    }
  }

  /** Scrolls the element to the middle of the window until it stays there (rows above it are laid out as they come into sight). */
  async function centre(page, selector) {
    let last = null;
    await waitFor(async () => {
      await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: 'center' }), selector);
      await frames(page);
      const top = await topOf(page, selector);
      const stayed = last !== null && Math.abs(top - last) < 1;
      last = top;
      return stayed;
    }, `${selector} to stay in the middle of the window`);
  }

  const pad = (i) => String(i).padStart(2, '0');
  const purgeButton = '#tab-staging button.purge';

  // One case per moment, each with the focus on another kind of control of a row in the middle of the list.
  const stagingCases = [
    { moment: MOMENTS[0], control: 'input[type=checkbox]' },
    { moment: MOMENTS[1], control: '.restore' },
    { moment: MOMENTS[2], control: '.restore' },
  ];
  for (const { moment, control } of stagingCases) {
    test(`Staging tab, ${moment.name}: the rows agree with the badge; the selection of the files still staged, the scroll position and the focus are kept; an armed delete ends`, async () => {
      const files = Array.from({ length: 30 }, (_, i) => [`file ${pad(i)}.tmp`, 3600 + i]);
      await hostWith({ rules: [installers], logbook: (host) => stagedFiles(host, files) }, async (host) => {
        await host.setWindow('main', moment.window);
        const page = await unanchored(await openMain(browser(), host));
        await countAnswers(page);
        await openTab(page, 'staging');
        await waitAgree(page, () => document.querySelectorAll('#tab-staging tbody tr').length, 30, 'at the start');
        const row = (id) => `#tab-staging tr[data-id="${id}"]`;
        for (const id of ['s-10', 's-12', 's-28']) await page.check(`${row(id)} input[type=checkbox]`);
        await page.click(purgeButton);
        assert.equal(await page.textContent(purgeButton), fill(en['staging.purge_armed.other'], { n: 3 }));
        // The row in the middle of the window, the last rows below it, out of sight.
        await page.focus(`${row('s-12')} ${control}`);
        await centre(page, row('s-12'));
        const y = await page.evaluate(() => window.scrollY);
        const top = await steadyTop(page, row('s-12'));
        assert.ok(y > 0 && (await page.evaluate((sel) => document.querySelector(sel).getBoundingClientRect().top > window.innerHeight, row('s-28'))), 'the list is scrolled with its end out of sight');

        const quiet = await quietMoment(page, host, moment, ['get_staging'], '#tab-staging tbody');
        assert.deepEqual(quiet, { list: true, focus: true, scrolled: 0 }, 'a moment with no news leaves the tab as it was');
        assert.equal(await page.textContent(purgeButton), fill(en['staging.purge_armed.other'], { n: 3 }), 'and the delete armed');

        await moment.around(page, host, async () => {
          // One selected file is put back by another way, out of sight; the pass stages one more.
          await host.invoke('undo_action', { id: 's-28' });
          assert.equal(await stageOneMore(host, 'one.deb'), 30);
        });
        // One row went and one came: the count alone does not show the list drawn again.
        await waitFor(() => page.$$eval('#tab-staging .file', (els) => els.some((el) => el.textContent === 'one.deb')), 'the newly staged file listed');
        await waitAgree(page, () => document.querySelectorAll('#tab-staging tbody tr').length, 30, `after ${moment.name}`);
        assert.deepEqual(await page.$$eval('#tab-staging tbody input:checked', (els) => els.map((el) => el.value)), ['s-10', 's-12']);
        assert.equal(await page.evaluate(() => window.scrollY), y, 'the scroll position');
        assert.ok(Math.abs((await steadyTop(page, row('s-12'))) - top) <= SLACK, 'the focused row stays where it was');
        const focused = await page.evaluate(() => [document.activeElement.closest('tr')?.dataset.id, document.activeElement.className, document.activeElement.type]);
        const expected = await page.$eval(`${row('s-12')} ${control}`, (el) => [el.closest('tr').dataset.id, el.className, el.type]);
        assert.deepEqual(focused, expected, 'the focus is on the same control of the same row');
        assert.equal(await page.textContent(purgeButton), en['staging.purge'], 'the armed delete ended');
        assert.equal(await page.$eval(purgeButton, (el) => el.classList.contains('armed')), false);
        // Armed again, it deletes the files still selected.
        await page.click(purgeButton);
        assert.equal(await page.textContent(purgeButton), fill(en['staging.purge_armed.other'], { n: 2 }));
        assert.deepEqual(page.errors, []);
      });
    });
  }

  test('Staging tab: a box pressed as news come in and released after they are in is ticked, and the list is drawn again after the click', async () => {
    const files = Array.from({ length: 3 }, (_, i) => [`file ${pad(i)}.tmp`, 3600 + i]);
    await hostWith({ rules: [installers], logbook: (host) => stagedFiles(host, files) }, async (host) => {
      const pill = MOMENTS[1];
      await host.setWindow('main', pill.window);
      const page = await openMain(browser(), host);
      await countAnswers(page);
      await openTab(page, 'staging');
      await waitAgree(page, () => document.querySelectorAll('#tab-staging tbody tr').length, 3, 'at the start');
      await page.$eval('#tab-staging tbody', (el) => (el.dataset.before = 'yes'));
      const tick = page.locator('#tab-staging tr[data-id="s-1"] input[type=checkbox]');
      await tick.scrollIntoViewIfNeeded();
      const box = await tick.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      const before = await answered(page);
      await pill.around(page, host, async () => assert.equal(await stageOneMore(host, 'one.deb'), 4));
      await waitFor(async () => ((await answered(page)).get_staging ?? 0) > (before.get_staging ?? 0), 'the news fetched');
      await frames(page);
      assert.equal(await page.locator('#tab-staging tbody[data-before]').count(), 1, 'the rows are not drawn again under the pressed pointer');
      await page.mouse.up();
      await waitFor(() => page.$$eval('#tab-staging .file', (els) => els.some((el) => el.textContent === 'one.deb')), 'the newly staged file listed');
      assert.deepEqual(await page.$$eval('#tab-staging tbody input:checked', (els) => els.map((el) => el.value)), ['s-1']);
      assert.deepEqual(page.errors, []);
    });
  });

  const logbookCases = [
    { moment: MOMENTS[0], focus: 'a row far down' },
    { moment: MOMENTS[1], focus: 'the search' },
  ];
  for (const { moment, focus } of logbookCases) {
    test(`Logbook, ${moment.name}: "In Staging now" agrees with the badge and the new entry is drawn; the search, its text and the focus on ${focus} are kept`, async () => {
      const now = Math.floor(Date.now() / 1000);
      // Two staged files and a pass of one moved file for each of 40 hours, newest first on the page.
      const logbook = (host) => [
        ...stagedFiles(host, [['a.tmp', 60 * 86400], ['b.tmp', 50 * 86400]]),
        ...Array.from({ length: 40 }, (_, i) => {
          const name = `file ${pad(i)}.pdf`;
          const to = path.join(host.home, 'Documents/Papers', name);
          makeFile(to);
          return logEntry({ id: `m-${i}`, ts: now - 3600 * (40 - i), from: path.join(host.home, 'Downloads', name), to });
        }),
      ];
      await hostWith({ rules: [installers], logbook }, async (host) => {
        await host.setWindow('main', moment.window);
        const page = await unanchored(await openMain(browser(), host));
        await countAnswers(page);
        await openTab(page, 'activity');
        const staging = () => document.querySelector('#tab-activity .week-count[data-state="staging"]')?.textContent;
        await waitAgree(page, staging, 2, 'at the start');
        const search = await page.waitForSelector('#tab-activity .search');
        await search.fill('downloads');
        const row = '#tab-activity [data-place="entry:m-12"]';
        await page.waitForSelector(`${row} button.undo`);
        let top = null;
        if (focus === 'the search') {
          await search.evaluate((el) => el.setSelectionRange(2, 5));
        } else {
          await page.focus(`${row} button.undo`);
          await centre(page, row);
          top = await steadyTop(page, row);
        }
        const y = await page.evaluate(() => window.scrollY);
        assert.equal(y > 0, focus !== 'the search', 'scrolled down to the row, or at the top by the search');

        const quiet = await quietMoment(page, host, moment, ['get_undo_log', 'get_pinned'], '#tab-activity .log');
        assert.deepEqual(quiet, { list: true, focus: true, scrolled: 0 }, 'a moment with no news leaves the tab as it was');

        await moment.around(page, host, async () => assert.equal(await stageOneMore(host, 'one.deb'), 3));
        await waitAgree(page, staging, 3, `after ${moment.name}`);
        await waitFor(() => page.$$eval('#tab-activity .log-row.entry .name', (els) => els.some((el) => el.textContent === 'one.deb')), 'the new entry drawn');
        assert.equal(await search.inputValue(), 'downloads');
        if (focus === 'the search') {
          // The very search the user was in: its text, its selection and the focus never left it.
          assert.deepEqual(await search.evaluate((el) => [el.isConnected, el === document.activeElement, el.selectionStart, el.selectionEnd]), [true, true, 2, 5]);
          assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page stays at its top, where the new entry came in');
        } else {
          assert.equal(await page.evaluate((sel) => document.activeElement.matches(`${sel} button.undo`), row), true, "the focus is on the same row's Undo");
          assert.ok(Math.abs((await steadyTop(page, row)) - top) <= SLACK, 'the focused row stays where it was on screen');
        }
        assert.deepEqual(page.errors, []);
      });
    });
  }
});

describe('Folders & types tab', () => {
  test('shows the four folders as full paths and the seven kinds with their extensions', async () => {
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'facts');
      const places = await page.$$eval('#tab-facts .places tr', (els) => els.map((el) => [el.querySelector('th').textContent, el.querySelector('td').textContent, el.querySelector('td').dir]));
      assert.deepEqual(places, [
        [en['place.downloads'], path.join(host.home, 'Downloads'), 'ltr'],
        [en['place.desktop'], path.join(host.home, 'Desktop'), 'ltr'],
        [en['place.documents'], path.join(host.home, 'Documents'), 'ltr'],
        [en['place.pictures'], path.join(host.home, 'Pictures'), 'ltr'],
      ]);
      const facts = await host.invoke('get_facts');
      const kinds = await page.$$eval('#tab-facts .kinds tr', (els) => els.map((el) => [el.querySelector('th').textContent, el.querySelector('td').textContent, el.querySelector('td i') !== null]));
      assert.deepEqual(
        kinds,
        facts.categories.map((c) => [en[`folder.category.${c.name.toLowerCase()}`], c.extensions.length ? c.extensions.map((e) => `.${e}`).join('  ') : en['facts.kinds.everything_else'], c.extensions.length === 0]),
      );
      assert.equal(kinds.length, 7);
      assert.deepEqual(kinds[6], [en['folder.category.other'], en['facts.kinds.everything_else'], true]);
      assert.equal(await page.textContent('#tab-facts .hint'), en['platform.linux.folders_hint']);
    });
  });
});

describe('Help tab', () => {
  test('the promises, five steps and the questions; the rate section only with a store page', async () => {
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'help');
      assert.deepEqual(await page.$$eval('#tab-help h3', (els) => els.map((el) => el.textContent)), [
        en['help.promises.title'],
        en['help.steps.title'],
        ...[1, 2, 3, 4, 5].map((n) => en[`help.group.${n}.title`]),
      ]);
      assert.deepEqual(await page.$$eval('#tab-help .promises li', (els) => els.map((el) => el.textContent)), [1, 2, 3, 4, 5].map((n) => en[`help.promise.${n}`]));
      assert.equal(await page.textContent('#tab-help .steps li:nth-child(5) p'), en['help.step.5.body_linux']);
      const questions = await page.$$eval('#tab-help details', (els) => els.map((el) => [Number(el.dataset.question), el.querySelector('summary').textContent, el.querySelector('p').textContent]));
      assert.deepEqual(
        questions.map(([n]) => n),
        [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19],
      );
      const answers = Object.fromEntries(questions.map(([n, q, a]) => [n, [q, a]]));
      assert.deepEqual(answers[1], [en['help.faq.1.q'], en['help.faq.1.a']]);
      assert.equal(answers[12][1], en['help.faq.12.a_linux']);
      assert.equal(answers[13][1], en['help.faq.13.a_linux']);
      assert.equal(answers[17][1], fill(en['help.faq.17.a_linux'], { label: en['platform.linux.start_at_login'] }));

      // The entries open and close.
      assert.equal(await page.isVisible('#tab-help details[data-question="7"] p'), false);
      await page.click('#tab-help details[data-question="7"] summary');
      assert.equal(await page.isVisible('#tab-help details[data-question="7"] p'), true);

      // This build names no store page.
      assert.equal(await page.$('#rate-drawlyne'), null);
      // One that does gets the section; the back end's refusal shows in the banner.
      await withPageModule(page, 'frame', (frame) => {
        frame.state.reviewPage = 'store://drawlyne';
        frame.drawTab('help');
      });
      await page.click('#rate-drawlyne');
      await page.waitForSelector('#flash.bad:not([hidden])');
      assert.equal(await page.textContent('#flash .flash-text'), en['rating.no_store_page']);
      await waitFor(async () => (await host.commandNames()).includes('open_review_page'), 'open_review_page');
    });
  });
});

describe('Settings tab', () => {
  test('every setting takes effect at once, reaches config.json and survives a reload', async () => {
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'settings');
      assert.equal(await checked(page, 'theme'), 'system');
      assert.equal(await checked(page, 'zoom'), '100');
      assert.equal(await checked(page, 'close'), 'true');
      assert.equal(await page.textContent('#tab-settings td.version'), (await host.invoke('background_status')).version);
      assert.equal(await page.textContent('#tab-settings .login-hint'), en['signin.hint.linux.plain']);

      await page.check('#tab-settings input[name="theme"][value="dark"]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      await page.check('#tab-settings input[name="zoom"][value="125"]');
      assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '125%');
      await page.check('#tab-settings input[name="close"][value="false"]');
      await waitFor(() => storedConfig(host).settings.close_to_tray === false, 'close_to_tray false');
      await page.check('#tab-settings input[name="language"][value="fr"]');
      await page.waitForFunction(() => document.documentElement.lang === 'fr');
      const stored = storedConfig(host).settings;
      assert.deepEqual([stored.theme, stored.zoom_percent, stored.close_to_tray, stored.language], ['dark', 125, false, 'fr']);

      await page.reload();
      await page.waitForFunction(() => document.documentElement.lang === 'fr' && document.getElementById('app-version').textContent !== '');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '125%');
      await openTab(page, 'settings');
      await page.waitForFunction(() => document.querySelector('#tab-settings input[name="language"]:checked')?.value === 'fr');
      assert.deepEqual(
        [await checked(page, 'theme'), await checked(page, 'zoom'), await checked(page, 'close')],
        ['dark', '125', 'false'],
      );

      // Back to following the system: the choice is stored as such.
      await page.check('#tab-settings input[name="language"][value="system"]');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
      assert.equal(storedConfig(host).settings.language, 'system');
      await page.check('#tab-settings input[name="theme"][value="system"]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === undefined);
      await waitFor(() => storedConfig(host).settings.theme === 'system', 'theme system');
      assert.deepEqual(page.errors, []);
    });
  });

  test('start at login: the answer sets the box and survives a reload; a refusal puts the box back', async () => {
    await hostWith({}, async (host) => {
      const autostart = path.join(host.home, '.config', 'autostart');
      const entries = () => (existsSync(autostart) ? readdirSync(autostart) : []);
      const page = await openMain(browser(), host);
      await openTab(page, 'settings');
      assert.equal(await page.isChecked('#start-at-login'), false);

      await page.click('#start-at-login');
      await page.waitForFunction((text) => document.querySelector('#flash .flash-text').textContent === text, en['platform.linux.will_start']);
      assert.equal(await page.isChecked('#start-at-login'), true);
      assert.equal(entries().length, 1);

      await page.reload();
      await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
      await openTab(page, 'settings');
      assert.equal(await page.isChecked('#start-at-login'), true);

      await page.click('#start-at-login');
      await page.waitForFunction((text) => document.querySelector('#flash .flash-text').textContent === text, en['settings.background.wont_start']);
      assert.equal(await page.isChecked('#start-at-login'), false);
      assert.equal((await host.invoke('background_status')).start_at_login, false);

      // A file where the autostart folder belongs: the system's refusal, and the box as it was.
      rmSync(autostart, { recursive: true, force: true });
      makeFile(autostart, 'in the way');
      await page.click('#start-at-login');
      await page.waitForSelector('#flash.bad:not([hidden])');
      assert.ok((await page.textContent('#flash .flash-text')).length > 0);
      await page.waitForFunction(() => document.getElementById('start-at-login').checked === false);
      assert.deepEqual(page.errors, []);
    });
  });

  test('a setting the back end cannot store is put back and the reason shown', async () => {
    await hostWith({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'settings');
      // A folder where the configuration file should be: every save fails.
      rmSync(path.join(host.data, 'config.json'));
      mkdirSync(path.join(host.data, 'config.json', 'in the way'), { recursive: true });

      const statusCalls = async () => (await host.commandNames()).filter((name) => name === 'background_status').length;

      // The page returns to the stored theme, says why, and draws Settings again.
      let calls = await statusCalls();
      await page.check('#tab-settings input[name="theme"][value="dark"]');
      await page.waitForSelector('#flash.bad:not([hidden])');
      assert.match(await page.textContent('#flash .flash-text'), /.+/);
      await page.waitForFunction(() => document.documentElement.dataset.theme === undefined);
      await waitFor(async () => (await statusCalls()) > calls, 'Settings drawn again');

      await page.click('#flash .flash-x');
      calls = await statusCalls();
      await page.check('#tab-settings input[name="zoom"][value="150"]');
      await page.waitForSelector('#flash.bad:not([hidden])');
      await page.waitForFunction(() => document.documentElement.style.zoom === '');
      await waitFor(async () => (await statusCalls()) > calls, 'Settings drawn again');
      assert.deepEqual(page.errors, []);
    });
  });

  test('"Hide Drawlyne now" keeps it running in the tray; "Quit Drawlyne" ends it', async () => {
    await hostWith({ extra: { close_to_tray: false } }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'settings');
      await page.click('#tab-settings button.hide-now');
      await waitFor(async () => (await host.state()).windows.main.visible === false, 'the window to hide');
      assert.equal(storedConfig(host).settings.close_to_tray, true);
      await page.click('#tab-settings button.quit-now');
      await waitFor(async () => (await host.state()).exit === 0, 'the application to quit');
    });
  });
});

describe('every tab in every language', () => {
  test('the language switch in Settings translates every tab again', async () => {
    const logbook = [logEntry({ id: 'a', ts: Math.floor(Date.now() / 1000) - 60, from: '/home/u/Downloads/a.pdf', to: '/home/u/Documents/a.pdf' })];
    await hostWith({ logbook }, async (host) => {
      const page = await openMain(browser(), host);
      for (const code of [...LANGUAGES.filter((c) => c !== 'en'), 'en']) {
        await openTab(page, 'settings');
        await page.check(`#tab-settings input[name="language"][value="${code}"]`);
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        theme.setLanguage(code);
        const t = theme.translate;
        // The words of each tab, as the page would compose them in that language.
        const expected = {
          activity: [t('logbook.search'), t('activity.col.when'), t('logbook.export')],
          staging: [theme.translatePlural('staging.empty', 30)],
          facts: [t('facts.folders.title'), t('facts.kinds.title'), t('folder.category.images')],
          help: [t('help.promises.title'), t('help.faq.1.q')],
          settings: [t('settings.looks.title'), t('settings.background.quit_now'), t('settings.copy.version')],
        };
        for (const [tab, texts] of Object.entries(expected)) {
          await openTab(page, tab);
          const shownWords = () => page.$eval(`#tab-${tab}`, (el) => {
            const words = [el.innerText];
            for (const input of el.querySelectorAll('[placeholder]')) words.push(input.placeholder);
            return words.join('\n');
          });
          assert.equal(await page.textContent(`.tab[data-tab="${tab}"] [data-i18n], .tab[data-tab="${tab}"][data-i18n]`), t(`tabs.${tab}`), `${code} ${tab} button`);
          // A tab draws what it fetched after the switch: wait for the drawing, not for the first frame.
          let shown = '';
          try {
            await waitFor(async () => { shown = await shownWords(); return texts.every((text) => shown.includes(theme.withoutIsolates(text))); }, `${code} ${tab}`);
          } catch { /* the assertions below say what is missing */ }
          for (const text of texts) assert.ok(shown.includes(theme.withoutIsolates(text)), `${code} ${tab}: ${JSON.stringify(text)} is not shown`);
        }
      }
      theme.setLanguage('en');
      assert.deepEqual(page.errors, []);
    });
  });
});
