// The Staging tab: the files that recipes set aside instead of deleting, each
// with a restore button, and the one permanent delete of the program, which
// takes two presses on the same selection.

import { callCommand, currentLanguage, formatLocale, showText, translate, translatePlural } from './theme.js';
import { defineTab, make, makeButton as button, setStatus, stagingCountFetch, state, withBusy } from './frame.js';
import { keepPlace, keepSight, listDrawings, placesDrawn, pressEnded } from './place.js';
import { isolatePath, lastComponent } from './rules-text.js';

const DAY_SECONDS = 86400;

let drawing = 0;
const drawings = listDrawings();
/** The selection of the drawing on the page. */
let shownSelection = new Set();
/** What the next drawing selects of the files it fetches: nothing, but once after the page was built again. */
let selectNext = new Set();

/** Whole days between the time and now, any fraction dropped. */
export function heldDays(ts, nowSeconds) {
  return Math.floor((nowSeconds - ts) / DAY_SECONDS);
}

/**
 * Fetches the staged files and draws the tab: afresh with nothing selected
 * (but what a page built again had selected), or in place (`inPlace`), for
 * news from a pass the page did not start, keeping the selection of the files
 * still staged and the user's place (`keepSight`).
 */
export function drawStaging(panel, { inPlace = false } = {}) {
  return inPlace ? drawings.inPlace(() => fetchAndDraw(panel, true)) : drawings.fresh(() => fetchAndDraw(panel, false));
}

// The kinds of control the list draws: the focus goes back to its kind.
const CONTROLS = ['input[type=checkbox]', '.restore', '.purge'];

async function fetchAndDraw(panel, inPlace) {
  const mine = ++drawing;
  // The badge counts the very list drawn here, so the two never disagree.
  const showCount = stagingCountFetch();
  const staged = await callCommand('get_staging');
  showCount(staged.length);
  if (!state.config) state.config = await callCommand('get_config');
  await pressEnded();
  if (mine !== drawing) return;
  const days = state.config.settings.staging_age_out_days;
  const now = Date.now() / 1000;
  const shows = { language: currentLanguage(), days, staged, held: staged.map((entry) => heldDays(entry.ts, now)) };
  if (!inPlace) {
    const select = selectNext;
    selectNext = new Set();
    drawings.drawn(shows);
    drawList(panel, staged, select, now);
    return;
  }
  // A restore or a delete under way draws the list itself once it is done.
  if (drawings.showing(shows) || panel.querySelector('[aria-busy="true"]')) return;
  drawings.drawn(shows);
  await keepSight(panel, CONTROLS, ['.tab[data-tab="staging"]'], () => drawList(panel, staged, shownSelection, now));
}

/** Draws the staged files, those in `select` selected; a delete armed before ends. */
function drawList(panel, staged, select, now) {
  shownSelection = new Set();
  const days = state.config.settings.staging_age_out_days;
  const body = panel.querySelector('.panel-body');
  // After a restore or a delete the row that took the place of the first
  // one gone (or the last row) takes the focus in the same control, else the tab.
  const redraw = (anchor, control, work) =>
    keepPlace(
      anchor,
      async () => {
        await work();
        await drawStaging(panel);
      },
      { want: [control], next: [control], last: ['.tab[data-tab="staging"]'] },
    );

  if (staged.length === 0) {
    body.replaceChildren(make('p', 'empty', translatePlural('staging.empty', days)));
    placesDrawn();
    return;
  }

  const selected = new Set();
  shownSelection = selected;
  let armed = false;
  const purge = button(translate('staging.purge'), 'danger purge');
  purge.disabled = true;
  const selectionChanged = () => {
    armed = false;
    purge.disabled = selected.size === 0;
    purge.classList.remove('armed');
    purge.textContent = translate('staging.purge');
  };
  purge.addEventListener('click', async () => {
    if (selected.size === 0) return;
    if (!armed) {
      armed = true;
      purge.classList.add('armed');
      showText(purge, translatePlural('staging.purge_armed', selected.size));
      return;
    }
    const first = Array.from(rows.children).find((row) => selected.has(row.dataset.id));
    await redraw(first, 'input[type=checkbox]', async () => {
      const deleted = await withBusy(purge, null, () => callCommand('purge_staging', { ids: Array.from(selected) }));
      setStatus(translatePlural('staging.purged', deleted));
    });
  });

  const table = make('table', 'staging');
  const head = make('tr');
  head.append(make('td'), make('th', '', translate('staging.col.file')), make('th', '', translate('staging.col.staged')), make('th', '', translate('staging.col.held')), make('td'));
  const thead = make('thead');
  thead.append(head);
  table.append(thead);
  const rows = make('tbody');
  const dateFormat = new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium' });
  for (const entry of staged) {
    const name = lastComponent(entry.from);
    const box = make('input');
    box.type = 'checkbox';
    box.value = entry.id;
    box.setAttribute('aria-label', name);
    if (select.has(entry.id)) {
      box.checked = true;
      selected.add(entry.id);
    }
    box.addEventListener('change', () => {
      if (box.checked) selected.add(entry.id);
      else selected.delete(entry.id);
      selectionChanged();
    });
    const file = make('td', 'file', name);
    file.title = entry.from;
    file.dir = 'auto';
    const held = heldDays(entry.ts, now);
    const heldCell = make('td', 'held', translatePlural('staging.held_days', held));
    if (held >= days) heldCell.append(' ', make('span', 'badge-warn', translate('staging.ready')));
    const restore = button(translate('staging.restore'), 'small restore');
    restore.addEventListener('click', () =>
      redraw(restore, '.restore', () =>
        withBusy(restore, null, async () => {
          try {
            const where = await callCommand('undo_action', { id: entry.id });
            setStatus(translate('staging.restored', { where: isolatePath(where) }));
          } catch (error) {
            setStatus(translate('staging.restore_failed', { error: String(error) }), 'warn');
          }
        }),
      ),
    );
    const row = make('tr');
    row.dataset.id = entry.id;
    row.dataset.place = `staged:${entry.id}`;
    const boxCell = make('td', 'pick');
    boxCell.append(box);
    const actions = make('td', 'actions');
    actions.append(restore);
    row.append(boxCell, file, make('td', 'staged', dateFormat.format(entry.ts * 1000)), heldCell, actions);
    rows.append(row);
  }
  table.append(rows);
  purge.disabled = selected.size === 0;

  const foot = make('div', 'purge-row');
  foot.append(purge, make('p', 'hint', translate('staging.purge_note')));
  body.replaceChildren(make('p', 'hint', translatePlural('staging.hint', days)), table, foot);
  placesDrawn();
}

defineTab('staging', (panel, options) => drawStaging(panel, options));

// -- the view a page built again shows --------------------------------------------

/** The selected files, as the page hands them to the page built when its window comes back. */
export function stagingView() {
  return { selected: Array.from(shownSelection) };
}

/** Selects the files again at the next drawing, those still staged. */
export function restoreStagingView(view) {
  if (!Array.isArray(view?.selected)) return;
  selectNext = new Set(view.selected.filter((id) => typeof id === 'string'));
}
