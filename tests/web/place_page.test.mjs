// The user's place across a redraw, against the test host with the real
// dispatcher and real files: with the page scrolled down, an action that
// draws its list anew leaves the card or row acted on where it was on screen,
// with the focus still on the control that was pressed, so the next click
// lands where the user aimed it.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, rule, screenshotDir, waitFor } from './pagehost.mjs';
import { frames } from './a11y_support.mjs';
import { SLACK, steadyTop, unanchored } from './place_support.mjs';
import { openRecipes, settle, withRecipes } from './recipes_rig.mjs';
import { hostWith, logEntry, makeFile, openMain, openTab, withPageModule } from './tabs_support.mjs';

const browser = browserForFile();
const SIZE = { width: 900, height: 700 };

/** Waits, with room for a loaded machine, until the page function answers true. */
async function until(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 30000 });
  } catch {
    throw new Error(`${what}: still not so after 30 s`);
  }
}

/** Scrolls the page to its end and waits until it stays there (late drawings change its height). */
async function scrollToEnd(page) {
  let last = -1;
  await waitFor(async () => {
    const y = await page.evaluate(() => {
      window.scrollTo(0, document.documentElement.scrollHeight);
      return window.scrollY;
    });
    await frames(page);
    const stayed = y > 0 && y === last && (await page.evaluate(() => window.scrollY)) === y;
    last = y;
    return stayed;
  }, 'the page to stay scrolled to its end');
}

/** The focused element's own selector match and where it is, or "body". */
const focusIs = (page, selector) => page.evaluate((sel) => (document.activeElement?.matches(sel) ? 'there' : document.activeElement?.outerHTML.slice(0, 120) ?? 'nothing'), selector);

describe('a redraw keeps the place of what the user acted on', () => {
  // Off and configured, so each card shows its count; a PDF for each to move.
  const papers = Array.from({ length: 5 }, (_, i) =>
    rule(`custom-${i + 1}`, `Papers ${i + 1}`, { enabled: false, conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: `{documents}/Papers ${i + 1}` } }),
  );
  const files = { 'Downloads/a.pdf': 'a', 'Downloads/b.pdf': 'b', 'Desktop/c.png': 'c' };

  for (const language of ['en', 'ar']) {
    test(`Recipes, ${language}: "Run now" on a card near the end of a scrolled list leaves the card in place and the focus on its button`, async () => {
      await withRecipes({ language, rules: papers, files }, async (host) => {
        const page = await unanchored(await openRecipes(browser(), host, { size: SIZE }));
        await scrollToEnd(page);
        const run = '.card[data-id="custom-4"] .run-one';
        const cardAt = '.card[data-id="custom-4"]';
        await page.focus(run);
        const before = await steadyTop(page, cardAt);
        assert.ok(before > 150 && before < SIZE.height - 40, `the card is at ${before}, not in sight near the end`);
        await page.keyboard.press('Enter');
        await waitFor(async () => (await host.commandNames()).includes('run_rule_now'), 'the card to run');
        await settle(host);
        assert.ok((await page.textContent('#status')).includes('Papers 4'), 'the status line says which card ran');
        const after = await steadyTop(page, cardAt);
        assert.ok(Math.abs(after - before) <= SLACK, `the card moved from ${before} to ${after}`);
        assert.equal(await focusIs(page, run), 'there');
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, `recipes-after-run-${language}.png`) });
        assert.deepEqual(page.errors, []);
      });
    });
  }

  test('Logbook: Undo on a row far down a long logbook leaves the row in place and the focus on its Redo', async () => {
    const now = Math.floor(Date.now() / 1000);
    // One pass per file, newest first on the page; each file is where the logbook says.
    const logbook = (host) =>
      Array.from({ length: 120 }, (_, i) => {
        const name = `file ${String(i).padStart(3, '0')}.pdf`;
        const to = path.join(host.home, 'Documents/Papers', name);
        makeFile(to);
        return logEntry({ id: `m-${i}`, ts: now - 3600 * (120 - i), from: path.join(host.home, 'Downloads', name), to });
      });
    await hostWith({ logbook }, async (host) => {
      const page = await unanchored(await openMain(browser(), host, { size: SIZE }));
      await openTab(page, 'activity');
      // The 70th row from the top: drawn only after the first rows, below the first screens.
      const name = 'file 050.pdf';
      await until(page, (n) => Array.from(document.querySelectorAll('#tab-activity .log-row.entry')).some((r) => r.textContent.includes(n)), name, 'the row is drawn');
      const mark = () =>
        page.evaluate((n) => {
          const row = Array.from(document.querySelectorAll('#tab-activity .log-row.entry')).find((r) => r.textContent.includes(n));
          row.dataset.probe = '';
        }, name);
      await mark();
      await page.evaluate(() => document.querySelector('[data-probe]').scrollIntoView({ block: 'center' }));
      await page.focus('[data-probe] button.undo');
      const before = await steadyTop(page, '[data-probe]');
      assert.ok((await page.evaluate(() => window.scrollY)) > 2000, 'the row is far down');
      await page.keyboard.press('Enter');
      await until(page, (n) => {
        const el = document.activeElement;
        return el?.matches('button.redo') && el.closest('.log-row').textContent.includes(n);
      }, name, 'the focus is on the row\'s Redo');
      await settle(host);
      await mark();
      const after = await steadyTop(page, '[data-probe]');
      assert.ok(Math.abs(after - before) <= SLACK, `the row moved from ${before} to ${after}`);
      assert.deepEqual(page.errors, []);
    });
  });
});

describe('a press under way holds back the drawings', () => {
  // What the page sees of a press's end: the release itself, or, when the
  // release happens where the page cannot see it, what comes after.
  const ENDS = [
    ['the release', 'new PointerEvent("pointerup", { bubbles: true })'],
    ['a cancelled pointer', 'new PointerEvent("pointercancel", { bubbles: true })'],
    ['a choice in a pop-up list', 'new Event("change", { bubbles: true })'],
    ['a context menu', 'new MouseEvent("contextmenu", { bubbles: true })'],
    ['a key', 'new KeyboardEvent("keydown", { key: "Escape", bubbles: true })'],
    ['a move with no button held', 'new PointerEvent("pointermove", { buttons: 0, bubbles: true })'],
    ['the window losing the focus', 'new FocusEvent("blur")'],
  ];

  test('each way a press ends lets them go; a modifier key held for the click does not', async () => {
    await withRecipes({}, async (host) => {
      const page = await openRecipes(browser(), host, { size: SIZE });
      const press = (end, modifierFirst) =>
        withPageModule(
          page,
          'place',
          async (place, [made, modifier]) => {
            const settled = () => Promise.race([ended.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 0))]);
            document.body.dispatchEvent(new PointerEvent('pointerdown', { buttons: 1, bubbles: true }));
            const ended = place.pressEnded();
            const held = !(await settled());
            if (modifier) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true }));
            const heldByModifier = !(await settled());
            const target = made.startsWith('new FocusEvent') ? window : document.body;
            target.dispatchEvent(new Function(`return ${made};`)());
            // The release's own click comes in its task; the drawings follow it.
            await new Promise((resolve) => setTimeout(resolve, 0));
            return { held, heldByModifier, ended: await settled() };
          },
          [end, modifierFirst],
        );
      for (const [name, made] of ENDS) {
        assert.deepEqual(await press(made, name === 'the release'), { held: true, heldByModifier: true, ended: true }, name);
      }
      const free = await withPageModule(page, 'place', (place) => Promise.race([place.pressEnded().then(() => 'at once'), new Promise((resolve) => setTimeout(() => resolve('held'), 0))]));
      assert.equal(free, 'at once', 'with no press under way');
      assert.deepEqual(page.errors, []);
    });
  });
});
