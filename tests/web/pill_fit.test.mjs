// Every notice text of every language must fit the notice window: the title on
// one line, the body in at most three. Each text is filled with long but
// ordinary values (the longest shipped recipe name of the language, the
// longest place name, a three-digit count) and laid out in Debian's chromium in
// a box built from the notice's own sizes and fonts. Screenshots of a notice
// and of a clash sentence in Arabic, French and Spanish are saved into the
// build folder for a person to look at.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.DRAWLYNE_SOURCE_DIR ?? join(here, '..', '..');
const shotDir = join(process.env.DRAWLYNE_BUILD_DIR ?? tmpdir(), 'pill-fit');

const LANGUAGES = ['en', 'ar', 'es', 'fr'];
const TABLES = Object.fromEntries(
  LANGUAGES.map((code) => [code, JSON.parse(readFileSync(join(sourceDir, 'app/src/i18n', `${code}.json`), 'utf8'))]),
);

// The notice: a 340 x 104 window filled by one button with a 1 px border (4 px
// on the start side), 12 px of inner spacing (14 px at the start) and 10 px
// between the mark (18 px), the text column and the cross. The title is one
// semi-bold line at 0.9 of the base size; the body is at 0.82 with a line
// height of 1.4. The base is 15 px, or 17 px with the Arabic fonts.
const TITLE_WIDTH = 258; // the text column less a little air before the cross
const BODY_LINES = 3;
const STYLE = `
  html, body { margin: 0; background: #eef0f3; }
  .sheet { display: flex; flex-wrap: wrap; gap: 8px; padding: 8px; }
  .pill {
    box-sizing: border-box; width: 340px; height: 104px; display: flex; align-items: flex-start; gap: 10px;
    padding: 12px; padding-inline-start: 14px; border: 1px solid #a8d8b9; border-inline-start-width: 4px;
    border-radius: 12px; background: #fff; color: #1b212a; box-shadow: 0 8px 28px #141c2838;
    font: 15px "Segoe UI", "Inter", "Helvetica", "Arial", sans-serif; text-align: start;
  }
  .pill:lang(ar), .clash:lang(ar) { font: 17px "Segoe UI", "Geeza Pro", "Noto Naskh Arabic", "Tahoma", sans-serif; }
  .mark { flex: none; width: 18px; height: 18px; border-radius: 5px; background: #2c4a6e; }
  .column { flex: 1; min-width: 0; }
  .title { font-size: 0.9em; font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
  .body { font-size: 0.82em; line-height: 1.4; color: #676e7a; }
  .cut { overflow: hidden; } /* the window ends where the notice does */
  .cut .body { display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3; overflow: hidden; }
  .cross { flex: none; font-size: 1.1em; line-height: 1; color: #676e7a; }
  .clash { box-sizing: border-box; width: 560px; padding: 12px 14px; background: #fff; color: #1b212a;
           font: 15px "Segoe UI", "Inter", "Helvetica", "Arial", sans-serif; line-height: 1.45; }
`;

// -- filling, as the back end does it ------------------------------------------

const FSI = '\u2068';
const PDI = '\u2069';
const holdsIsolate = (text) => /[\u2066-\u2068]/.test(text);
// Every language isolates its filled values (the marks take no room).
const isolate = (code, value) => (value !== '' && !holdsIsolate(value) ? FSI + value + PDI : value);

function fill(template, values) {
  return template.replace(/\{([^{}]*)\}/g, (whole, name) => (name in values ? values[name] : whole));
}
const shown = (code, key, values) =>
  fill(TABLES[code][key], Object.fromEntries(Object.entries(values).map(([k, v]) => [k, isolate(code, String(v))])));

// Arabic joins every pair with its "and"; Spanish "y" becomes "e" before the sound /i/.
const andTurnsToE = (code, item) => code === 'es' && /^(?:[iI]|[hH][iI](?![aeAE]))/.test(item);
function andList(code, items) {
  const parts = items.map((item) => isolate(code, item));
  if (parts.length < 2) return parts.join('');
  let head = parts[0];
  parts.slice(1).forEach((part, i) => {
    const last = i === parts.length - 2;
    if (!last && code !== 'ar') {
      head += `, ${part}`;
      return;
    }
    let template = TABLES[code]['list.and'];
    if (andTurnsToE(code, items[i + 1])) template = template.replace(' y {last}', ' e {last}');
    head = fill(template, { items: head, last: part });
  });
  return head;
}
// A recipe name as the notice for several quotes it.
const quoted = (code, name) => shown(code, 'describe.quoted', { text: name });

// -- long but ordinary values, per language ------------------------------------

const byLength = (texts) => [...texts].sort((a, b) => b.length - a.length);
const recipeNames = (code) =>
  byLength(Object.entries(TABLES[code]).filter(([k]) => /^recipe\..*\.name$/.test(k)).map(([, v]) => v));
const placeNames = (code) =>
  byLength(['downloads', 'documents', 'pictures', 'desktop', 'home'].map((p) => TABLES[code][`place.${p}`]));

function valuesFor(code) {
  const names = recipeNames(code);
  return {
    name: 'invoice-2024-03.pdf', // a longer name is cut with an ellipsis by design
    rule: names[0],
    // Two recipes, each quoted as the notice quotes them: the two shortest
    // names, since two long ones take three lines by themselves.
    rules: andList(code, names.slice(-2).reverse().map((name) => quoted(code, name))),
    folder: placeNames(code)[0],
  };
}
// In a body the folder is a sub-folder a few levels down.
const deepFolder = (code) => `${TABLES[code]['place.documents']}/Invoices/2024`;

// The count for each plural form, as large as the form allows: Arabic "other"
// is 100 to 102 (in each hundred), the Spanish and French "many" a round million.
function countFor(code, form) {
  if (form === 'other') return code === 'ar' ? 100 : 188;
  if (form === 'many') return code === 'ar' ? 111 : 1000000;
  return { zero: 0, one: 1, two: 2, few: 103 }[form];
}

// The notice of a record not kept names the file in the data folder (the home
// folder written "~"), a line break allowed after each separator as the notice
// allows it, and its cause: the longest of them.
const JOURNAL = '~/.local/share/app.drawlyne.Drawlyne/undo-log.journal'.replaceAll('/', '/\u200b');
const longestCause = (code) =>
  byLength(['error', 'linked', 'other_user', 'not_file'].map((kind) =>
    shown(code, `record.cause.${kind}`, { file: JOURNAL, error: 'No space left on device (os error 28)' })))[0];

// Every notice text of a language, filled: [key, text, kind].
function noticeTexts(code) {
  const v = valuesFor(code);
  const out = [];
  for (const key of Object.keys(TABLES[code]).sort()) {
    if (!key.startsWith('pill.') || key === 'pill.window_title') continue;
    const form = key.match(/\.(zero|one|two|few|many|other)$/)?.[1];
    const values = { ...v, n: form ? countFor(code, form) : 188 };
    if (key === 'pill.moved_one.body') values.folder = deepFolder(code);
    if (key.startsWith('pill.record.')) values.cause = longestCause(code);
    out.push([key, shown(code, key, values), /\.title/.test(key) ? 'title' : 'body']);
  }
  return out;
}

// -- the browser ----------------------------------------------------------------

let browser;
let page;
let shots; // the same sheet at twice the pixels, for people to read

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.DRAWLYNE_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--headless'],
  });
  const sheet = `<!doctype html><html lang="en"><head><meta charset="utf-8"><style>${STYLE}</style>` +
                `<script>${DRAW}</script></head><body><div class="sheet" id="sheet"></div></body></html>`;
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.setContent(sheet);
  shots = await browser.newPage({ viewport: { width: 1100, height: 800 }, deviceScaleFactor: 2 });
  await shots.setContent(sheet);
});

after(async () => {
  await browser?.close();
});

// Page side: draws a notice (or a sentence) into the sheet, its text as plain text.
const DRAW = `
  function block(tag, className, lang, text) {
    const el = document.createElement(tag);
    el.className = className;
    el.lang = lang;
    el.dir = lang === 'ar' ? 'rtl' : 'ltr';
    if (text !== undefined) el.textContent = text;
    return el;
  }
  function drawPill(lang, title, body, cut) {
    const pill = block('div', cut ? 'pill cut' : 'pill', lang);
    const column = document.createElement('div');
    column.className = 'column';
    const heading = document.createElement('div');
    heading.className = 'title';
    const run = document.createElement('span'); // its width is the title's, even when cut
    run.textContent = title;
    heading.append(run);
    const text = document.createElement('div');
    text.className = 'body';
    text.textContent = body;
    column.append(heading, text);
    const mark = document.createElement('div');
    mark.className = 'mark';
    const cross = document.createElement('div');
    cross.className = 'cross';
    cross.textContent = '\u00d7';
    pill.append(mark, column, cross);
    document.getElementById('sheet').append(pill);
    return { column, run, text };
  }
  function drawSentence(lang, text) {
    const p = block('p', 'clash', lang, text);
    document.getElementById('sheet').append(p);
    return p;
  }
  function clearSheet() {
    document.getElementById('sheet').textContent = '';
  }
`;

// Lays notices out and answers, for each, the title's text width and the
// body's number of lines (uncut).
async function measure(notices) {
  return page.evaluate((notices) => {
    clearSheet();
    return notices.map(({ lang, title, body }) => {
      const { column, run, text } = drawPill(lang, title, body, false);
      const lineHeight = parseFloat(getComputedStyle(text).lineHeight);
      return {
        titleWidth: run.getBoundingClientRect().width,
        column: column.getBoundingClientRect().width,
        bodyLines: body === '' ? 0 : Math.round(text.getBoundingClientRect().height / lineHeight),
      };
    });
  }, notices);
}

test('every notice title fits one line and every body three lines, in every language', async () => {
  const notices = [];
  for (const code of LANGUAGES) {
    for (const [key, text, kind] of noticeTexts(code)) {
      notices.push({ code, key, lang: code, title: kind === 'title' ? text : '', body: kind === 'body' ? text : '' });
    }
  }
  const sizes = await measure(notices);
  const faults = [];
  notices.forEach((n, i) => {
    const s = sizes[i];
    // For whoever rewords a text: every text with its measure.
    if (process.env.PILL_FIT_REPORT) {
      const measure = n.title ? `${s.titleWidth.toFixed(1)} px` : `${s.bodyLines} lines`;
      console.log(`${n.code} ${n.key}: ${measure}: ${n.title || n.body}`);
    }
    // The limit must leave the cross its room: the column is never narrower.
    assert.ok(s.column >= TITLE_WIDTH, `the text column is ${s.column} px wide`);
    if (n.title && s.titleWidth > TITLE_WIDTH) faults.push(`${n.code} ${n.key}: title ${s.titleWidth.toFixed(1)} px: ${n.title}`);
    if (n.body && s.bodyLines > BODY_LINES) faults.push(`${n.code} ${n.key}: body ${s.bodyLines} lines: ${n.body}`);
  });
  assert.deepEqual(faults, [], `texts that do not fit the notice:\n${faults.join('\n')}`);
  // The measure itself can fail: an over-long title and a five-line body are caught.
  const [long] = await measure([{ lang: 'en', title: 'x'.repeat(80), body: 'word '.repeat(120) }]);
  assert.ok(long.titleWidth > TITLE_WIDTH && long.bodyLines > BODY_LINES);
});

test('the back end joins lists as the window\'s list formatter does, in every language', async () => {
  const LIST_LOCALES = { en: 'en-GB', ar: 'ar', es: 'es', fr: 'fr' };
  const lists = [['A', 'B'], ['A', 'B', 'C'], ['A', 'B', 'C', 'D'], ['Documentos', 'Imágenes'], ['A', 'hijo'], ['A', 'hielo'],
                 ['A', 'hiato'], ['A', 'isla', 'B'], ['A', 'Ícaro'], ['«A»', '«Imágenes»']];
  for (const code of LANGUAGES) {
    // The window formats the items as they are and isolates each in the result.
    const parts = await page.evaluate(({ locale, lists }) =>
      lists.map((items) => new Intl.ListFormat(locale, { style: 'long', type: 'conjunction' }).formatToParts(items)),
    { locale: LIST_LOCALES[code], lists });
    const formatted = parts.map((list) => list.map(({ type, value }) => (type === 'element' ? isolate(code, value) : value)).join(''));
    assert.deepEqual(lists.map((items) => andList(code, items)), formatted, code);
  }
});

test('Arabic sentences show filled paths and patterns in their own order', async () => {
  // How a value's characters sit on screen, left to right, inside a sentence
  // laid out right to left on one line.
  const seen = (text, value) =>
    page.evaluate(({ text, value }) => {
      clearSheet();
      const p = drawSentence('ar', text);
      p.style.whiteSpace = 'nowrap';
      p.style.width = 'auto';
      const node = p.firstChild;
      const from = text.indexOf(value);
      const chars = [...value].map((c, i) => {
        const r = document.createRange();
        r.setStart(node, from + i);
        r.setEnd(node, from + i + 1);
        return [r.getBoundingClientRect().left, c];
      });
      return chars.sort((a, b) => a[0] - b[0]).map(([, c]) => c).join('');
    }, { text, value });
  const path = '/media/usb/Photos';
  const patterns = '*.pdf, *.docx';
  const clash = (fillValues) => fill(TABLES.ar['conflict.sentence.exclude'], {
    a: TABLES.ar['recipe.clean_downloads.name'], b: 'My papers', folder: TABLES.ar['place.downloads'],
    example: 'x.docx', narrow: 'My papers', broad: TABLES.ar['recipe.clean_downloads.name'], ...fillValues,
  });
  const title = (folder) => fill(TABLES.ar['pill.ungranted.title_one'], { folder });
  // Filled as the back end fills them: each value isolated.
  assert.equal(await seen(title(isolate('ar', path)), path), path);
  assert.equal(await seen(clash({ patterns: isolate('ar', patterns) }), patterns), patterns);
  // Without the isolates the same values show the faults users saw.
  assert.equal(await seen(title(path), path), 'media/usb/Photos/');
  assert.equal(await seen(clash({ patterns }), patterns), 'pdf, *.docx.*');
});

test('screenshots of a notice and a clash sentence in Arabic, French and Spanish', async () => {
  mkdirSync(shotDir, { recursive: true });
  for (const code of ['ar', 'fr', 'es']) {
    const v = valuesFor(code);
    const shipped = TABLES[code]['recipe.clean_downloads.name'];
    const notices = [
      { title: shown(code, 'pill.moved_one.title', { name: 'invoice-2024-03.pdf' }),
        body: shown(code, 'pill.moved_one.body', { rule: shipped, folder: deepFolder(code) }) },
      { title: shown(code, 'pill.moved_one.title', { name: 'IMG_0042.jpg' }),
        body: shown(code, 'pill.moved_one.body_staged', { rule: v.rule }) },
      { title: shown(code, 'pill.ungranted.title_one', { folder: '/media/usb/Photos' }),
        body: shown(code, 'pill.ungranted.body_one_recipe_one_folder', { rule: 'Photos 2024' }) },
      { title: shown(code, 'pill.moved_many.title.other', { n: code === 'ar' ? 100 : 188 }),
        body: shown(code, 'pill.moved_many.body_many_recipes', { rules: v.rules }) },
    ];
    const clash = shown(code, 'conflict.sentence.exclude', {
      a: shipped, b: 'My papers', folder: `${TABLES[code]['place.downloads']}/Invoices`, example: 'x.docx',
      narrow: 'My papers', broad: shipped, patterns: '*.pdf, *.docx',
    });
    await shots.evaluate(({ lang, notices, clash }) => {
      clearSheet();
      for (const { title, body } of notices) drawPill(lang, title, body, true);
      drawSentence(lang, clash);
    }, { lang: code, notices, clash });
    await shots.locator('#sheet').screenshot({ path: join(shotDir, `notice-and-clash-${code}.png`) });
  }
});
