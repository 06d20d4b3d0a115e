// The Logbook's data without the page: the state of an entry, the filter, the
// week's counts, the grouping by pass and the CSV text. Nothing here touches
// the document, so node's test runner imports it as it is.
//
// Days are local days: a filter day starts at local midnight and ends where
// the next local day starts, which is not always 24 hours later (a day on
// which the clocks change has 23 or 25 of them).

import { withoutIsolates } from './theme.js';
import { trimSpace } from './rules-text.js';

/** At most this many entries are drawn; the filter and the export see them all. */
export const ROW_LIMIT = 300;
/** "This week": the seven days of seconds before the moment of drawing. */
export const WEEK_SECONDS = 604800;
/** The state selector's values, in its order. */
export const STATE_CHOICES = Object.freeze(['all', 'moved', 'put_back', 'staging']);

/** "gone", "put_back", "staging" or "moved" (a rename counts as moved). */
export function entryState(entry) {
  if (entry.purged) return 'gone';
  if (entry.undone) return 'put_back';
  if (entry.kind === 'staged') return 'staging';
  return 'moved';
}

/** The folder (before the last slash or backslash) and the name (after it). */
export function pathParts(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (cut < 0) return { folder: '', name: text };
  return { folder: text.slice(0, cut), name: text.slice(cut + 1) };
}

// -- local days -----------------------------------------------------------------

const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

// Whole seconds of the first moment of the local day `offset` days after the
// date. Built field by field, because `new Date(y, …)` reads years below 100
// as 19xx; where local midnight does not exist (clocks sprang forward at it),
// the date's first moment is the first existing time after it.
function localDayStart(dayText, offset) {
  const m = DAY_TEXT.exec(dayText);
  if (!m) return null;
  const date = new Date(2000, 0, 1);
  date.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + offset);
  date.setHours(0, 0, 0, 0);
  return Math.floor(date.getTime() / 1000);
}

/** Unix seconds of local midnight of a "YYYY-MM-DD" date; null for another text. */
export function dayStart(dayText) {
  return localDayStart(dayText, 0);
}

/** Unix seconds of the start of the local day after the date; null for another text. */
export function nextDayStart(dayText) {
  return localDayStart(dayText, 1);
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

/** The local date of Unix seconds as "YYYY-MM-DD". */
export function localDate(seconds) {
  const d = new Date(seconds * 1000);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local time of Unix seconds as "HH:MM:SS" (00 to 23 hours). */
export function localTime(seconds) {
  const d = new Date(seconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// -- the filter -----------------------------------------------------------------

export function defaultFilter() {
  return { query: '', rule: '', since: '', until: '', state: 'all' };
}

export function filterActive(filter) {
  return trimSpace(filter.query) !== '' || filter.rule !== '' || filter.since !== '' || filter.until !== '' || filter.state !== 'all';
}

// The lower-cased text a search looks in, made once per entry object: a
// keystroke in a logbook of 20,000 entries then only runs `includes`.
const searchTexts = new WeakMap();

/** The lower-cased text that a search of the entry looks in. */
export function searchText(entry) {
  let text = searchTexts.get(entry);
  if (text === undefined) {
    const from = pathParts(entry.from);
    const to = pathParts(entry.to);
    text = [from.name, to.name, from.folder, to.folder].join('\n').toLowerCase();
    searchTexts.set(entry, text);
  }
  return text;
}

/** The filter's test of one entry, with its days and query worked out once. */
export function entryTest(filter) {
  const rule = filter.rule;
  const state = filter.state;
  const since = filter.since ? dayStart(filter.since) : null;
  const until = filter.until ? nextDayStart(filter.until) : null;
  // A query pasted from a tooltip or a menu may carry isolate marks; the entries hold none.
  const query = trimSpace(withoutIsolates(filter.query)).toLowerCase();
  return (entry) => {
    if (rule && entry.rule !== rule) return false;
    if (state !== 'all' && entryState(entry) !== state) return false;
    if (since !== null && entry.ts < since) return false;
    if (until !== null && entry.ts >= until) return false;
    return query === '' || searchText(entry).includes(query);
  };
}

/** The entries that pass the filter, in their order. */
export function filterEntries(entries, filter) {
  return entries.filter(entryTest(filter));
}

/** The filter that a count of the week line stands for. */
export function weekFilter(state, nowSeconds) {
  const filter = defaultFilter();
  filter.state = state;
  if (state !== 'staging') filter.since = localDate(nowSeconds - WEEK_SECONDS);
  return filter;
}

/** Moves and put-backs of the last seven days, and everything in Staging now. */
export function weekCounts(entries, nowSeconds) {
  const from = nowSeconds - WEEK_SECONDS;
  const counts = { moved: 0, putBack: 0, staging: 0 };
  for (const entry of entries) {
    const state = entryState(entry);
    if (state === 'staging') counts.staging += 1;
    else if (entry.ts >= from) {
      if (state === 'moved') counts.moved += 1;
      else if (state === 'put_back') counts.putBack += 1;
    }
  }
  return counts;
}

/** The distinct rule names of the entries. */
export function ruleNames(entries) {
  return Array.from(new Set(entries.map((entry) => entry.rule)));
}

/**
 * Consecutive entries of one pass of one rule (the same `run`, or the same
 * `id` when `run` is empty) as groups: { rule, ts, entries }, each taking its
 * rule and time from its first entry.
 */
export function groupRuns(entries) {
  const groups = [];
  let key = null;
  for (const entry of entries) {
    const own = entry.run || entry.id;
    if (groups.length === 0 || own !== key) {
      groups.push({ rule: entry.rule, ts: entry.ts, entries: [] });
      key = own;
    }
    groups[groups.length - 1].entries.push(entry);
  }
  return groups;
}

// -- CSV ------------------------------------------------------------------------

export const CSV_HEADER = Object.freeze(['date', 'time', 'file', 'from', 'to', 'recipe', 'state']);

/** The key of the text that names each state in the CSV. */
export const STATE_TEXT_KEYS = Object.freeze({
  gone: 'activity.deleted',
  put_back: 'logbook.state.put_back',
  staging: 'logbook.state.staging',
  moved: 'logbook.state.moved',
});

// A spreadsheet runs a cell that begins with one of these as a formula (a tab
// or a carriage return in front of one is skipped by some of them).
const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

/**
 * One cell as a spreadsheet must read it: a cell that would start a formula
 * gets an apostrophe in front (the spreadsheets' own "this is text" mark) and
 * is quoted; a cell with a comma, a quote or a line break is quoted with its
 * quotes doubled.
 */
export function csvCell(value) {
  const text = String(value ?? '');
  if (FORMULA_START.test(text)) return `"'${text.replaceAll('"', '""')}"`;
  if (NEEDS_QUOTES.test(text)) return `"${text.replaceAll('"', '""')}"`;
  return text;
}

// Spreadsheets read a CSV file without this mark in the system's legacy
// encoding, which turns every non-ASCII name into other letters; with it they
// read UTF-8. The back end writes the text byte for byte, so the mark is ours.
const BYTE_ORDER_MARK = '\uFEFF';

/**
 * The CSV text of the entries, in their order: a byte-order mark, the English
 * header and one row per entry (local date and time, file name, from, to, the
 * recipe's name and the state's text), each row ended by CR LF.
 */
export function logbookCsv(entries, recipeName, stateText) {
  const rows = [CSV_HEADER.join(',')];
  for (const entry of entries) {
    const cells = [
      localDate(entry.ts),
      localTime(entry.ts),
      pathParts(entry.from).name,
      entry.from,
      entry.to,
      recipeName(entry.rule),
      stateText(entryState(entry)),
    ];
    rows.push(cells.map(csvCell).join(','));
  }
  return `${BYTE_ORDER_MARK}${rows.join('\r\n')}\r\n`;
}
