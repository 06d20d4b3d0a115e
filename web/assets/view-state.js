// What the main page hands the shell when its window is hidden to the tray.
// A hidden window lets its page go a moment later, to give its memory back,
// and builds a new page when it comes back; that page shows the view the old
// one had: the tab, the open cards, the Logbook's search and filters, the
// Staging selection, the open Help questions and the scroll position, drawn
// afresh from the back end. A page that holds what only it has (an edited or
// new recipe, a name being edited, an open dialog, a confirmation waiting for
// its second press) asks to be kept instead.
//
// The shell calls `window.__drawlyne_view.leave()` and, on the page built
// again, `restore(text)` with the view that `leave` gave as text.

import { TAB_IDS, reportCrash, shownTab, showTab } from './frame.js';
import { logbookView, restoreLogbookView } from './logbook.js';
import { recipesUnsaved, recipesView, restoreRecipesView } from './recipes.js';
import { restoreStagingView, stagingView } from './staging.js';

/** Whether the page holds something a page built again could not show. */
export function holdsUnsaved() {
  return document.querySelector('dialog[open], .armed') !== null || recipesUnsaved();
}

/** The view as it is now. */
export function captureView() {
  const tab = shownTab() ?? 'recipes';
  return {
    tab,
    scroll: Math.round(window.scrollY),
    recipes: recipesView(),
    logbook: logbookView(),
    // Every visit to the tab starts with nothing selected: only a selection on screen is kept.
    staging: tab === 'staging' ? stagingView() : null,
    help: Array.from(document.querySelectorAll('#tab-help details[open]'), (entry) => entry.dataset.question),
  };
}

const INPUT_EVENTS = ['pointerdown', 'keydown', 'wheel', 'touchstart'];

/** Scrolls to the position once the tab is tall enough for it (rows come after the first paint); the user's own scrolling or input ends the wait. */
function scrollBack(panel, y) {
  if (!(Number.isFinite(y) && y > 0)) return;
  const reached = () => {
    window.scrollTo(0, y);
    return Math.abs(window.scrollY - y) < 1;
  };
  if (reached()) return;
  const grown = new ResizeObserver(() => {
    if (reached()) stop();
  });
  function stop() {
    grown.disconnect();
    for (const type of INPUT_EVENTS) window.removeEventListener(type, stop, true);
  }
  for (const type of INPUT_EVENTS) window.addEventListener(type, stop, true);
  grown.observe(panel);
}

/** Shows the view onto what the back end holds now: cards and files that are gone are not shown again. */
export async function restoreView(view) {
  restoreRecipesView(view.recipes);
  restoreLogbookView(view.logbook);
  restoreStagingView(view.staging);
  const tab = TAB_IDS.includes(view.tab) ? view.tab : 'recipes';
  await showTab(tab);
  if (tab === 'help' && Array.isArray(view.help)) {
    for (const entry of document.querySelectorAll('#tab-help details')) {
      if (view.help.includes(entry.dataset.question)) entry.open = true;
    }
  }
  scrollBack(document.getElementById(`tab-${tab}`), view.scroll);
}

/**
 * Puts the page's side of the hand-over where the shell calls it. `startup`
 * settles once the start-up answers that draw the shown tab again (the
 * language, the status, the browser folder) are in: the view is shown after them.
 */
export function installViewState(startup) {
  const handle = {
    /** How often the shell asked; a test waits for it. */
    asked: 0,
    leave() {
      handle.asked += 1;
      return { keep: holdsUnsaved(), view: JSON.stringify(captureView()) };
    },
    async restore(text) {
      await startup;
      try {
        const view = JSON.parse(text);
        if (view && typeof view === 'object') await restoreView(view);
      } catch (error) {
        reportCrash(error instanceof Error ? error.message : String(error));
      }
    },
  };
  window.__drawlyne_view = handle;
}
