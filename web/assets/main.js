// The main page: starts the frame, the language menu, the close question and
// the rating moments. The tabs draw themselves through `defineTab`.

import { applyTheme, applyTranslations, applyZoom, callCommand, isLanguageChoice, isTheme, listenEvent, translate } from './theme.js';
import {
  applyLanguageState,
  changeLanguage,
  drawMenu,
  drawTab,
  hideFlash,
  platformKey,
  redrawIfShown,
  refreshStagingCount,
  reportCrash,
  showFlash,
  showRunReport,
  showTab,
  state,
  withBusy,
} from './frame.js';
// Each tab draws itself once its module is loaded.
import './recipes.js';
import './logbook.js';
import './staging.js';
import './facts.js';
import './help.js';
import './settings.js';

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

function openMenu() {
  menu.hidden = false;
  globe.setAttribute('aria-expanded', 'true');
  (menu.querySelector('[aria-checked="true"]') ?? menu.querySelector('[role="menuitemradio"]'))?.focus();
}

function closeMenu() {
  menu.hidden = true;
  globe.setAttribute('aria-expanded', 'false');
}

// -- close question -------------------------------------------------------------

const ask = byId('close-ask');
let firstRunAsk = false;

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
  if (!ask.open) ask.showModal();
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

const runAll = byId('run-all');
runAll.addEventListener('click', async () => {
  await withBusy(runAll, translate('busy.running'), async () => {
    const report = await callCommand('run_now');
    showRunReport(report, (summary) => translate('status.ran_all', { summary }));
  });
  await refreshStagingCount();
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
// The window's page is built again each time the window comes back from the
// tray; the shell shows the tab the user left.
listenEvent('show-tab', (event) => showTab(event.payload));
listenEvent('logbook-find', () => showTab('activity', { find: true }));

drawMenu(); // unticked until the back end says which language is chosen
globe.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));
menu.addEventListener('click', (event) => {
  const item = event.target.closest('[data-lang]');
  if (!item || !isLanguageChoice(item.dataset.lang)) return;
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

callCommand('language_state').then(applyLanguageState, () => drawMenu());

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
listenEvent('close-requested', () => openAsk(false));

drawTab('recipes');
refreshStagingCount();

callCommand('background_status').then((status) => {
  state.status = status;
  applyZoom(status.zoom_percent);
  byId('app-version').textContent = `v${status.version}`;
  redrawIfShown('recipes');
  if (!status.close_prompted) openAsk(true);
});

callCommand('browser_download_folder').then((folder) => {
  state.browserFolder = folder;
  redrawIfShown('recipes');
});

callCommand('review_page').then(
  (page) => {
    state.reviewPage = page;
  },
  () => {},
);

startRatingTracker();
