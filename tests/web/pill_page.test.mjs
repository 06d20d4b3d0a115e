// The pill page in chromium against the test host: a real pass announces its
// notice, the page shows it, the cross dismisses it and a press opens the
// Logbook. The notice's body as drawn, in every language: the destination
// whole, a cut only on the last line, no line led by closing punctuation.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { frames } from './a11y_support.mjs';
import { browserForFile, openPage, rule, settings, waitFor, withHost } from './pagehost.mjs';
import { LANGUAGES, backEndTable } from './support.mjs';

const en = backEndTable('en');
const ar = backEndTable('ar');
const MARKUP_NAME = '<img src=x onerror="window.__pwned=1">.pdf';
const PILL = { width: 340, height: 104 };

const browser = browserForFile();

function pillHost(files, body) {
  const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}' } })];
  return withHost({ config: { version: 3, settings: settings({ close_prompted: true, language: 'en' }), rules }, files }, body);
}

describe('pill page', () => {
  test('shows the notice of a pass as text; the cross hides it without opening the main window', async () => {
    await pillHost({ [`Downloads/${MARKUP_NAME}`]: 'x' }, async (host) => {
      const page = await openPage(browser(), host, '/pill.html', { size: PILL });
      assert.equal(await page.title(), en['pill.window_title']);
      assert.equal(await page.textContent('#pill-title'), '');

      // A pass run as "Run all now" runs it, announced while the main window is not focused.
      await host.invoke('run_now');
      await page.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
      assert.equal(await page.textContent('#pill-title'), en['pill.moved_one.title'].replace('{name}', MARKUP_NAME));
      assert.notEqual(await page.textContent('#pill-body'), '');
      // Read out as it comes: the button, named by the words it shows (title
      // and body), inside an alert.
      const title = en['pill.moved_one.title'].replace('{name}', MARKUP_NAME);
      const words = `${title} ${await page.textContent('#pill-body')}`;
      assert.equal(await page.getByRole('alert').getByRole('button', { name: words, exact: true }).count(), 1);
      assert.equal(await page.$('img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal((await host.state()).windows.pill.visible, true);

      // The cross is a control of its own, beside the button and never inside it.
      assert.equal(await page.$eval('#pill-x', (el) => el.parentElement.closest('button')), null);
      const cross = page.getByRole('button', { name: en['action.dismiss'] });
      assert.equal(await cross.getAttribute('id'), 'pill-x');
      await cross.click();
      await waitFor(async () => (await host.state()).windows.pill.visible === false, 'the pill to hide');
      let names = await host.commandNames();
      assert.ok(names.includes('hide_pill'));
      assert.ok(!names.includes('open_from_pill'));

      // From the keyboard too.
      await page.focus('#pill-x');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await host.commandNames()).filter((n) => n === 'hide_pill').length === 2, 'a second hide_pill');

      // A null notice keeps what is shown.
      await host.emit('pill');
      await waitFor(async () => (await host.commandNames()).filter((n) => n === 'pill_message').length >= 2, 'the notice fetched again');
      assert.equal(await page.textContent('#pill-title'), en['pill.moved_one.title'].replace('{name}', MARKUP_NAME));

      // Anywhere else on the notice opens the main window on the Logbook.
      await host.setWindow('main', { visible: false });
      await page.click('#pill-title');
      await waitFor(async () => (await host.commandNames()).includes('open_from_pill'), 'open_from_pill');
      const state = await host.state();
      assert.equal(state.windows.main.visible, true);
      assert.ok(state.events.some((e) => e.event === 'show-activity'));
      assert.deepEqual(page.errors, []);
    });
  });

  test('follows the language and the theme the back end announces', async () => {
    await pillHost({ 'Downloads/a.pdf': 'a' }, async (host) => {
      const page = await openPage(browser(), host, '/pill.html', { size: PILL });
      await host.invoke('run_now'); // the pill window now exists, so language and theme reach it
      await page.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
      assert.equal(await page.getAttribute('#pill-x', 'aria-label'), en['action.dismiss']);

      await host.invoke('set_language', { language: 'ar' });
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      assert.equal(await page.getAttribute('html', 'lang'), 'ar');
      assert.equal(await page.getAttribute('#pill-x', 'aria-label'), ar['action.dismiss']);
      // The cross moves to the other side.
      const card = await page.locator('.card').boundingBox();
      const x = await page.locator('#pill-x').boundingBox();
      assert.ok(x.x < card.x + card.width / 2);

      await host.invoke('set_theme', { theme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), 'rgb(27, 33, 42)');
      await host.invoke('set_theme', { theme: 'system' });
      await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), 'rgb(255, 255, 255)');
      assert.deepEqual(page.errors, []);
    });
  });
});

// -- the body as drawn ------------------------------------------------------------

// The body as drawn (notice_body.js, shared with the program test of the real notice).
const drawnBodySource = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'notice_body.js'), 'utf8');
const drawnBody = `${drawnBodySource}()`;

// Punctuation that belongs to the words before it: it never starts a line.
const CLOSING = /[.,;:!?)\]»”’،؛]/;

/**
 * What is wrong with the drawn body: an empty list when nothing is. `cut`
 * says whether the body is too long for its three lines (true), fits them
 * (false) or is left unsaid (where that depends on the width).
 */
function faultsOf({ text, chars: all }, destination, { cut }) {
  const faults = [];
  // A space where a line ends is drawn as nothing: it counts as on the line before.
  const chars = [];
  for (const ch of all) chars.push(ch.line < 0 && chars.length > 0 ? { ...ch, line: chars[chars.length - 1].line } : ch);
  const solid = chars.filter((ch) => !/\s/.test(ch.c));
  const shown = solid.filter((ch) => ch.shown);
  const lines = new Set(shown.map((ch) => ch.line));
  const upTo = (n) => text.replace(/\s/g, '').slice(0, n);
  // What shows is the text's beginning, on at most three lines.
  if (solid.some((ch, i) => ch.shown && i > 0 && !solid[i - 1].shown)) faults.push('a hidden character before a shown one');
  if (lines.size > 3) faults.push(`${lines.size} lines shown`);
  // A body that fits shows whole; one that does not is cut on its third line.
  if (cut === false && shown.length < solid.length) faults.push(`cut after "${upTo(shown.length)}"`);
  if (cut === true && shown.length === solid.length) faults.push('not cut');
  if (cut === true && lines.size < 3) faults.push(`cut on line ${lines.size} of three, after "${upTo(shown.length)}"`);
  // The destination shows whole, left to right on each of its lines.
  const at = text.indexOf(destination);
  if (at < 0) faults.push(`no "${destination}" in "${text}"`);
  else if (cut === false) {
    const path = chars.slice(at, at + destination.length);
    if (!path.every((ch) => ch.shown || /\s/.test(ch.c))) faults.push(`the destination is not whole: "${text}"`);
    // Its names follow each other left to right (an Arabic name's letters
    // run right to left inside its own piece).
    const slashes = path.filter((ch) => ch.c === '/');
    if (slashes.some((ch, i) => i > 0 && ch.line === slashes[i - 1].line && ch.x < slashes[i - 1].x)) {
      faults.push(`the destination's names run right to left: "${text}"`);
    }
  }
  // No line starts with what closes the words before it.
  solid.forEach((ch, i) => {
    if (i > 0 && ch.line > solid[i - 1].line && CLOSING.test(ch.c)) faults.push(`line ${ch.line + 1} starts with "${ch.c}": "${text}"`);
  });
  return faults;
}

/**
 * The line breaks inside the drawn destination, and those that should not
 * be there: a break may follow a separator or a space, and may fall inside a
 * word only when the word is one of `longWords` (wider than a line on its own).
 */
function breaksInside({ text, chars }, destination, longWords = []) {
  const at = text.indexOf(destination);
  if (at < 0) return { breaks: 0, faults: [`no "${destination}" in "${text}"`] };
  let breaks = 0;
  const faults = [];
  let last = null; // the line of the last character drawn
  for (let k = at; k < at + destination.length; k += 1) {
    const ch = chars[k];
    if (ch.line < 0 || /\s/.test(ch.c)) continue;
    const broken = last !== null && ch.line > last;
    last = ch.line;
    if (broken) breaks += 1;
    if (!broken || /[\s/]/.test(text[k - 1])) continue;
    const start = text.slice(0, k).search(/[^\s/]*$/);
    const word = text.slice(start, k) + text.slice(k).match(/^[^\s/]*/)[0];
    if (!longWords.includes(word)) faults.push(`broken inside "${text.slice(start, k)}⏎${text.slice(k, k + 12)}"`);
  }
  return { breaks, faults };
}

/**
 * Runs the body with the notice page (at the notice's size) showing the
 * notice of a pass that filed a PDF into `dest`, in the language.
 */
function withNotice(language, dest, body) {
  const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest } })];
  const config = { version: 3, settings: settings({ close_prompted: true, language }), rules };
  return withHost({ config, files: { 'Downloads/report.pdf': 'x' } }, async (host) => {
    const page = await openPage(browser(), host, '/pill.html', { size: PILL });
    await host.invoke('run_now');
    await page.waitForFunction(() => document.getElementById('pill-body').textContent !== '');
    await body(page);
    assert.deepEqual(page.errors, []);
  });
}

describe('the notice\'s body as drawn', () => {
  const FITS = ['{downloads}/Sorted/Documents', '{documents}/Invoices/2024', '{downloads}/Sorted/Pictures/Holidays'];
  // With a name wider than a line on its own, which breaks inside.
  const TOO_LONG = '{documents}/Invoices/2024/Scanned_by_the_office_printer_on_the_second_floor/Northwind Traders/Originals';
  // The place names the back end writes in front of a path below them.
  const PLACES = { '{downloads}': 'place.downloads', '{documents}': 'place.documents' };

  for (const language of LANGUAGES) {
    test(`shows the whole destination and cuts only on its last line, ${language}`, async () => {
      const table = backEndTable(language);
      const faults = [];
      for (const dest of [...FITS, TOO_LONG]) {
        await withNotice(language, dest, async (page) => {
          const place = dest.slice(0, dest.indexOf('/'));
          const destination = table[PLACES[place]] + dest.slice(place.length);
          const drawn = await page.evaluate(drawnBody);
          faults.push(...faultsOf(drawn, destination, { cut: dest === TOO_LONG }).map((f) => `${dest}: ${f}`));
          // Where a line may end, seen at every window width near the
          // notice's: a line breaks before or after the destination at
          // each width in turn.
          for (let width = 280; width <= 420; width += 1) {
            await page.setViewportSize({ width, height: PILL.height });
            const seen = faultsOf(await page.evaluate(drawnBody), destination, { cut: dest === TOO_LONG });
            faults.push(...seen.filter((f) => f.includes(' starts with ')).map((f) => `${dest}, ${width} px wide: ${f}`));
          }
        });
      }
      assert.deepEqual(faults, []);
    });
  }

  // Folder names wider than a line, with spaces in them, in Latin and in
  // Arabic letters, and a word wider than a line on its own among short ones.
  const LONG_WORD = 'Scanned_paperwork_from_the_office_printer_on_the_second_floor';
  const LONG_NAMES = [
    { dest: '{documents}/Scanned paperwork from the tax year 2025', longWords: [] },
    { dest: '{documents}/أوراق ممسوحة ضوئيًا من مكتب المحاسب للسنة الضريبية 2025', longWords: [] },
    { dest: `{documents}/Tax year 2025/${LONG_WORD} 2026-12`, longWords: [LONG_WORD] },
  ];
  for (const language of ['en', 'ar']) {
    test(`a long folder name breaks at its spaces, inside a word only when the word is wider than a line, ${language}`, async () => {
      const table = backEndTable(language);
      const faults = [];
      for (const { dest, longWords } of LONG_NAMES) {
        await withNotice(language, dest, async (page) => {
          const destination = table['place.documents'] + dest.slice('{documents}'.length);
          // At the notice's width and at window widths around it, each drawn
          // after the page has measured its names at that width.
          let wrapped = 0;
          for (const width of [PILL.width, ...Array.from({ length: 71 }, (_, i) => 280 + 2 * i)]) {
            await page.setViewportSize({ width, height: PILL.height });
            await frames(page);
            const drawn = await page.evaluate(drawnBody);
            const inside = breaksInside(drawn, destination, longWords);
            if (inside.breaks > 0) wrapped += 1;
            faults.push(...[...inside.faults, ...faultsOf(drawn, destination, {})].map((f) => `${dest}, ${width} px wide: ${f}`));
          }
          // The name is wider than a line at some of these widths, so it wraps.
          assert.ok(wrapped > 0, `${dest} never wraps`);
        });
      }
      assert.deepEqual(faults, []);
    });
  }
});
