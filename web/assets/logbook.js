// The Logbook tab: every logged action grouped by pass, with undo, redo and
// show; the files the user put back; this week's counts; the filter; and the
// export of the filtered entries as a CSV file that this page composes.
//
// A logbook can hold 20,000 entries. A keystroke in the search only filters
// (each entry's search text is made once) and draws at most the newest 300
// rows, those in sight first; redraws asked for within one frame are drawn
// once, and rows out of sight are neither laid out nor painted.

import { callCommand, currentLanguage, formatLocale, localRecipeName, lookupText, pathElement, showText, translate, translatePlural } from './theme.js';
import { defineTab, fillInto, make, makeButton as button, refreshStagingCount, setStatus, withBusy } from './frame.js';
import {
  ROW_LIMIT,
  STATE_CHOICES,
  STATE_TEXT_KEYS,
  defaultFilter,
  entryTest,
  filterActive,
  groupRuns,
  logbookCsv,
  pathParts,
  ruleNames,
  searchText,
  weekCounts,
  weekFilter,
} from './logbook-data.js';
import { keepPlace, keepSight, listDrawings, placeHeld, placesDrawn, pressEnded } from './place.js';
import { isolateName, isolatePath } from './rules-text.js';

/** The filter lives as long as the page. */
let filter = defaultFilter();
/** The entries of the last drawing, newest first. */
let entries = [];
/** The controls and areas of the drawn tab; null while it shows no entries. */
let view = null;
/** Each drawing takes a number; only the latest one fills the panel. */
let drawing = 0;
const drawings = listDrawings();

const nowSeconds = () => Date.now() / 1000;

// Formatting a date through a new formatter each time costs more than the
// rest of a row; one formatter per language serves all rows.
let timeFormat = null;
let timeFormatLanguage = null;
function localDateTime(seconds) {
  if (timeFormatLanguage !== currentLanguage()) {
    timeFormatLanguage = currentLanguage();
    timeFormat = new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium', timeStyle: 'short' });
  }
  return timeFormat.format(seconds * 1000);
}

const stateText = (state) => translate(STATE_TEXT_KEYS[state]);

// -- drawing the tab ------------------------------------------------------------

/**
 * Fetches the logbook and the pinned files and draws the tab: afresh
 * (`focusSearch` puts the focus into the search), or in place (`inPlace`),
 * for news from a pass the page did not start, keeping the search, the
 * filters and the user's place (`keepSight`).
 */
export function drawLogbook(panel, { focusSearch = false, inPlace = false } = {}) {
  return inPlace ? drawings.inPlace(() => fetchAndDraw(panel, { inPlace })) : drawings.fresh(() => fetchAndDraw(panel, { focusSearch }));
}

// The kinds of control the rows and the pinned files draw: the focus goes back to its kind.
const CONTROLS = ['.undo', '.redo', '.reveal', '.release'];

async function fetchAndDraw(panel, { focusSearch = false, inPlace = false }) {
  const mine = ++drawing;
  // The week line's count of files in Staging is taken from the logbook; the
  // badge counts the Staging list itself, fetched afresh with each drawing.
  // A count that cannot be fetched stays as it was until the next one.
  refreshStagingCount().catch(() => {});
  const [log, pinned] = await Promise.all([callCommand('get_undo_log'), callCommand('get_pinned')]);
  await pressEnded();
  if (mine !== drawing) return;
  const body = panel.querySelector('.panel-body');
  const redraw = () => drawLogbook(panel);
  const shows = { language: currentLanguage(), log, pinned, week: weekCounts(log, nowSeconds()) };
  if (!inPlace) {
    drawings.drawn(shows);
    drawAll(body, log, pinned, redraw);
    if (focusSearch) view?.search.focus();
    prepareSearch(log, mine);
    return;
  }
  // An action on a row or a pinned file under way draws the tab itself once it is done.
  if (drawings.showing(shows) || body.querySelector('[data-place] [aria-busy="true"]')) return;
  drawings.drawn(shows);
  // The search and the filters, and the focus and the text in them, stay as they are: only what shows the logbook is drawn again.
  const draw = view && log.length > 0 ? () => drawNews(body, log, pinned, redraw) : () => drawAll(body, log, pinned, redraw);
  const kept = keepSight(panel, CONTROLS, ['#tab-activity .search', '.tab[data-tab="activity"]'], draw);
  prepareSearch(log, mine);
  await kept;
}

function drawAll(body, log, pinned, redraw) {
  entries = log;
  if (view) notePassSizes(view.table);
  const parts = [];
  if (pinned.length > 0) parts.push(pinnedSection(pinned, redraw));
  if (entries.length === 0) {
    view = null;
    parts.push(make('p', 'empty', translate('activity.empty')));
    body.replaceChildren(...parts);
    return;
  }
  view = buildView(redraw);
  parts.push(view.week, make('p', 'hint', translate('logbook.any_time')), view.tools, view.count, view.table, view.exportRow);
  body.replaceChildren(...parts);
  setControls();
  drawRows();
  placesDrawn();
}

/** Draws the pinned files, the recipe choices and the rows again around the search and the filters as they are. */
function drawNews(body, log, pinned, redraw) {
  entries = log;
  body.querySelector(':scope > .pinned')?.remove();
  if (pinned.length > 0) body.prepend(pinnedSection(pinned, redraw));
  setControls();
  drawRows();
  placesDrawn();
}

// The first keystroke would otherwise make every entry's search text; make
// them after the first paint instead, a slice at a time, so typing that
// starts meanwhile waits for one slice at most.
const SEARCH_SLICE = 2000;
function prepareSearch(log, mine, from = 0) {
  setTimeout(() => {
    if (mine !== drawing) return;
    const to = Math.min(from + SEARCH_SLICE, log.length);
    for (let i = from; i < to; i += 1) searchText(log[i]);
    if (to < log.length) prepareSearch(log, mine, to);
  }, 0);
}

function pinnedSection(pinned, redraw) {
  const section = make('section', 'pinned');
  const list = make('ul', 'pinned-list');
  for (const item of pinned) {
    const line = make('li');
    line.dataset.place = `pinned:${item.path}`;
    const label = make('span', item.exists ? 'pinned-label' : 'pinned-label dim', item.label);
    label.dir = 'auto';
    line.append(label);
    if (!item.exists) line.append(' ', make('span', 'dim', translate('activity.pinned.gone')));
    const release = button(translate('activity.pinned.release'), 'small release');
    // Released, a file leaves the list: the focus goes on to the next one's button, else to the search.
    release.addEventListener('click', () =>
      keepPlace(
        release,
        async () => {
          await withBusy(release, null, () => callCommand('unpin', { path: item.path }));
          setStatus(translate('activity.released'));
          await redraw();
        },
        { want: ['.release'], next: ['.release'], last: ['#tab-activity .search', '.tab[data-tab="activity"]'] },
      ),
    );
    line.append(release);
    list.append(line);
  }
  section.append(make('h3', '', translate('activity.pinned.title')), make('p', 'hint', translate('activity.pinned.hint')), list);
  return section;
}

function labelled(text, control) {
  const label = make('label', 'field');
  label.append(make('span', 'field-name', text), control);
  return label;
}

function buildView(redraw) {
  const search = make('input', 'search');
  search.type = 'search';
  search.placeholder = translate('logbook.search');
  search.setAttribute('aria-label', translate('logbook.search'));
  search.addEventListener('input', () => {
    filter.query = search.value;
    scheduleRows();
  });

  const rule = make('select', 'rule');
  rule.setAttribute('aria-label', translate('activity.col.recipe'));
  rule.addEventListener('change', () => {
    filter.rule = rule.value;
    drawRows();
  });

  const since = make('input', 'since');
  since.type = 'date';
  since.addEventListener('change', () => {
    filter.since = since.value;
    drawRows();
  });
  const until = make('input', 'until');
  until.type = 'date';
  until.addEventListener('change', () => {
    filter.until = until.value;
    drawRows();
  });

  const state = make('select', 'state');
  state.setAttribute('aria-label', translate('logbook.state'));
  for (const value of STATE_CHOICES) state.append(new Option(translate(`logbook.state.${value}`), value));
  state.addEventListener('change', () => {
    filter.state = state.value;
    drawRows();
  });

  const clear = button(translate('logbook.clear'), 'small clear');
  clear.addEventListener('click', () => {
    filter = defaultFilter();
    setControls();
    drawRows();
  });

  const tools = make('div', 'log-tools');
  tools.append(search, rule, labelled(translate('logbook.since'), since), labelled(translate('logbook.until'), until), state, clear);

  const exportButton = button(translate('logbook.export'), 'export');
  exportButton.addEventListener('click', async () => {
    await withBusy(exportButton, translate('busy.saving'), exportCsv);
    // The filter may have changed while the dialog was open.
    exportButton.disabled = !entries.some(entryTest(filter));
  });
  const exportRow = make('div', 'export-row');
  exportRow.append(exportButton, make('span', 'hint', translate('logbook.export_hint')));

  const table = make('div', 'log-area');
  table.addEventListener('click', (event) => onRowButton(event, redraw));

  return { week: make('p', 'week'), tools, search, rule, since, until, state, clear, count: make('p', 'count'), table, exportButton, exportRow };
}

/** Sets the controls from the filter; the recipe list is made from the entries. */
function setControls() {
  const collator = new Intl.Collator(currentLanguage());
  const names = ruleNames(entries);
  // A rule chosen earlier stays selectable though no entry has it any more.
  if (filter.rule && !names.includes(filter.rule)) names.push(filter.rule);
  const options = names.map((name) => [name, localRecipeName(name)]).sort((a, b) => collator.compare(a[1], b[1]));
  view.rule.replaceChildren(new Option(translate('logbook.all_recipes'), ''), ...options.map(([value, label]) => new Option(label, value)));
  view.search.value = filter.query;
  view.rule.value = filter.rule;
  view.since.value = filter.since;
  view.until.value = filter.until;
  view.state.value = filter.state;
}

// Keystrokes faster than the screen's frames draw once per frame.
let rowsPending = false;
function scheduleRows() {
  if (rowsPending) return;
  rowsPending = true;
  requestAnimationFrame(() => {
    rowsPending = false;
    if (view) drawRows();
  });
}

function weekButton(state, count) {
  const b = button(String(count), 'link week-count');
  b.dataset.state = state;
  b.addEventListener('click', () => {
    filter = weekFilter(state, nowSeconds());
    setControls();
    drawRows();
  });
  return b;
}

/** Draws the week line, the count line and the rows for the filter as it is now. */
export function drawRows() {
  if (!view) return;
  // A week count drawn anew, or the clear button hidden, hands the focus on.
  const focused = document.activeElement;
  const weekFocus = view.week.contains(focused) ? focused.dataset.state : null;
  const clearFocus = focused === view.clear;
  const counts = weekCounts(entries, nowSeconds());
  fillInto(view.week, lookupText('logbook.week'), {
    moved: weekButton('moved', counts.moved),
    put_back: weekButton('put_back', counts.putBack),
    staging: weekButton('staging', counts.staging),
  });

  const passing = entries.filter(entryTest(filter));
  const active = filterActive(filter);
  view.clear.hidden = !active;
  if (weekFocus) view.week.querySelector(`[data-state="${weekFocus}"]`)?.focus();
  else if (clearFocus && !active) view.search.focus();
  if (!view.exportButton.classList.contains('working')) view.exportButton.disabled = passing.length === 0;
  if (active) showText(view.count, translatePlural('logbook.count.filtered', passing.length, { total: entries.length }));
  else if (passing.length > ROW_LIMIT) showText(view.count, translate('logbook.count.newest', { drawn: ROW_LIMIT, total: passing.length }));
  else view.count.textContent = '';

  if (passing.length === 0) {
    view.table.replaceChildren(make('p', 'none', translate('logbook.none')));
    return;
  }
  drawTable(passing.slice(0, ROW_LIMIT));
}

// The rows in sight come first: the passes holding the first FIRST_ROWS
// entries are drawn at once, the rest a piece at a time after the screen has
// shown them. A newer drawing stops the pieces of an older one.
const FIRST_ROWS = 40;
const PIECE_ROWS = 100;
let tableDrawing = 0;

// The height each pass last took on the page, by its first entry. A pass
// drawn anew takes it until it is laid out again, so the rows stand where
// they stood: a new pass out of sight would otherwise take a guessed height
// and move every row below it.
let passSizes = new Map();

function notePassSizes(table) {
  const runs = table.querySelectorAll('.log-run');
  if (runs.length > 0) passSizes = new Map(Array.from(runs, (run) => [run.dataset.first, run.offsetHeight]));
}

function drawTable(shown) {
  const mine = ++tableDrawing;
  notePassSizes(view.table);
  const groups = groupRuns(shown);
  const table = rowsTable();
  let next = 0;
  const addPiece = (rows) => {
    for (let added = 0; next < groups.length && added < rows; next += 1) {
      table.append(runGroup(groups[next]));
      added += groups[next].entries.length;
    }
  };
  // A row whose place an action keeps is drawn at once, however far down it is.
  const held = groups.findLastIndex((group) => group.entries.some((entry) => placeHeld(entryKey(entry))));
  addPiece(FIRST_ROWS);
  while (next <= held) addPiece(PIECE_ROWS);
  view.table.replaceChildren(table);
  const more = () => {
    if (mine !== tableDrawing || next >= groups.length) return;
    addPiece(PIECE_ROWS);
    setTimeout(more, 0);
  };
  setTimeout(more, 0);
}

// A table in roles: each pass is a group of rows that the engine lays out
// and paints only while it is on screen (content-visibility in tabs.css).
function cell(className, text, role = 'cell') {
  const c = make('div', className, text);
  c.setAttribute('role', role);
  return c;
}

function tableRow(className, cells) {
  const row = make('div', `log-row ${className}`);
  row.setAttribute('role', 'row');
  row.append(...cells);
  return row;
}

function rowsTable() {
  const table = make('div', 'log');
  table.setAttribute('role', 'table');
  table.setAttribute('aria-label', translate('tabs.activity'));
  const head = make('div', 'log-head');
  head.setAttribute('role', 'rowgroup');
  const titles = ['activity.col.when', 'activity.col.recipe', 'activity.col.what', 'activity.col.file'].map((key) => cell('', translate(key), 'columnheader'));
  head.append(tableRow('heads', [...titles, cell('', '')]));
  table.append(head);
  return table;
}

function runGroup(group) {
  const run = make('div', 'log-run');
  run.setAttribute('role', 'rowgroup');
  run.dataset.first = group.entries[0].id;
  const size = passSizes.get(run.dataset.first);
  if (size) run.style.containIntrinsicSize = `auto ${size}px`;
  const title = translatePlural('activity.run.head', group.entries.length, { recipe: localRecipeName(group.rule), when: localDateTime(group.ts) });
  const heading = cell('run-head');
  heading.append(make('b', '', title), ' ', make('span', 'dim', translate('activity.run.stay_put')));
  run.append(tableRow('run', [heading]));
  for (const entry of group.entries) run.append(entryRow(entry));
  return run;
}

/** The folder's path, one left-to-right unit that breaks only after a separator (`pathElement`). */
function folderPath(text) {
  const path = pathElement(text);
  path.classList.add('folders');
  return path;
}

const entryKey = (entry) => `entry:${entry.id}`;

const KIND_KEYS = { staged: 'activity.kind.staged', moved: 'activity.kind.moved', renamed: 'activity.kind.renamed' };

// Which entry each row's buttons act on.
const rowEntries = new WeakMap();

function entryRow(entry) {
  const from = pathParts(entry.from);
  const to = pathParts(entry.to);

  const what = cell('what', KIND_KEYS[entry.kind] ? translate(KIND_KEYS[entry.kind]) : entry.kind);
  if (entry.undone && !entry.purged) what.append(' ', make('span', 'dim', translate('activity.note.put_back')));
  else if (entry.redone && !entry.undone && !entry.purged) what.append(' ', make('span', 'dim', translate('activity.note.refiled')));

  const file = cell('file');
  file.title = translate('activity.path', { from: isolatePath(entry.from), to: isolatePath(entry.to) });
  const name = make('b', 'name', from.name);
  name.dir = 'auto';
  file.append(name);
  const folders = { from: folderPath(from.folder), to: folderPath(to.folder) };
  file.append(fillInto(make('div', 'small dim from-to'), lookupText('logbook.from_to'), folders));
  if (entry.why) file.append(fillInto(make('div', 'small why'), lookupText('logbook.why'), { word: isolateName(entry.why) }));

  const actions = cell('actions');
  const here = entry.purged ? null : entry.undone ? entry.from : entry.to;
  if (here !== null) {
    const reveal = button(translate('logbook.reveal'), 'small reveal');
    reveal.title = here;
    reveal.dataset.act = 'reveal';
    reveal.dataset.path = here;
    actions.append(reveal);
  }
  if (entry.purged) actions.append(make('span', 'dim', translate('activity.deleted')));
  else {
    const act = entry.undone ? 'redo' : 'undo';
    const b = button(translate(`activity.${act}`), `small ${act}`);
    b.dataset.act = act;
    actions.append(b);
  }

  const row = tableRow('entry', [cell('when', localDateTime(entry.ts)), cell('recipe', localRecipeName(entry.rule)), what, file, actions]);
  row.dataset.place = entryKey(entry);
  rowEntries.set(row, entry);
  return row;
}

async function onRowButton(event, redraw) {
  const b = event.target.closest('button[data-act]');
  if (!b) return;
  const entry = rowEntries.get(b.closest('.log-row'));
  if (!entry) return;
  const act = b.dataset.act;
  if (act === 'reveal') {
    const path = b.dataset.path;
    try {
      await callCommand('reveal_entry', { path });
      setStatus(translate('logbook.revealed', { where: isolatePath(path) }));
    } catch (error) {
      setStatus(translate('logbook.reveal_failed', { error: String(error) }), 'warn');
    }
    return;
  }
  const command = act === 'undo' ? 'undo_action' : 'redo_action';
  // The row stays where it is, the focus moving to the button that reverses what was done.
  const opposite = act === 'undo' ? 'redo' : 'undo';
  await keepPlace(
    b,
    async () => {
      await withBusy(b, null, async () => {
        try {
          const where = await callCommand(command, { id: entry.id });
          setStatus(translate(act === 'undo' ? 'activity.undone' : 'activity.redone', { where: isolatePath(where) }));
        } catch (error) {
          setStatus(translate(act === 'undo' ? 'activity.undo_failed' : 'activity.redo_failed', { error: String(error) }), 'warn');
        }
      });
      await redraw();
    },
    { want: [`[data-act="${opposite}"]`, 'button[data-act]'], next: ['button[data-act="undo"], button[data-act="redo"]'], last: ['#tab-activity .search'] },
  );
}

// -- export ---------------------------------------------------------------------

async function exportCsv() {
  const chosen = entries.filter(entryTest(filter));
  if (chosen.length === 0) return;
  const csv = logbookCsv(chosen, localRecipeName, stateText);
  let where;
  try {
    where = await callCommand('export_logbook', { title: translate('logbook.export'), csv });
  } catch (error) {
    setStatus(translate('logbook.export_failed', { error: String(error) }), 'warn');
    return;
  }
  if (where == null) return;
  setStatus(translatePlural('logbook.exported', chosen.length, { where: isolatePath(where) }));
}

defineTab('activity', (panel, options) => {
  // The tray's find item starts a new search.
  if (options.find) filter = defaultFilter();
  return drawLogbook(panel, { focusSearch: Boolean(options.find), inPlace: Boolean(options.inPlace) });
});

// -- the view a page built again shows --------------------------------------------

/** The search and the filters, as the page hands them to the page built when its window comes back. */
export function logbookView() {
  return { filter: { ...filter } };
}

/** Takes the search and the filters back; the next drawing applies them to the entries it fetches. */
export function restoreLogbookView(view) {
  const kept = view?.filter;
  if (!kept || typeof kept !== 'object') return;
  const next = defaultFilter();
  for (const key of Object.keys(next)) if (typeof kept[key] === 'string') next[key] = kept[key];
  if (!STATE_CHOICES.includes(next.state)) next.state = 'all';
  filter = next;
}
