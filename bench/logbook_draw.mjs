// Drawing a logbook of 20,000 entries in the Logbook tab, in chromium against
// the page host (the real asset table and dispatcher): the time from the tab
// press to the first painted rows, and from one keystroke in the search to
// the painted redraw. Prints the figures beside the goal of 100 ms for a
// redraw after a keystroke.
//
//   node bench/logbook_draw.mjs          (after building; DRAWLYNE_BUILD_DIR picks the build)
//
// The host of an ASan build serves the logbook more slowly than a release
// build would; the fetch is printed on its own so the drawing can be judged
// without it. A redraw is timed from the key press to the end of the frame
// after the one that shows the new rows, so the figure is an upper bound by
// about one frame.

import { writeFileSync } from 'node:fs';
import path from 'node:path';

import { launchBrowser, openPage, settings, startHost } from '../tests/web/pagehost.mjs';

const ENTRIES = 20000;
const KEYSTROKES = 15;
const GOAL_MS = 100;

function logbookLines() {
  const start = Math.floor(Date.now() / 1000) - 40 * 86400;
  const folders = ['Downloads', 'Desktop', 'Documents/Inbox', 'Pictures/Screenshots', 'Downloads/TAXES 2024'];
  const rules = ['Keep Downloads clean', 'Sweep screenshots off the Desktop', 'Papers', 'Invoices', 'Old installers'];
  const lines = [];
  for (let i = 0; i < ENTRIES; i += 1) {
    const folder = folders[i % folders.length];
    const name = `report ${i} final (${i % 97}).pdf`;
    const entry = {
      id: `${start + i}-${i}`,
      ts: start + Math.floor(i * 170),
      rule: rules[(i >> 3) % rules.length],
      kind: i % 11 === 0 ? 'staged' : i % 7 === 0 ? 'renamed' : 'moved',
      from: `/home/someone/${folder}/${name}`,
      to: `/home/someone/Sorted/${folder}/${name}`,
      undone: i % 13 === 0,
      redone: false,
      purged: false,
      run: `${start + i - (i % 8)}-${i - (i % 8)}`,
    };
    if (i % 17 === 0) entry.why = 'invoice';
    lines.push(JSON.stringify(entry));
  }
  return `${lines.join('\n')}\n`;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const host = await startHost({ config: { version: 3, settings: settings({ close_prompted: true }), rules: [] } });
const browser = await launchBrowser();
try {
  writeFileSync(path.join(host.data, 'undo-log.jsonl'), logbookLines());
  const page = await openPage(browser, host, '/index.html', { size: { width: 1000, height: 800 } });
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');

  // The answer alone, as the page receives it.
  const fetchMs = await page.evaluate(async () => {
    const t0 = performance.now();
    const log = await window.__drawlyne_bridge.invoke('get_undo_log', {});
    if (log.length === 0) throw new Error('no logbook');
    return performance.now() - t0;
  });

  // Press to painted rows: the fetch, the filter, the week and the rows.
  const firstPaintMs = await page.evaluate(async () => {
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const t0 = performance.now();
    document.querySelector('.tab[data-tab="activity"]').click();
    while (!document.querySelector('#tab-activity .log-row.entry')) await new Promise((resolve) => requestAnimationFrame(resolve));
    await painted();
    return performance.now() - t0;
  });
  // The rows out of sight follow in pieces.
  const allRows = () => page.waitForFunction(() => document.querySelectorAll('#tab-activity .log-row.entry').length === 300);
  await allRows();

  // One keystroke in the search to the painted redraw. Typing "1" and taking
  // it back keeps every redraw a full one (both match thousands of entries)
  // with other rows each time.
  await page.focus('#tab-activity .search');
  const keystroke = async (key) => {
    await page.evaluate(() => {
      window.__redraw = new Promise((resolve) => {
        let t0 = 0;
        addEventListener('keydown', () => (t0 = performance.now()), { once: true, capture: true });
        const area = document.querySelector('#tab-activity .log-area');
        const seen = new MutationObserver(() => {
          seen.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
        });
        seen.observe(area, { childList: true });
      });
    });
    await page.keyboard.press(key);
    return page.evaluate(() => window.__redraw);
  };
  const times = [];
  for (let i = 0; i < KEYSTROKES; i += 1) {
    times.push(await keystroke('1'));
    times.push(await keystroke('Backspace'));
  }
  await allRows();
  if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`);

  const worst = Math.max(...times);
  console.log(`logbook of ${ENTRIES} entries, 300 rows drawn, the first ones at once and the rest in pieces`);
  console.log(`  get_undo_log answer in the page:        ${fmt(fetchMs)}`);
  console.log(`  tab press to first painted rows:        ${fmt(firstPaintMs)}`);
  console.log(`  keystroke to painted redraw (n=${times.length}): median ${fmt(median(times))}, worst ${fmt(worst)}`);
  console.log(`  goal: redraw within ${GOAL_MS} ms: ${worst <= GOAL_MS ? 'met' : 'NOT met'} (worst / goal = ${(worst / GOAL_MS).toFixed(2)})`);
} finally {
  await browser.close();
  host.stop();
}
