// Rules as the Recipes tab shows and edits them: the one-sentence description
// of a rule, folder texts in their short form, and the editor's state with its
// two conversions. Pure functions over the rule's JSON form and the shared
// module's tables; nothing here touches the document, so node's test runner
// imports it as it is.
//
// The page holds no rule logic: `isConfigured` only mirrors the back end's
// test so that a card can disable its switch before the back end refuses.

import { fillPlaceholders, isolatePath, joinList, lookupText, translate, translatePlural } from './theme.js';

// The isolates live with the other direction marks; the tabs take them from here too.
export { isolateName, isolatePath } from './theme.js';

/** The categories in the order of every list and table. */
export const CATEGORIES = Object.freeze(['Images', 'Documents', 'Archives', 'Installers', 'Audio', 'Video', 'Other']);

/** Folder placeholders with the keys of their place names, in replacement order. */
export const PLACES = Object.freeze([
  ['{downloads}', 'place.downloads'],
  ['{documents}', 'place.documents'],
  ['{pictures}', 'place.pictures'],
  ['{desktop}', 'place.desktop'],
  ['{home}', 'place.home'],
  ['{watch}', 'place.watch'],
]);

/** The four standard folders the editor offers, in its order. */
export const STANDARD_FOLDERS = Object.freeze(['{downloads}', '{desktop}', '{documents}', '{pictures}']);

export const MATCH_MODES = Object.freeze(['contains', 'starts', 'ends', 'exact']);

// Until the facts say otherwise a folder is shown with backslashes.
let separator = '\\';

/** Takes the platform's separator from the facts; only "/" and "\" are accepted. Returns the one in force. */
export function setSeparator(sep) {
  if (sep === '/' || sep === '\\') separator = sep;
  return separator;
}

export function pathSeparator() {
  return separator;
}

// Blank as the back end counts it: nothing left once white space (the Unicode
// property, which differs from String.prototype.trim) is cut from both ends.
const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

export function trimSpace(text) {
  return String(text).replace(EDGE_SPACE, '');
}

const isBlank = (text) => trimSpace(text) === '';

const listOf = (value) => (Array.isArray(value) ? value : []);

/** Whether the rule can run: a watch that is not blank and, for a move, a destination that is not blank. */
export function isConfigured(rule) {
  if (!listOf(rule?.watches).some((w) => typeof w === 'string' && !isBlank(w))) return false;
  const action = rule.action ?? {};
  if (action.kind === 'move_to') return typeof action.dest === 'string' && !isBlank(action.dest);
  return true;
}

/** The key of the safety note under a rule: part-finished downloads are named only when the rule leaves them alone. */
export function safetyNote(rule) {
  return rule?.include_junk ? 'safety.note' : 'safety.note_downloads';
}

/** The text after the last slash or backslash, or the whole text when that is empty. */
export function lastComponent(path) {
  const s = String(path);
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  const last = s.slice(cut + 1);
  return last === '' ? s : last;
}

/** The path without its last component (for a file: its folder). */
export function parentOf(path) {
  const s = String(path);
  const cut = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return cut < 0 ? '' : s.slice(0, cut);
}

/** A stored folder text for people: place names for placeholders, a deep path as its last two components. */
export function displayFolder(text, full = false) {
  let out = String(text);
  const names = PLACES.map(([placeholder, key]) => {
    const name = translate(key);
    // split/join: a place name is inserted as it is, whatever characters it holds.
    out = out.split(placeholder).join(name);
    return name;
  });
  if (full || !/[\\/]/.test(out) || names.some((name) => out.startsWith(name))) return out;
  const pieces = out.split(/[\\/]+/).filter((piece) => piece !== '');
  if (pieces.length <= 2) return out;
  return ['…', ...pieces.slice(-2)].join(separator);
}

/** Whether two folder texts name the same folder, regardless of separators, a trailing one and letter case. */
export function sameFolder(a, b) {
  const norm = (p) => String(p).replace(/[\\/]+/g, '\\').replace(/\\+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

// -- the description ------------------------------------------------------------

function foldersPhrase(watches) {
  const shown = listOf(watches).filter((w) => !isBlank(w));
  if (shown.length === 0) return translate('describe.folders.none');
  return joinList(shown.map((w) => isolatePath(displayFolder(w))), 'and');
}

function subjectPhrase(conditions) {
  const categories = listOf(conditions.categories);
  if (categories.length > 0) {
    return joinList(categories.map((c) => translate(`describe.kind.${String(c).toLowerCase()}`)), 'and');
  }
  const extensions = listOf(conditions.extensions);
  if (extensions.length > 0) {
    return translate('describe.subject.extensions', { list: joinList(extensions.map((e) => `.${e}`), 'plain') });
  }
  return translate('describe.subject.files');
}

/** "containing", "ending", "starting" or "named": how a name pattern reads. */
export function patternKind(pattern) {
  const p = String(pattern);
  const first = p.startsWith('*');
  const last = p.endsWith('*');
  if (first && last && p.length >= 2) return 'containing';
  if (first) return 'ending';
  if (last) return 'starting';
  return 'named';
}

const stripStars = (pattern) => String(pattern).replace(/^\*+|\*+$/g, '');

const GROUP_TEMPLATES = { 2: 'describe.patterns.two', 3: 'describe.patterns.three', 4: 'describe.patterns.four' };

function patternsPhrase(patterns) {
  const groups = new Map();
  for (const pattern of patterns) {
    const kind = patternKind(pattern);
    if (!groups.has(kind)) groups.set(kind, []);
    groups.get(kind).push(stripStars(pattern));
  }
  const phrases = Array.from(groups, ([kind, words]) =>
    translate(`describe.pattern.${kind}`, {
      list: joinList(
        words.map((text) => translate('describe.quoted', { text })),
        'or',
      ),
    }),
  );
  if (phrases.length === 1) return phrases[0];
  const [a, b, c, d] = phrases;
  return translate(GROUP_TEMPLATES[phrases.length], { a, b, c, d });
}

const NAMED_AGES = { 1: 'describe.age.day', 7: 'describe.age.week', 14: 'describe.age.two_weeks', 30: 'describe.age.month', 90: 'describe.age.three_months' };

function agePhrase(days) {
  const key = NAMED_AGES[days];
  return key ? translate(key) : translatePlural('describe.age.days', days);
}

// -- destinations ---------------------------------------------------------------

const MONTH_PIECE = /[\\/]?\{year\}-\{month\}/g;
const YEAR_PIECE = /[\\/]?\{year\}/g;
const CATEGORY_PIECE = /[\\/]?\{category\}/g;
const TRAILING_SEPARATORS = /[\\/]+$/;

/** The destination builder of a destination text: `base`, `perType` and `group` ("none", "year" or "month"). */
export function destBuilder(dest) {
  let rest = String(dest ?? '');
  let group = 'none';
  if (rest.includes('{year}-{month}')) {
    group = 'month';
    rest = rest.replace(MONTH_PIECE, '');
  } else if (rest.includes('{year}')) {
    group = 'year';
    rest = rest.replace(YEAR_PIECE, '');
  }
  let perType = false;
  if (rest.includes('{category}')) {
    perType = true;
    rest = rest.replace(CATEGORY_PIECE, '');
  }
  return { base: rest.replace(TRAILING_SEPARATORS, ''), perType, group };
}

/**
 * The destination text of a builder. A blank base stays an empty destination:
 * its per-type and date folders alone would name folders at the root of the
 * disk, and an empty destination leaves the rule waiting to be set up instead.
 */
export function composeDest(builder) {
  const base = String(builder.base ?? '').replace(TRAILING_SEPARATORS, '');
  if (isBlank(base)) return '';
  let out = base;
  if (builder.perType) out += `${separator}{category}`;
  if (builder.group === 'year') out += `${separator}{year}`;
  else if (builder.group === 'month') out += `${separator}{year}-{month}`;
  return out;
}

function destPhrase(dest, watches, date) {
  const builder = destBuilder(dest);
  let base = builder.base;
  if (base.startsWith('{watch}')) {
    const shown = listOf(watches).filter((w) => !isBlank(w));
    const source = shown.length === 1 ? displayFolder(shown[0]) : translate('describe.dest.each_source');
    base = source + base.slice('{watch}'.length);
  }
  const year = String(date.getFullYear()).padStart(4, '0');
  const month = String(date.getMonth() + 1).padStart(2, '0');
  const values = { base: isolatePath(displayFolder(base)), year: isolatePath(year), month };
  if (builder.group === 'year') return translate(builder.perType ? 'describe.dest.per_type_year' : 'describe.dest.year', values);
  if (builder.group === 'month') return dated(builder.perType ? 'describe.dest.per_type_month' : 'describe.dest.month', values, year, month);
  return builder.perType ? translate('describe.dest.per_type', values) : values.base;
}

// The key's text with its year and month, written "{year}-{month}" as the
// folder's name is, filled as one left-to-right unit: two values isolated
// apart would leave the hyphen between them to the sentence's direction, and
// a right-to-left sentence would read the date backwards.
function dated(key, values, year, month) {
  const template = lookupText(key).split('{year}-{month}').join('{year_month}');
  return fillPlaceholders(template, { ...values, year: isolatePath(year), month, year_month: isolatePath(`${year}-${month}`) });
}

/** The sentence that says what the rule does, as of the date (default now). */
export function describeRule(rule, date = new Date()) {
  if (!isConfigured(rule)) return translate('describe.unset');
  const conditions = rule.conditions ?? {};
  const patterns = listOf(conditions.name_patterns);
  const days = conditions.older_than_days;
  const hasPatterns = patterns.length > 0;
  const hasAge = typeof days === 'number' && days > 0;
  const values = {
    subject: subjectPhrase(conditions),
    patterns: hasPatterns ? patternsPhrase(patterns) : '',
    age: hasAge ? agePhrase(days) : '',
    folders: foldersPhrase(rule.watches),
  };
  let family;
  if (rule.action.kind === 'move_to') {
    family = 'describe.move';
    values.dest = destPhrase(rule.action.dest, rule.watches, date);
  } else if (rule.action.kind === 'rename') {
    family = 'describe.rename';
    values.pattern = rule.action.pattern;
  } else {
    family = 'describe.stage';
  }
  const shape = hasPatterns && hasAge ? 'patterns_age' : hasPatterns ? 'patterns' : hasAge ? 'age' : 'plain';
  let sentence = translate(`${family}.${shape}`, values);
  const excludes = listOf(conditions.exclude_patterns);
  if (excludes.length > 0) sentence += ` ${translate('describe.exclusion', { patterns: patternsPhrase(excludes) })}`;
  return sentence;
}

// -- the editor's state ---------------------------------------------------------

/** The simple form of a list of name patterns ({mode, words}), or null when it has none. */
export function simpleMatch(patterns) {
  const list = listOf(patterns);
  if (list.length === 0) return { mode: 'contains', words: [] };
  const shapes = new Set(list.map((p) => `${p.startsWith('*')}${p.endsWith('*')}`));
  if (shapes.size > 1) return null;
  const p = list[0];
  const first = p.startsWith('*');
  const last = p.endsWith('*');
  const mode = first && last ? 'contains' : last ? 'starts' : first ? 'ends' : 'exact';
  const words = list.map(stripStars);
  if (words.some((w) => /[*?]/.test(w))) return null;
  return { mode, words };
}

// An Arabic keyboard types U+060C and an East Asian input method U+FF0C for a
// comma; each separates words as the ASCII comma does.
const WORD_SEPARATOR = /[,\u060C\uFF0C]/;

/** Splits a field's text at commas (",", "،" or "，"), each piece trimmed, empty pieces dropped. */
export function splitWords(text) {
  return String(text ?? '')
    .split(WORD_SEPARATOR)
    .map(trimSpace)
    .filter((w) => w !== '');
}

/** The patterns of a simple match. */
export function patternsOfMatch(match) {
  const words = listOf(match.words).map(trimSpace).filter((w) => w !== '');
  switch (match.mode) {
    case 'contains':
      return words.map((w) => `*${w}*`);
    case 'starts':
      return words.map((w) => `${w}*`);
    case 'ends':
      return words.map((w) => `*${w}`);
    default:
      return words;
  }
}

/** The editor's state of a rule, as the controls show it. */
export function toEditorState(rule) {
  const conditions = rule.conditions ?? {};
  const categories = listOf(conditions.categories);
  const extensions = listOf(conditions.extensions);
  const names = listOf(conditions.name_patterns);
  const excludes = listOf(conditions.exclude_patterns);
  const days = conditions.older_than_days;
  return {
    mode: rule.mode === 'manual' ? 'manual' : 'watch',
    watches: [...listOf(rule.watches)],
    allTypes: categories.length === 0 && extensions.length === 0,
    categories: [...categories],
    extensions: [...extensions],
    name: simpleMatch(names),
    rawPatterns: names.join(', '),
    exclude: simpleMatch(excludes),
    rawExcludes: excludes.join(', '),
    anyAge: days === null || days === undefined,
    days: days ?? 3,
    dest: rule.action?.kind === 'move_to' ? destBuilder(rule.action.dest) : null,
    pdfText: conditions.pdf_text === true,
    pdfWords: listOf(conditions.pdf_words).join(', '),
  };
}

// What each member of the rule becomes from the state. `fromEditorState`
// compares these for the state as edited and for the state the stored rule
// gives: an equal value means the user left that member alone, and the stored
// member goes back byte for byte. A pattern list or a destination that the
// controls show only approximately (several shapes, a comma inside a pattern,
// a destination with placeholders in its middle) is so never rewritten by an
// edit elsewhere.
const typesOf = (s) => (s.allTypes ? { categories: [], extensions: [] } : { categories: [...s.categories], extensions: [...s.extensions] });
const namesOf = (s) => (s.name ? patternsOfMatch(s.name) : splitWords(s.rawPatterns));
const excludesOf = (s) => (s.exclude ? patternsOfMatch(s.exclude) : splitWords(s.rawExcludes));
const ageOf = (s) => (s.anyAge ? null : Math.max(0, Math.trunc(Number(s.days) || 0)));
const watchesOf = (s) => s.watches.map(trimSpace).filter((w) => w !== '');
const destOf = (s) => (s.dest ? composeDest(s.dest) : null);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/** The rule to send: the stored rule with the members the editor changed written from the state. */
export function fromEditorState(rule, state) {
  const before = toEditorState(rule);
  const out = { ...rule };
  if (state.mode !== before.mode) out.mode = state.mode;
  if (!same(state.watches, before.watches)) out.watches = watchesOf(state);

  const conditions = { ...(rule.conditions ?? {}) };
  let changed = false;
  const put = (edited, stored, write) => {
    if (same(edited, stored)) return;
    write(edited);
    changed = true;
  };
  put(typesOf(state), typesOf(before), (t) => Object.assign(conditions, t));
  put(namesOf(state), namesOf(before), (p) => (conditions.name_patterns = p));
  put(excludesOf(state), excludesOf(before), (p) => (conditions.exclude_patterns = p));
  put(ageOf(state), ageOf(before), (d) => (conditions.older_than_days = d));
  put(state.pdfText === true, before.pdfText, (on) => {
    if (on) conditions.pdf_text = true;
    else delete conditions.pdf_text;
  });
  put(splitWords(state.pdfWords), splitWords(before.pdfWords), (words) => {
    if (words.length > 0) conditions.pdf_words = words;
    else delete conditions.pdf_words;
  });
  if (changed) out.conditions = conditions;

  if (rule.action?.kind === 'move_to' && state.dest && !same(destOf(state), destOf(before))) {
    out.action = { kind: 'move_to', dest: destOf(state) };
  }
  return out;
}
