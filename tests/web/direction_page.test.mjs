// Filled values as chromium draws them: every value keeps its own direction in
// a sentence of any language, a year and month or a path reads left to right
// as one unit, a path breaks only after a separator, and what is copied from
// the page carries no directional marks.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, screenshotDir } from './pagehost.mjs';
import { card, openRecipes, withRecipes } from './recipes_rig.mjs';
import { hostWith, logEntry, openMain, openTab } from './tabs_support.mjs';

const browser = browserForFile();
mkdirSync(screenshotDir, { recursive: true });

/**
 * The boxes chromium drew for each listed piece of the element's text: for
 * each [text, nth occurrence, first, end] the rectangles of a range over the
 * characters first to end (default: all) of that occurrence, one per line
 * they sit on.
 */
function boxesOf(page, selector, pieces) {
  return page.evaluate(
    ([sel, wanted]) => {
      const root = document.querySelector(sel);
      const nodes = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      let all = '';
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push([node, all.length]);
        all += node.data;
      }
      const at = (offset) => {
        for (let i = nodes.length - 1; i >= 0; i -= 1) if (nodes[i][1] <= offset) return [nodes[i][0], offset - nodes[i][1]];
        return [nodes[0][0], 0];
      };
      return wanted.map(([text, nth, first = 0, end = text.length]) => {
        let found = -1;
        for (let i = 0; i <= nth; i += 1) found = all.indexOf(text, found + 1);
        if (found < 0) throw new Error(`${JSON.stringify(text)} is not in ${JSON.stringify(all)}`);
        const range = document.createRange();
        range.setStart(...at(found + first));
        range.setEnd(...at(found + end - 1));
        range.setEnd(range.endContainer, range.endOffset + 1);
        return Array.from(range.getClientRects(), (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom }));
      });
    },
    [selector, pieces],
  );
}

const sameLine = (a, b) => Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < (a.bottom - a.top) / 2;

/** Whether box a comes before box b in left-to-right reading: left of it on its line, or on a line above. */
function leftToRight(a, b) {
  return sameLine(a, b) ? a.right <= b.left + 0.5 : a.bottom <= b.top + 0.5;
}

/** What a person copying the element's whole text would get. */
function copiedText(page, selector) {
  return page.evaluate((sel) => {
    const selection = window.getSelection();
    selection.selectAllChildren(document.querySelector(sel));
    const text = selection.toString();
    selection.removeAllRanges();
    return text;
  }, selector);
}

describe('direction of filled values on the page', () => {
  for (const language of ['en', 'es', 'fr']) {
    test(`${language}: the invoices card lists its Arabic words in their order, and copies without marks`, async () => {
      await withRecipes({ language }, async (host) => {
        const page = await openRecipes(browser(), host, { size: { width: 1200, height: 900 } });
        const desc = '#tab-recipes .card[data-id="collect-money"] .desc';
        await page.waitForSelector(desc);
        // Each quoted word is an isolate of its own, so in a left-to-right
        // sentence the first word stands first, counted from the left.
        const [invoice, receipt, statement] = await boxesOf(page, desc, [['فاتورة', 0], ['إيصال', 0], ['كشف حساب', 0]]);
        assert.equal(invoice.length, 1);
        assert.ok(leftToRight(invoice[0], receipt[0]), JSON.stringify({ invoice, receipt }));
        assert.ok(leftToRight(receipt[0], statement.at(-1)), JSON.stringify({ receipt, statement }));
        const copied = await copiedText(page, desc);
        assert.ok(copied.includes('فاتورة'), copied);
        assert.doesNotMatch(copied, /[\u2066-\u2069]/);
        assert.equal(await page.locator(`${desc} [dir], ${desc} bdi`).count() > 0, true);
        await card(page, 'collect-money').screenshot({ path: path.join(screenshotDir, `invoices-card-${language}.png`) });
      });
    });
  }

  test('ar: the year and month of a card read left to right as one unit', async () => {
    await withRecipes({ language: 'ar' }, async (host) => {
      const page = await openRecipes(browser(), host, { size: { width: 1200, height: 900 } });
      const desc = '#tab-recipes .card[data-id="collect-money"] .desc';
      await page.waitForSelector(desc);
      const [year, month] = await page.evaluate(() => {
        const now = new Date();
        return [String(now.getFullYear()).padStart(4, '0'), String(now.getMonth() + 1).padStart(2, '0')];
      });
      const text = `${year}-${month}`;
      const [whole, yearBoxes, hyphenBoxes, monthBoxes] = await boxesOf(page, desc, [[text, 0], [text, 0, 0, 4], [text, 0, 4, 5], [text, 0, 5]]);
      assert.equal(whole.length, 1, 'the year and month are one unit on one line');
      const [yearBox, hyphen, monthBox] = [yearBoxes[0], hyphenBoxes[0], monthBoxes[0]];
      assert.ok(yearBox.right <= hyphen.left + 0.5, `${year} is left of the hyphen: ${JSON.stringify({ yearBox, hyphen })}`);
      assert.ok(hyphen.right <= monthBox.left + 0.5, `the hyphen is left of ${month}: ${JSON.stringify({ hyphen, monthBox })}`);
      await card(page, 'collect-money').screenshot({ path: path.join(screenshotDir, 'invoices-card-ar.png') });
    });
  });

  test('ar: Logbook paths read left to right, break only after a separator and never run into each other', async () => {
    // The source ends in a short name, so its last line has room for the start of the destination.
    const names = ['Projects', 'Clients', 'Northwind', 'Invoices', 'A'];
    const logbook = (host) => [
      logEntry({
        id: '1-1',
        ts: 1700000000,
        from: `${host.home}/Desktop/${names.join('/')}/a.pdf`,
        to: `${host.home}/Documents/Money/${names.slice(1).join('/')}/2023/a.pdf`,
      }),
    ];
    await hostWith({ language: 'ar', logbook }, async (host) => {
      const page = await openMain(browser(), host, { size: { width: 900, height: 700 } });
      await openTab(page, 'activity');
      await page.waitForSelector('#tab-activity .from-to .path-text');
      const { paths, column } = await page.$eval('#tab-activity .from-to', (fromTo) => ({
        column: fromTo.getBoundingClientRect().width,
        paths: Array.from(fromTo.querySelectorAll('.path-text'), (path) =>
          Array.from(path.children, (piece) => ({
            text: piece.textContent,
            boxes: Array.from(piece.getClientRects(), (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom })),
          })),
        ),
      }));
      assert.equal(paths.length, 2);
      const lineHeight = Math.min(...paths.flat().map((piece) => piece.boxes[0].bottom - piece.boxes[0].top));
      const lines = new Set();
      for (const pieces of paths) {
        // A piece is one folder name and its separator, drawn as one box: a
        // line breaks after a "/", and inside a name only when the name alone
        // is wider than the column.
        for (const piece of pieces) {
          assert.match(piece.text, /^\/?[^/]+\/?$/);
          assert.equal(piece.boxes.length, 1);
          const box = piece.boxes[0];
          if (box.bottom - box.top > 1.5 * lineHeight) assert.ok(box.right - box.left >= column - 1, `${piece.text} is broken inside`);
        }
        for (let i = 1; i < pieces.length; i += 1) {
          assert.ok(leftToRight(pieces[i - 1].boxes[0], pieces[i].boxes[0]), `${pieces[i - 1].text} before ${pieces[i].text}`);
        }
        for (const piece of pieces) lines.add(Math.round(piece.boxes[0].top));
      }
      assert.ok(lines.size > 2, 'the paths wrap in this narrow window');
      // The sentence is right to left: the source first, from the right. A
      // line holds pieces of both paths only when it holds both whole, and
      // then every piece of the source is right of every piece of the destination.
      const [from, to] = paths.map((pieces) => pieces.map((p) => p.boxes[0]));
      const whole = (path) => path.every((box) => sameLine(box, path[0]));
      for (const a of from) {
        for (const b of to) {
          if (!sameLine(a, b)) continue;
          assert.ok(whole(from) && whole(to), `a line holds part of each path: ${JSON.stringify({ a, b })}`);
          assert.ok(a.left >= b.right - 0.5, JSON.stringify({ a, b }));
        }
      }
      assert.ok(to[0].top >= from.at(-1).top - 0.5, 'the destination starts on the line where the source ends, or below');
      await page.screenshot({ path: path.join(screenshotDir, 'logbook-paths-ar.png') });
    });
  });
});
