// What the Logbook, Staging and Settings look like where they used to look
// unfinished: recipe names break only between words, folder paths only after
// a separator, Arabic shows one kind of digit (the Latin ones of the date
// fields) everywhere, and a dark theme's unchosen radio buttons are dark.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile, rule } from './pagehost.mjs';
import { logbook } from './a11y_support.mjs';
import { hostWith, openMain, openTab } from './tabs_support.mjs';

const browser = browserForFile();

// Long names and folders, in a narrow window: what breaks first.
function longLogbook(host) {
  return logbook(host).map((entry) => ({
    ...entry,
    rule: entry.kind === 'moved' ? 'Keep Downloads clean' : 'Clear out',
    to: entry.kind === 'moved' ? entry.to.replace('Documents/Papers', 'Documents/Correspondance-administrative-2024/Factures-et-reçus') : entry.to,
  }));
}

/**
 * The words of the Recipe cells that lie on more than one line (the column
 * fits the shipped names' words), and the folder names that do though they
 * would fit their column on a line of their own.
 */
function brokenWords() {
  const room = (cell) => {
    const style = getComputedStyle(cell);
    return cell.clientWidth - parseFloat(style.paddingInlineStart) - parseFloat(style.paddingInlineEnd);
  };
  const lines = (node, start, end, strict) => {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    const rects = Array.from(range.getClientRects());
    const tops = new Set(rects.map((r) => Math.round(r.top))).size;
    if (tops <= 1 || strict) return tops;
    // Broken: would it fit unbroken? Measured as one line of the same text.
    const probe = document.createElement('span');
    probe.textContent = range.toString();
    probe.style.whiteSpace = 'nowrap';
    node.parentElement.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width <= room(node.parentElement.closest('[role="cell"]')) ? tops : 1;
  };
  const broken = [];
  for (const cell of document.querySelectorAll('#tab-activity .log .recipe')) {
    const node = cell.firstChild;
    for (const m of node.textContent.matchAll(/\S+/g)) {
      if (lines(node, m.index, m.index + m[0].length, true) > 1) broken.push(`recipe: ${m[0]}`);
    }
  }
  const folders = Array.from(document.querySelectorAll('#tab-activity .log .folders > span'));
  for (const piece of folders) {
    const node = piece.firstChild;
    if (lines(node, 0, node.textContent.length) > 1) broken.push(`folder: ${node.textContent}`);
    // A leading separator goes with the name after it, never alone on the end of a line.
    if (/^[\\/\u2066-\u2069]*$/.test(node.textContent)) broken.push(`separator alone: ${node.textContent}`);
  }
  return { broken, recipes: document.querySelectorAll('#tab-activity .log .recipe').length, folders: folders.length };
}

describe('how the tabs look', { concurrency: 3 }, () => {
  for (const [language, size] of [['fr', { width: 800, height: 600 }], ['fr', { width: 720, height: 520 }], ['es', { width: 720, height: 520 }], ['ar', { width: 720, height: 520 }]]) {
    test(`Logbook, ${language}, ${size.width}×${size.height}: recipe names break between words, folder paths after a separator`, async () => {
      await hostWith({ language, logbook: longLogbook }, async (host) => {
        const page = await openMain(browser(), host, { size });
        await openTab(page, 'activity');
        const { broken, recipes, folders } = await page.evaluate(brokenWords);
        assert.ok(recipes >= 6 && folders >= 20, `${recipes} recipe cells, ${folders} folder names`);
        assert.deepEqual(broken, []);
      });
    });
  }

  test('Arabic: the Logbook\'s and Staging\'s dates and times in the Latin digits of the date fields', async () => {
    await hostWith({ language: 'ar', logbook }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      await page.fill('#tab-activity input.since', '2024-01-01');
      const digits = (sel) => page.$$eval(sel, (els) => els.map((el) => el.textContent || el.value));
      const activity = [...(await digits('#tab-activity .log .when')), ...(await digits('#tab-activity .log .run-head b'))];
      await openTab(page, 'staging');
      const staging = await digits('#tab-staging td.staged');
      const shown = [...activity, ...staging];
      assert.ok(activity.length >= 6 && staging.length === 3);
      for (const text of shown) {
        assert.match(text, /[0-9]/, text);
        assert.doesNotMatch(text, /[\u0660-\u0669\u06f0-\u06f9]/, text);
      }
    });
  });

  test('dark theme: unchosen radio buttons are dark rings, the chosen one marked in the accent colour', async () => {
    const rules = [rule('custom-1', 'Papers', { enabled: false })];
    await hostWith({ theme: 'dark', rules }, async (host) => {
      const page = await openMain(browser(), host, { colorScheme: 'dark' });
      await openTab(page, 'settings');
      const looks = await page.$$eval('#tab-settings input[type=radio][name=theme]', (els) =>
        els.map((el) => {
          const style = getComputedStyle(el);
          const [r, g, b] = style.backgroundColor.match(/\d+/g).map(Number);
          return { checked: el.checked, appearance: style.appearance, light: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255, image: style.backgroundImage };
        }),
      );
      assert.equal(looks.length, 3);
      for (const look of looks) {
        assert.equal(look.appearance, 'none');
        assert.ok(look.light < 0.3, `a ${look.checked ? 'chosen' : 'unchosen'} button is filled light (${look.light})`);
        assert.equal(look.image !== 'none', look.checked);
      }
    });
  });
});
