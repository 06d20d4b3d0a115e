// The main page's frame: what the tabs share. The page state the back end
// reported, tab switching, the status line, the banner, the report of a pass
// with its skips panel, busy buttons and the per-system texts.
//
// Nothing here parses text as markup: every text from the back end, every
// file and rule name and every table text is set as text, and a sentence with
// parts in their own type is composed from nodes (`fillInto`).

import {
  applyTranslations,
  callCommand,
  currentLanguage,
  fillParts,
  isolatedNodes,
  joinList,
  languageMenu,
  languageNameInSentence,
  localRecipeName,
  lookupText,
  setLanguage,
  showText,
  textDirection,
  translate,
  translatePlural,
} from './theme.js';
import { isolatePath } from './rules-text.js';

/** What the back end last reported; the tabs read and fill it. */
export const state = {
  config: null, // "get_config"
  conflicts: null, // "get_conflicts"
  facts: null, // "get_facts", fetched once
  status: null, // "background_status"
  browserFolder: null, // "browser_download_folder"
  languageState: null, // "language_state" / "set_language"
  reviewPage: null, // "review_page"
};

export const TAB_IDS = Object.freeze(['recipes', 'activity', 'staging', 'facts', 'help', 'settings']);

const STATUS_CLEAR_MS = 8000;
const FLASH_HIDE_MS = 7000;

const byId = (id) => document.getElementById(id);

// -- composing ------------------------------------------------------------------

/** Makes the template, filled with the values (texts or nodes), the element's whole content. */
export function fillInto(element, template, values) {
  element.replaceChildren(...isolatedNodes(...fillParts(template, values)));
  return element;
}

/** A new element of the tag with the class (optional) and the text (optional, its isolates drawn as elements). */
export function make(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) showText(el, text);
  return el;
}

/** A button that submits nothing, with the class and the text. */
export function makeButton(text, className) {
  const b = make('button', className, text);
  b.type = 'button';
  return b;
}

/** A section headed by the key's text, with a hint paragraph under the heading when one is given. */
export function titledSection(titleKey, hint) {
  const section = make('section');
  section.append(make('h3', '', translate(titleKey)));
  if (hint !== undefined) section.append(make('p', 'hint', hint));
  return section;
}

// -- tabs -----------------------------------------------------------------------

const drawers = new Map();

/** Gives a tab its drawing: `draw(panel, options)`, called on every switch to it. */
export function defineTab(id, draw) {
  drawers.set(id, draw);
}

/** The id of the tab marked active, or null. */
export function shownTab() {
  const active = document.querySelector('.tab.active');
  return active ? active.dataset.tab : null;
}

/** Draws the tab afresh, whether shown or not. */
export function drawTab(id, options) {
  const draw = drawers.get(id);
  return draw ? draw(byId(`tab-${id}`), options ?? {}) : undefined;
}

export function redrawIfShown(id) {
  return shownTab() === id ? drawTab(id) : undefined;
}

export function showTab(id, options) {
  if (!TAB_IDS.includes(id)) return undefined;
  window.scrollTo(0, 0);
  if (!crashed) writeStatus('', 'ok', false);
  for (const button of document.querySelectorAll('.tab')) {
    const on = button.dataset.tab === id;
    button.classList.toggle('active', on);
    button.setAttribute('aria-selected', String(on));
    button.tabIndex = on ? 0 : -1;
  }
  for (const tab of TAB_IDS) byId(`tab-${tab}`).hidden = tab !== id;
  return drawTab(id, options);
}

// -- focus ----------------------------------------------------------------------

let quietFocus = false;

/** Focuses the element where it is, as a redraw gives back a focus the user already had: the page does not scroll to it. */
export function focusQuietly(el) {
  quietFocus = true;
  try {
    el.focus({ preventScroll: true });
  } finally {
    quietFocus = false;
  }
}

/** Whether the focus now moving was given back by a redraw (`focusQuietly`). */
export const focusIsQuiet = () => quietFocus;

// -- status line ----------------------------------------------------------------

// Each write takes a new generation; a clearing timer acts only while its own
// write is the latest, so an older timer never clears a newer status, even
// one with the same words.
let statusGeneration = 0;
let crashed = false;

// WebKit tells assistive technology about new words in a live region only
// when they arrive as an element of their own: a text changed in place
// inside the region goes unannounced. So each message is a new paragraph.
function sayIn(region, text, className) {
  const words = make('p', className, text);
  region.replaceChildren(words);
  return words;
}

function writeStatus(text, kind, clears) {
  const line = byId('status');
  const generation = ++statusGeneration;
  if (text) sayIn(line, text);
  else line.replaceChildren();
  line.className = text ? `status ${kind}` : 'status';
  if (text && clears) {
    setTimeout(() => {
      if (generation === statusGeneration) writeStatus('', 'ok', false);
    }, STATUS_CLEAR_MS);
  }
}

/** Shows the text in the status line ("ok" or "warn") for 8 seconds. */
export function setStatus(text, kind = 'ok') {
  writeStatus(text, kind, true);
}

/** The first uncaught error of the page stays in the status line. */
export function reportCrash(what) {
  if (crashed) return;
  crashed = true;
  globalThis.__drawlyneError = what;
  writeStatus(translate('status.crash', { what }), 'warn', false);
}

// -- banner ---------------------------------------------------------------------

let flashTimer = null;

/** Shows the banner; an "ok" one hides itself after 7 seconds, a "bad" one stays. */
export function showFlash(text, kind = 'ok') {
  clearTimeout(flashTimer);
  flashTimer = null;
  const flash = byId('flash');
  // The banner's live region is around it, present before the banner shows.
  flash.querySelector('.flash-text').replaceWith(make('p', 'flash-text', text));
  flash.classList.toggle('bad', kind === 'bad');
  flash.hidden = false;
  if (kind !== 'bad') flashTimer = setTimeout(hideFlash, FLASH_HIDE_MS);
}

export function hideFlash() {
  clearTimeout(flashTimer);
  flashTimer = null;
  const flash = byId('flash');
  flash.hidden = true;
  flash.querySelector('.flash-text').textContent = '';
}

// -- busy buttons ---------------------------------------------------------------

const busy = (el) => el.getAttribute('aria-disabled') === 'true';

// A busy button is marked unavailable rather than disabled: a disabled button
// drops the focus, and a keyboard or screen-reader user would be left on the
// page. So its clicks are stopped, before any handler of its own, by a
// listener set up with the first busy button.
let busyClicksStopped = false;

function stopBusyClicks() {
  if (busyClicksStopped) return;
  busyClicksStopped = true;
  document.addEventListener(
    'click',
    (event) => {
      if (!(event.target instanceof Element) || !event.target.closest('[aria-disabled="true"]')) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
}

/**
 * Runs the work with the button busy: unavailable, marked "working" and
 * showing the busy text (when one is given), keeping the focus throughout. A
 * button already busy runs nothing. The work's result or failure passes through.
 */
export async function withBusy(button, busyText, work) {
  if (busy(button)) return undefined;
  stopBusyClicks();
  const saved = Array.from(button.childNodes);
  button.setAttribute('aria-disabled', 'true');
  button.setAttribute('aria-busy', 'true');
  button.classList.add('working');
  if (busyText != null) showText(button, busyText);
  try {
    return await work();
  } finally {
    button.removeAttribute('aria-disabled');
    button.removeAttribute('aria-busy');
    button.classList.remove('working');
    if (busyText != null) {
      // A language change while busy must not bring the old words back.
      const key = button.getAttribute('data-i18n');
      if (key) showText(button, translate(key));
      else button.replaceChildren(...saved);
    }
  }
}

// -- the report of a pass -------------------------------------------------------

/**
 * The summary sentence of a pass: what it handled, the missing folders and the
 * skips. Where some of its actions are not in the Logbook (`unlogged`), it
 * does not send the user there to undo them; a pass that stopped before a
 * file (`held`) did not find the folders tidy.
 */
export function passSummary(n, missing, skips, unlogged = 0, held = false) {
  const pieces = [];
  if (n > 0) pieces.push(translatePlural(unlogged > 0 ? 'status.handled_only' : 'status.handled', n));
  else if (missing.length > 0 || skips.length > 0 || held) pieces.push(translate('status.nothing_done'));
  else pieces.push(translate('status.tidy'));
  if (missing.length > 0) pieces.push(translate('status.missing', { folders: joinList(missing.map(isolatePath), 'or') }));
  if (skips.length > 0) pieces.push(translatePlural('status.left_alone', skips.length));
  return pieces.join(' ');
}

const NAMES_SHOWN = 3;

/** The skips grouped by reason, groups in the order of their first skip. */
export function groupSkips(skips) {
  const groups = new Map();
  for (const skip of skips) {
    if (!groups.has(skip.reason)) groups.set(skip.reason, []);
    groups.get(skip.reason).push(skip);
  }
  return Array.from(groups.values());
}

/** The names of one group of skips: three, and how many more. */
export function skipNames(group) {
  const names = joinList(group.slice(0, NAMES_SHOWN).map((skip) => skip.what), 'plain');
  if (group.length <= NAMES_SHOWN) return names;
  return translatePlural('skips.names_more', group.length - NAMES_SHOWN, { names });
}

function drawSkips(skips) {
  const panel = byId('skips');
  const title = panel.querySelector('.skips-title');
  const list = panel.querySelector('.skips-list');
  if (skips.length === 0) {
    panel.hidden = true;
    title.textContent = '';
    list.replaceChildren();
    return;
  }
  showText(title, translatePlural('skips.title', skips.length));
  list.replaceChildren(
    ...groupSkips(skips).map((group) => {
      const first = group[0];
      return fillInto(make('li'), lookupText('skips.item'), {
        what: make('b', '', skipNames(group)),
        sentence: first.sentence,
        rule: make('span', 'dim', translate('skips.rule', { rule: localRecipeName(first.rule) })),
      });
    }),
  );
  panel.hidden = false;
}

/**
 * Draws the skips panel and writes the wrapped summary into the status line.
 * Where the record of the pass could not all be kept, the back end's words on
 * it (where and why) stay in the banner until dismissed.
 */
export function showRunReport(report, wrap) {
  const entries = report.entries ?? [];
  const missing = report.missing ?? [];
  const skipped = report.skipped ?? [];
  const record = report.record ?? '';
  drawSkips(skipped);
  const kind = missing.length > 0 || skipped.length > 0 || record !== '' ? 'warn' : 'ok';
  setStatus(wrap(passSummary(entries.length, missing, skipped, report.unlogged ?? 0, record !== '')), kind);
  if (record !== '') showFlash(record, 'bad');
}

// -- the Staging tab's count ------------------------------------------------------

// Each fetch of the staged files that the badge shows takes a number. Answers
// can come out of order (a pass may be running while one is asked), so an
// answer older than the one on the badge is dropped.
let countFetches = 0;
let countShown = 0;

function drawStagingCount(count) {
  const badge = byId('staging-count');
  badge.textContent = String(count);
  badge.hidden = count === 0;
}

/**
 * Numbers a fetch of the staged files about to start; the function returned
 * shows the number that fetch found on the Staging tab (none while zero),
 * unless the answer of a later fetch is shown already.
 */
export function stagingCountFetch() {
  const mine = ++countFetches;
  return (count) => {
    if (mine < countShown) return;
    countShown = mine;
    drawStagingCount(count);
  };
}

/** Fetches the staged files and shows how many there are on the Staging tab. */
export async function refreshStagingCount() {
  const show = stagingCountFetch();
  const staged = await callCommand('get_staging');
  show(staged.length);
}

// -- language -------------------------------------------------------------------

/** Draws the language menu, its entry ticked by the last language state. */
export function drawMenu() {
  const menu = byId('globe-menu');
  const st = state.languageState;
  menu.replaceChildren(
    ...languageMenu().map(([value, name]) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'menu-item';
      item.tabIndex = -1;
      item.setAttribute('role', 'menuitemradio');
      item.dataset.lang = value;
      const ticked = st != null && st.choice === value;
      item.setAttribute('aria-checked', String(ticked));
      if (value === 'system') {
        showText(item, translate('language.follow_system', { language: languageNameInSentence(st?.system ?? 'en') }));
      } else {
        // Each name is in its own language and script.
        item.textContent = name;
        item.lang = value;
      }
      return item;
    }),
  );
}

/** Stores the state and turns the page to its language; tabs are redrawn only when the language changed. */
export function applyLanguageState(st) {
  state.languageState = st;
  const before = currentLanguage();
  setLanguage(st.resolved);
  document.documentElement.lang = currentLanguage();
  document.documentElement.dir = textDirection();
  drawMenu();
  if (currentLanguage() === before) return;
  applyTranslations();
  showTab(shownTab() ?? 'recipes');
  refreshStagingCount();
}

/** Asks the back end for the language choice (from the menu or the Settings tab). */
export async function changeLanguage(choice) {
  let st;
  try {
    st = await callCommand('set_language', { language: choice });
  } catch (error) {
    showFlash(String(error), 'bad');
    redrawIfShown('settings');
    return;
  }
  applyLanguageState(st);
  const key = choice === 'system' ? 'language.following_system' : 'language.changed';
  showFlash(translate(key, { language: languageNameInSentence(st.resolved) }));
}

// -- per-system texts -----------------------------------------------------------

const PLATFORMS = ['linux', 'macos', 'windows'];

/** "linux", "macos" or "windows": the texts of which desktop the page speaks. */
export function platformSet() {
  if (state.status) return PLATFORMS.includes(state.status.os) ? state.status.os : 'linux';
  const agent = globalThis.navigator?.userAgent ?? '';
  if (agent.includes('Macintosh')) return 'macos';
  return agent.includes('Windows') ? 'windows' : 'linux';
}

export function platformKey(name) {
  return `platform.${platformSet()}.${name}`;
}

export function platformText(name, values) {
  return translate(platformKey(name), values);
}
