// The main page: starts the frame, the language menu, the close question and
// the rating moments. The tabs draw themselves through `defineTab`.

import { applyTheme, applyTranslations, applyZoom, callCommand, isLanguageChoice, isTheme, listenEvent, translate } from './theme.js';
import {
  applyLanguageState,
  changeLanguage,
  drawMenu,
  drawTab,
  focusIsQuiet,
  hideFlash,
  platformKey,
  redrawIfShown,
  refreshStagingCount,
  reportCrash,
  showFlash,
  showRunReport,
  showTab,
  shownTab,
  state,
  withBusy,
} from './frame.js';
import { firstTabStop, keepTabInPage } from './focus.js';
// Each tab draws itself once its module is loaded.
import './recipes.js';
import './logbook.js';
import './staging.js';
import './facts.js';
import './help.js';
import './settings.js';
import { installViewState } from './view-state.js';

const byId = (id) => document.getElementById(id);

// -- crash line -----------------------------------------------------------------

window.addEventListener('error', (event) => reportCrash(event.error?.message ?? event.message));
window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason;
  reportCrash(reason instanceof Error ? reason.message : String(reason));
});

// -- language -------------------------------------------------------------------

const globe = byId('globe');
const menu = byId('globe-menu');

const menuItems = () => Array.from(menu.querySelectorAll('[role="menuitemradio"]'));

// The globe is named by its tooltip, which the desktop shows where the
// pointer rests: over the first entry of the open menu too. While the menu is
// open the same name is a label instead, so no tooltip can appear; the marker
// moves with it, so a language change translates whichever it is. Never both
// at once, which would read the name a second time as a description.
function nameGlobeBy(attribute) {
  const other = attribute === 'title' ? 'aria-label' : 'title';
  const key = globe.getAttribute(`data-i18n-${other}`);
  if (key === null) return;
  globe.setAttribute(attribute, translate(key));
  globe.setAttribute(`data-i18n-${attribute}`, key);
  globe.removeAttribute(other);
  globe.removeAttribute(`data-i18n-${other}`);
}

/** Opens the menu with the focus on the ticked entry, or on the first or last one ("first", "last"). */
function openMenu(where) {
  menu.hidden = false;
  globe.setAttribute('aria-expanded', 'true');
  nameGlobeBy('aria-label');
  const items = menuItems();
  for (const item of items) item.tabIndex = -1;
  const target = where === 'first' ? items[0] : where === 'last' ? items.at(-1) : (menu.querySelector('[aria-checked="true"]') ?? items[0]);
  target?.focus();
}

function closeMenu() {
  menu.hidden = true;
  globe.setAttribute('aria-expanded', 'false');
  nameGlobeBy('title');
}

// The menu's keys: arrows move through the entries and wrap, Home and End go
// to the ends, Escape closes it with the focus back on the globe; Tab leaves
// it, and the focus leaving closes it.
function onMenuKey(event) {
  const items = menuItems();
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (event.key === 'ArrowDown') next = items[(at + 1) % items.length];
  else if (event.key === 'ArrowUp') next = items[(at - 1 + items.length) % items.length];
  else if (event.key === 'Home') next = items[0];
  else if (event.key === 'End') next = items.at(-1);
  else if (event.key === 'Escape') {
    event.preventDefault();
    closeMenu();
    globe.focus();
    return;
  } else if (event.key === 'Tab') {
    closeMenu();
    return;
  }
  if (!next) return;
  event.preventDefault();
  next.focus();
}

// -- close question -------------------------------------------------------------

// While closed, the question is out of the accessible tree (aria-hidden, from
// the markup on). WebKitGTK lists a closed dialog there all the same and, as
// it opens, puts a new object in its place; a screen reader's first bulk read
// of the page (the AT-SPI cache's GetItems) that comes in between crashes the
// page's web process.
const ask = byId('close-ask');
let firstRunAsk = false;
// The control that had the focus when the question opened; none at start.
let askOpener = null;
// The parts of the page made inert while the question is open.
let shutAway = [];

// The question is modal, though not shown with `showModal`: that makes the
// whole page behind it inert, the banner's live region too, and WebKit tells
// a screen reader about new words only in a region the reader has already
// met, which it cannot do while the region is out of the accessible tree.
// The words answering the question would then be lost. So the page behind is
// made inert piece by piece, all but the banner's words: the region stays in
// the tree, empty, and the answer comes into it as any banner does.
function shutAwayAllBut(kept) {
  const parts = new Set();
  for (const el of kept) {
    for (let at = el; at.parentElement && at !== document.body; at = at.parentElement) {
      for (const sibling of at.parentElement.children) {
        if (!sibling.inert && !kept.some((k) => sibling.contains(k))) parts.add(sibling);
      }
    }
  }
  shutAway = Array.from(parts);
  for (const part of shutAway) part.inert = true;
}

function bringBackPage() {
  for (const part of shutAway) part.inert = false;
  shutAway = [];
}

// The question's texts are marked with their keys, so a language change while
// it is open translates them too.
function markText(el, key) {
  el.setAttribute('data-i18n', key);
  el.textContent = translate(key);
}

function openAsk(firstRun) {
  firstRunAsk = firstRun;
  markText(byId('ask-title'), firstRun ? 'close_ask.first_title' : 'close_ask.title');
  markText(byId('ask-body'), platformKey('close_ask_body'));
  markText(byId('ask-login-label'), platformKey('ask_login'));
  byId('ask-quit').hidden = firstRun;
  byId('ask-later').hidden = !firstRun;
  if (!ask.open) {
    const had = document.activeElement;
    askOpener = had instanceof HTMLElement && had !== document.body ? had : null;
    shutAwayAllBut([ask, document.querySelector('#flash .flash-text')]);
    ask.removeAttribute('aria-hidden');
    ask.show();
  }
}

// Escape closes the question unanswered, as it closes any modal dialog.
function onAskKey(event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  event.preventDefault();
  ask.close();
}

// However the question closes (an answer, or Escape), the focus comes back to
// the control that opened it, or to the page's first control: a question
// opened at start had nothing focused behind it, and closing it would leave
// the focus nowhere.
function focusAfterAsk() {
  const back = askOpener;
  askOpener = null;
  const now = document.activeElement;
  if (now instanceof HTMLElement && now !== document.body && !ask.contains(now)) return;
  const usable = back?.isConnected && !back.disabled && back.getClientRects().length > 0;
  (usable ? back : firstTabStop())?.focus();
}

function noteClosing(closeToTray) {
  if (!state.status) return;
  state.status.close_to_tray = closeToTray;
  state.status.close_prompted = true;
}

async function answerBackground() {
  ask.close();
  await callCommand('set_close_behaviour', { closeToTray: true });
  noteClosing(true);
  if (byId('ask-login').checked) {
    try {
      const on = await callCommand('set_start_at_login', { on: true });
      if (state.status) state.status.start_at_login = on;
    } catch {
      // The Settings tab shows the switch as it stands; nothing to say here.
    }
  }
  if (firstRunAsk) showFlash(translate('close_ask.later'));
  else await callCommand('hide_window');
}

async function answerQuit() {
  await callCommand('set_close_behaviour', { closeToTray: false });
  await callCommand('quit_app');
}

async function answerLater() {
  ask.close();
  await callCommand('set_close_behaviour', { closeToTray: false });
  noteClosing(false);
  showFlash(translate('close_ask.later'));
}

// -- rating moments -------------------------------------------------------------

const RATING_QUIET_MS = 3000;

// Sent once per focus period, 3 seconds after the last input of a stretch of
// use while the window is focused and visible.
function startRatingTracker() {
  let timer = null;
  let sent = false;
  const cancel = () => {
    clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    cancel();
    if (sent || document.hidden || !document.hasFocus()) return;
    timer = setTimeout(() => {
      timer = null;
      sent = true;
      callCommand('rating_moment').catch(() => {});
    }, RATING_QUIET_MS);
  };
  for (const type of ['pointerdown', 'keydown', 'wheel']) {
    window.addEventListener(type, schedule, { capture: true, passive: true });
  }
  document.addEventListener('visibilitychange', schedule);
  window.addEventListener('focus', () => {
    sent = false;
    schedule();
  });
  window.addEventListener('blur', cancel);
  schedule();
}

// -- start-up -------------------------------------------------------------------

applyTranslations();

for (const button of document.querySelectorAll('.tab')) {
  button.addEventListener('click', () => showTab(button.dataset.tab));
}

// The tab row's keys: the arrows along the row (mirrored right to left) and
// Home and End choose a tab and move the focus to it; only the chosen tab
// is in the Tab order.
document.querySelector('.tabs').addEventListener('keydown', (event) => {
  const tabs = Array.from(document.querySelectorAll('.tab'));
  const at = tabs.indexOf(event.target);
  if (at < 0) return;
  const forward = document.documentElement.dir === 'rtl' ? 'ArrowLeft' : 'ArrowRight';
  const back = forward === 'ArrowLeft' ? 'ArrowRight' : 'ArrowLeft';
  let next;
  if (event.key === forward) next = tabs[(at + 1) % tabs.length];
  else if (event.key === back) next = tabs[(at - 1 + tabs.length) % tabs.length];
  else if (event.key === 'Home') next = tabs[0];
  else if (event.key === 'End') next = tabs.at(-1);
  else return;
  event.preventDefault();
  next.focus();
  showTab(next.dataset.tab);
});

// -- focus in sight ---------------------------------------------------------------

// The pinned bar, the Recipes tab's pinned list head and the status bar stay
// in place over the page. A control that takes the focus below or above them
// is scrolled until it is wholly in the part of the window they leave free.
const SIGHT_MARGIN = 8;

function pinnedTop(el) {
  let top = appbar.getBoundingClientRect().bottom;
  const head = document.querySelector('#tab-recipes:not([hidden]) .list-head');
  if (head && !head.contains(el) && head.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) {
    top = Math.max(top, head.getBoundingClientRect().bottom);
  }
  return top;
}

function keepInSight(el) {
  if (!(el instanceof Element) || appbar.contains(el) || el.closest('dialog')) return;
  const rect = el.getBoundingClientRect();
  if (rect.width === 0 && rect.height === 0) return;
  const top = pinnedTop(el) + SIGHT_MARGIN;
  const bottom = document.querySelector('.statusbar').getBoundingClientRect().top - SIGHT_MARGIN;
  if (rect.top < top || rect.height > bottom - top) window.scrollBy(0, rect.top - top);
  else if (rect.bottom > bottom) window.scrollBy(0, rect.bottom - bottom);
}

document.addEventListener('focusin', (event) => {
  // A focus given back by a redraw stays where the user left the page.
  if (focusIsQuiet()) return;
  keepInSight(event.target);
  // The engine may scroll the control into view after this event: look again once it has.
  requestAnimationFrame(() => {
    if (document.activeElement === event.target) keepInSight(event.target);
  });
});

const runAll = byId('run-all');
runAll.addEventListener('click', async () => {
  await withBusy(runAll, translate('busy.running'), async () => {
    const report = await callCommand('run_now');
    showRunReport(report, (summary) => translate('status.ran_all', { summary }));
  });
  // The pass may have staged or moved files the shown list does not hold yet.
  catchUp();
});

const appbar = byId('appbar');
const markStuck = () => appbar.classList.toggle('stuck', window.scrollY > 0);
window.addEventListener('scroll', markStuck, { passive: true });
markStuck();
const publishHeight = () => document.documentElement.style.setProperty('--appbar-h', `${appbar.offsetHeight}px`);
new ResizeObserver(publishHeight).observe(appbar);
publishHeight();

document.querySelector('#flash .flash-x').addEventListener('click', hideFlash);
listenEvent('show-activity', () => showTab('activity'));
listenEvent('logbook-find', () => showTab('activity', { find: true }));

// Passes the page did not start (the watcher's, the timed re-run's) stage
// and move files too. The badge is counted again when the user comes back to
// the window, and on the pill, which the back end sends after such a pass
// while the window is not both shown and focused. The Staging tab and the
// Logbook show what the badge counts: the one shown is drawn again in place
// with it, so the two agree; the shown tab and the focus stay as they are.
// A count or a list that cannot be fetched stays as it was until the next one.
function catchUp() {
  const tab = shownTab();
  const drawn = !document.hidden && (tab === 'staging' || tab === 'activity') ? drawTab(tab, { inPlace: true }) : refreshStagingCount();
  drawn.catch(() => {});
}
window.addEventListener('focus', catchUp);
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) catchUp();
});
listenEvent('pill', catchUp);

drawMenu(); // unticked until the back end says which language is chosen
globe.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));
globe.addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  event.preventDefault();
  openMenu(event.key === 'ArrowDown' ? 'first' : 'last');
});
menu.addEventListener('keydown', onMenuKey);
menu.addEventListener('focusout', (event) => {
  // A click on the globe closes the menu by itself.
  if (!menu.hidden && !menu.contains(event.relatedTarget) && event.relatedTarget !== globe) closeMenu();
});
menu.addEventListener('click', (event) => {
  const item = event.target.closest('[data-lang]');
  if (!item || !isLanguageChoice(item.dataset.lang)) return;
  // The globe takes the focus before the entry it had is hidden.
  globe.focus();
  closeMenu();
  changeLanguage(item.dataset.lang);
});
document.addEventListener('click', (event) => {
  if (!menu.hidden && !event.target.closest('.lang')) closeMenu();
});
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || menu.hidden) return;
  closeMenu();
  globe.focus();
});

const languageCall = callCommand('language_state');
languageCall.then(applyLanguageState, () => drawMenu());

callCommand('theme_pref').then(
  (theme) => {
    if (isTheme(theme)) applyTheme(theme);
  },
  () => {},
);

window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => redrawIfShown('settings'));

byId('ask-background').addEventListener('click', answerBackground);
byId('ask-quit').addEventListener('click', answerQuit);
byId('ask-later').addEventListener('click', answerLater);
ask.addEventListener('keydown', onAskKey);
ask.addEventListener('close', () => {
  // A question opened again before this notice came stays modal.
  if (ask.open) return;
  ask.setAttribute('aria-hidden', 'true');
  bringBackPage();
  focusAfterAsk();
});
keepTabInPage();
listenEvent('close-requested', () => openAsk(false));

drawTab('recipes');
refreshStagingCount();

const statusCall = callCommand('background_status');
statusCall.then((status) => {
  state.status = status;
  applyZoom(status.zoom_percent);
  byId('app-version').textContent = `v${status.version}`;
  redrawIfShown('recipes');
  if (!status.close_prompted) openAsk(true);
});

const browserCall = callCommand('browser_download_folder');
browserCall.then((folder) => {
  state.browserFolder = folder;
  redrawIfShown('recipes');
});

// The page built when the window comes back from the tray shows the view the
// last one had, once these answers (which draw the shown tab again) are in;
// each one's own handling ran first, having been attached first.
installViewState(Promise.allSettled([languageCall, statusCall, browserCall]));

callCommand('review_page').then(
  (page) => {
    state.reviewPage = page;
  },
  () => {},
);

startRatingTracker();
