// The shared module of both pages: commands and events through the page
// bridge, the string tables with lookup, placeholders, plurals and lists, the
// marked elements' translation, text size and theme. It holds no page content
// and touches the document only when a page asks it to, so node's test runner
// can import it as it is.

// The four string tables are the back end's own files (app/src/i18n/*.json):
// the build writes them over the empty object below (cmake/web_pages.cmake),
// so the two copies can never differ.
const TABLES = /* @drawlyne-string-tables */ {};

/** The interface languages, in menu order. */
export const SHIPPED = Object.freeze(['en', 'ar', 'es', 'fr']);
/** The text sizes in percent. */
export const ZOOM_STEPS = Object.freeze([90, 100, 110, 125, 150]);
export const THEMES = Object.freeze(['system', 'light', 'dark']);

// Each in its own language, never translated.
const LANGUAGE_NAMES = Object.freeze({ en: 'English', ar: 'العربية', es: 'Español', fr: 'Français' });
// Spanish and French write a language's name in lower case inside a sentence;
// the capital above is the menu's, where the name stands alone.
const LOWER_CASE_NAMES = Object.freeze({ es: 'español', fr: 'français' });
const LOWER_CASE_SENTENCES = Object.freeze(['es', 'fr']);
// English lists go without a comma before their last word.
const LIST_LOCALES = Object.freeze({ en: 'en-GB', ar: 'ar', es: 'es', fr: 'fr' });

// First-strong isolates: every value filled into a sentence keeps its own
// direction and order, whatever the sentence's language: an Arabic word in an
// English sentence as much as a Latin name in an Arabic one. As in the back
// end, an empty value and one that already holds an isolate (a text composed
// from isolated values, or a path or a date isolated left to right) stay as
// they are, so both sides compose the same text. On the page the marks become
// elements (`isolatedNodes`), so a copied sentence carries none of them.
const LRI = '\u2066';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';
const HOLDS_ISOLATE = /[\u2066-\u2068]/;
const ISOLATE_MARKS = /[\u2066-\u2069]/;

/** A path, a date or a year and month kept left to right, as one unit, inside any sentence. */
export function isolatePath(text) {
  const s = String(text);
  return s === '' ? s : LRI + s + PDI;
}

/** A file name or a word that keeps its own direction inside any sentence. */
export function isolateName(text) {
  const s = String(text);
  return s === '' ? s : FSI + s + PDI;
}

function needsIsolate(text) {
  return text !== '' && !HOLDS_ISOLATE.test(text);
}

// A node that is an isolate of its own (a <bdi>, or an element with a direction).
function isolatesItself(node) {
  return typeof node.getAttribute === 'function' && (node.localName === 'bdi' || node.hasAttribute('dir'));
}

const own = (object, key) => object != null && Object.prototype.hasOwnProperty.call(object, key);
const tableOf = (code) => (own(TABLES, code) ? TABLES[code] : {});

/** A copy of one language's table (empty for a code the module does not carry). */
export function stringTable(code) {
  return { ...tableOf(code) };
}

// The shipped recipes' English names, each to its key.
const RECIPE_KEYS = new Map(
  Object.entries(tableOf('en'))
    .filter(([key]) => /^recipe\.[a-z_]+\.name$/.test(key))
    .map(([key, text]) => [text, key]),
);

let current = 'en';

// -- bridge ---------------------------------------------------------------------

function bridge() {
  const b = globalThis.__drawlyne_bridge;
  if (!b) throw 'no bridge to the application';
  return b;
}

/** Calls a back-end command; rejects with its error text. */
export function callCommand(cmd, args = {}) {
  try {
    return bridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Listens to a back-end event (from any window, or from the window `label`).
 * Resolves to a function that stops listening.
 */
export async function listenEvent(event, handler, label) {
  const b = bridge();
  const callback = b.transformCallback(handler);
  const target = label === undefined ? { kind: 'Any' } : { kind: 'AnyLabel', label };
  const eventId = await b.invoke('plugin:event|listen', { event, target, handler: callback });
  return () => {
    b.unregisterListener(event, eventId);
    return b.invoke('plugin:event|unlisten', { event, eventId });
  };
}

// -- language -------------------------------------------------------------------

export function isLanguageChoice(value) {
  return value === 'system' || SHIPPED.includes(value);
}

export function languageName(code) {
  return SHIPPED.includes(code) ? LANGUAGE_NAMES[code] : LANGUAGE_NAMES.en;
}

/** A language's name as it is filled into a sentence of the current language. */
export function languageNameInSentence(code) {
  if (LOWER_CASE_SENTENCES.includes(current) && own(LOWER_CASE_NAMES, code)) return LOWER_CASE_NAMES[code];
  return languageName(code);
}

/** [value, name] pairs: "system" (with an empty name) and then each language. */
export function languageMenu() {
  return [['system', ''], ...SHIPPED.map((code) => [code, LANGUAGE_NAMES[code]])];
}

/** Makes the code current ("en" for one that is not shipped); returns the current code. */
export function setLanguage(code) {
  current = SHIPPED.includes(code) ? code : 'en';
  return current;
}

export function currentLanguage() {
  return current;
}

/**
 * The locale for dates, times and numbers: the language, with Latin digits,
 * as the desktop's own Arabic shows them and as the date fields show them.
 */
export function formatLocale() {
  return `${current}-u-nu-latn`;
}

export function textDirection() {
  return current === 'ar' ? 'rtl' : 'ltr';
}

// -- texts ----------------------------------------------------------------------

/** The key's text in the current language, else in English, else the key. */
export function lookupText(key) {
  const mine = tableOf(current);
  if (own(mine, key)) return mine[key];
  const en = tableOf('en');
  return own(en, key) ? en[key] : key;
}

function asText(value) {
  // Counts are written in plain decimal, never with an exponent.
  if (typeof value === 'number' && Number.isInteger(value)) return BigInt(value).toString();
  return String(value);
}

/**
 * The template cut at its placeholders: literal texts, and each value as the
 * caller gave it (a text, a number or a DOM node), between isolates while the
 * interface is right to left (see `needsIsolate`). Only the values' own
 * members count, so "{constructor}" or "{__proto__}" stay as written.
 */
export function fillParts(template, values) {
  const text = String(template);
  if (values == null) return [text];
  const parts = [];
  let last = 0;
  for (const m of text.matchAll(/\{(\w+)\}/g)) {
    if (!own(values, m[1])) continue;
    if (m.index > last) parts.push(text.slice(last, m.index));
    const value = values[m[1]];
    const node = typeof value === 'object' && value !== null;
    const filled = node ? value : asText(value);
    if (node ? !isolatesItself(value) && needsIsolate(value.textContent ?? '') : needsIsolate(filled)) parts.push(FSI, filled, PDI);
    else parts.push(filled);
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

/** The template with each `{name}` that `values` holds replaced by its value. */
export function fillPlaceholders(template, values) {
  if (values == null) return template;
  return fillParts(template, values).map(asText).join('');
}

export function translate(key, values) {
  return fillPlaceholders(lookupText(key), values);
}

/** The key of the plural form of `key` for the count in the current language. */
export function pluralKey(key, n) {
  const category = new Intl.PluralRules(current).select(n);
  return own(tableOf(current), `${key}.${category}`) ? `${key}.${category}` : `${key}.other`;
}

export function translatePlural(key, n, values) {
  return fillPlaceholders(lookupText(pluralKey(key, n)), { ...values, n });
}

/** The items joined in the current language: kind "and", "or" or "plain". */
export function joinList(items, kind = 'and') {
  const type = kind === 'and' ? 'conjunction' : kind === 'or' ? 'disjunction' : 'unit';
  // The formatter sees the items as they are (Spanish writes "e" for "y"
  // before "Imágenes"); each item is isolated in what it gives back.
  const parts = new Intl.ListFormat(LIST_LOCALES[current], { style: 'long', type }).formatToParts(Array.from(items, asText));
  return parts.map(({ type: part, value }) => (part === 'element' && needsIsolate(value) ? FSI + value + PDI : value)).join('');
}

/** The text without its directional isolate marks: for matching what a person typed or pasted. */
export function withoutIsolates(text) {
  return String(text).replace(/[\u2066-\u2069]/g, '');
}

/** A path cut after each separator that ends a name: a leading one stays with the name after it. */
export function pathPieces(path) {
  return path.split(/(?<=[^\\/][\\/])/);
}

// A year and month, or a whole date, as a dated folder is named ("2026-12",
// "2024-01-01"): engines may break a line after its hyphen.
const DATE_FORM = '(?<![0-9])[0-9]{4}-[0-9]{2}(?:-[0-9]{2})?(?![0-9])';
const DATES = new RegExp(DATE_FORM, 'g');

/**
 * The text as nodes, each year-month or date in it a span of its own that is
 * drawn on one line (class "date", theme.css). The text itself, and so what
 * is copied, stays as it is: no character is put in place of the hyphen.
 */
export function unbrokenDates(text) {
  const nodes = [];
  let last = 0;
  for (const m of text.matchAll(DATES)) {
    if (m.index > last) nodes.push(document.createTextNode(text.slice(last, m.index)));
    const date = document.createElement('span');
    date.className = 'date';
    date.textContent = m[0];
    nodes.push(date);
    last = m.index + m[0].length;
  }
  if (last < text.length) nodes.push(document.createTextNode(text.slice(last)));
  return nodes;
}

// A name's last letter, or the date it ends in, with the separator after it.
const NAME_END = new RegExp(`^(.*?)((?:${DATE_FORM}|.)[\\\\/])$`, 'su');

/**
 * A path kept left to right as one unit, wrapping only after a separator: a
 * <span dir="ltr"> (an isolate, theme.css) of one piece per folder name, each
 * ending in its separator. A piece is drawn whole (theme.css), so a line
 * breaks between pieces and inside a name only when the name alone is wider
 * than the line, and then never right before the separator nor inside a date.
 */
export function pathElement(path) {
  const element = document.createElement('span');
  element.className = 'path-text';
  element.dir = 'ltr';
  for (const piece of pathPieces(withoutIsolates(path))) {
    const span = document.createElement('span');
    // A name wider than the line breaks inside, but never just before its
    // separator: the last letter (or date) and the separator are one unit (theme.css).
    const end = NAME_END.exec(piece);
    if (end === null) {
      span.append(...unbrokenDates(piece));
    } else {
      const separator = document.createElement('span');
      separator.className = 'path-sep';
      separator.textContent = end[2];
      span.append(...unbrokenDates(end[1]), separator);
    }
    element.append(span);
  }
  return element;
}

const isPath = (text) => /[\\/]/.test(text) && !ISOLATE_MARKS.test(text);

// The punctuation that closes what comes before it (a comma, a full stop, a
// closing bracket or quote…), with the no-break space French sets before some
// of it; an opening ¿ or ¡ starts what follows.
const ATTACHED_PUNCTUATION = /^[\u00a0\u202f]?(?:(?![¿¡])[\p{Po}\p{Pe}\p{Pf}\p{Pd}])+/u;

/**
 * Keeps the punctuation written right after a path on the line of the path's
 * last piece, below `parent`. Both engines may break a line after any box a
 * line holds, whatever the white-space around it, so with its pieces drawn as
 * boxes (theme.css) a comma could start the next line. The last piece of such
 * a path is drawn as text instead (class "path-end"), and no line breaks
 * between a letter and the comma after it. Only a class is added: the text,
 * and so what is copied, stays as it was.
 */
function keepPunctuationWithPaths(parent) {
  for (const node of parent.childNodes) {
    if (node.nodeType !== 1) continue;
    keepPunctuationWithPaths(node);
    const next = node.nextSibling;
    if (!node.classList.contains('path-text') || next === null || next.nodeType !== 3) continue;
    if (ATTACHED_PUNCTUATION.test(next.data)) node.lastElementChild?.classList.add('path-end');
  }
}

/**
 * The parts (texts and nodes, as `fillParts` gives them) as nodes for the
 * page, each isolate of the texts an element: a first-strong one a <bdi>, a
 * left-to-right one a <span dir="ltr"> (a path among them drawn by
 * `pathElement`, a date in it kept on one line by `unbrokenDates`), a
 * right-to-left one a <span dir="rtl">. The marks
 * themselves are left out, so what is copied from the page is the plain text;
 * an unmatched closing mark is dropped. A path keeps the punctuation that
 * follows it on its line (`keepPunctuationWithPaths`).
 */
export function isolatedNodes(...parts) {
  const top = [];
  const open = []; // [element, kind, texts] of the isolates not yet closed
  const add = (node) => (open.length > 0 ? open[open.length - 1][0].append(node) : top.push(node));
  for (const part of parts) {
    if (typeof part === 'object' && part !== null) {
      add(part);
      continue;
    }
    for (const piece of asText(part).split(/([\u2066-\u2069])/)) {
      if (piece === LRI || piece === RLI || piece === FSI) {
        const element = document.createElement(piece === FSI ? 'bdi' : 'span');
        if (piece !== FSI) element.dir = piece === LRI ? 'ltr' : 'rtl';
        open.push([element, piece, []]);
      } else if (piece === PDI) {
        const closed = open.pop();
        if (closed === undefined) continue;
        const [element, kind, texts] = closed;
        const plain = texts.join('');
        const leftToRightText = kind === LRI && element.childNodes.length === texts.length;
        if (leftToRightText && isPath(plain)) {
          add(pathElement(plain));
          continue;
        }
        if (leftToRightText) element.replaceChildren(...unbrokenDates(plain));
        add(element);
      } else if (piece !== '') {
        if (open.length > 0) open[open.length - 1][2].push(piece);
        add(document.createTextNode(piece));
      }
    }
  }
  // An isolate left open by the text runs to its end, as it would in plain text.
  while (open.length > 0) {
    const [element] = open.pop();
    add(element);
  }
  const nodes = document.createDocumentFragment();
  nodes.append(...top);
  keepPunctuationWithPaths(nodes);
  return Array.from(nodes.childNodes);
}

/** Makes the text, its isolates drawn as elements, the element's whole content. */
export function showText(element, text) {
  const plain = asText(text);
  if (ISOLATE_MARKS.test(plain)) element.replaceChildren(...isolatedNodes(plain));
  else element.textContent = plain;
  return element;
}

/** A shipped recipe's stored English name in the current language; other names unchanged. */
export function localRecipeName(name) {
  const key = RECIPE_KEYS.get(name);
  if (key !== undefined) return translate(key);
  const base = 'recipe.sort_my_folder.name';
  const english = tableOf('en')[base];
  if (typeof name === 'string' && english !== undefined && name.startsWith(`${english} `)) {
    const digits = name.slice(english.length + 1);
    if (/^[0-9]+$/.test(digits)) return `${translate(base)} ${digits}`;
  }
  return name;
}

const TRANSLATED_ATTRIBUTES = ['title', 'aria-label', 'placeholder'];

/** Translates every marked element inside the root (the whole document by default). */
export function applyTranslations(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) showText(el, translate(el.getAttribute('data-i18n')));
  for (const name of TRANSLATED_ATTRIBUTES) {
    for (const el of root.querySelectorAll(`[data-i18n-${name}]`)) {
      el.setAttribute(name, translate(el.getAttribute(`data-i18n-${name}`)));
    }
  }
}

// -- text size and theme --------------------------------------------------------

export function isZoom(value) {
  return typeof value === 'number' && ZOOM_STEPS.includes(value);
}

/** The root's "zoom" style for a text size: empty for 100 and for anything that is not a step. */
export function zoomStyle(percent) {
  return isZoom(percent) && percent !== 100 ? `${percent}%` : '';
}

export function applyZoom(percent) {
  const style = document.documentElement.style;
  const zoom = zoomStyle(percent);
  if (zoom) style.setProperty('zoom', zoom);
  else style.removeProperty('zoom');
}

export function isTheme(value) {
  return typeof value === 'string' && THEMES.includes(value);
}

export function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

/** "light" or "dark": what "system" stands for now; other themes unchanged. */
export function resolvedTheme(theme) {
  if (theme !== 'system') return theme;
  try {
    return globalThis.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}
