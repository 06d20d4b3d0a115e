// The user's place while a list is drawn anew. The tabs draw their lists
// whole from each answer; without care the page under the pointer moves (the
// next click lands on another card) and the focus falls to the page.
//
// Two pieces keep the place. The focus: `captureFocus` notes the focused
// control by its `data-keep` mark (with its text selection) and
// `restoreFocus` gives the focus to the control drawn with the same mark. The
// item acted on: a tab marks each card or row with `data-place`, a key that
// the next drawing gives the same item, and wraps an action that redraws in
// `keepPlace`, which notes where the item is on screen and, once the list is
// drawn again, scrolls so that it is there again and puts the focus back on
// the control pressed, or on its successor when it went away. A drawing calls
// `placesDrawn` as soon as its new elements are in the page, so the list is
// never shown moved; late changes (counts filled in, rows laid out when they
// come into sight) are made up for in the frames after the action. News that
// no action asked for (`keepSight`) is drawn the same way, around the item
// in sight or the focused one.

import { focusQuietly } from './frame.js';

// The frames after an action in which late changes of the layout are made up
// for: rows that come into sight are laid out in the frame after they do, so
// the place counts as settled once it stayed put over two frames.
const SETTLE_FRAMES = 12;
const STILL_FRAMES = 2;
// A hidden page draws no frames; its actions still end.
const FRAME_WAIT_MS = 100;

/** The places of the actions under way, each kept by every drawing until its action ends. */
const held = new Set();

// Input of the user's own while an action is under way means they moved on:
// their place is theirs again, and neither the page nor the focus is moved
// back under them.
for (const type of ['wheel', 'touchstart', 'keydown', 'mousedown']) {
  window.addEventListener(
    type,
    () => {
      for (const place of held) place.moved = true;
    },
    { capture: true, passive: true },
  );
}

// -- a press under way -----------------------------------------------------------

// A drawing that replaces the element under a pressed pointer loses the
// click: the press and the release land on different elements, so no click
// comes of them. The tabs' drawings wait for the release, and for the click it
// makes, through `pressEnded` before they replace anything: news come at any
// moment, and a drawing that a click asked for starts after that click.
let pressed = false;
let releases = [];
const released = () => {
  if (!pressed) return;
  pressed = false;
  const waiting = releases;
  releases = [];
  // The click comes in the same task as the release, after it.
  setTimeout(() => waiting.forEach((resolve) => resolve()));
};
window.addEventListener('pointerdown', () => (pressed = true), { capture: true, passive: true });
// A release the page may not see ends the press too: one in a pop-up (a
// list's choices, a context menu) or outside the window, a drag, a key that
// is not held for the click itself.
for (const type of ['pointerup', 'pointercancel', 'click', 'change', 'contextmenu', 'dragstart']) {
  window.addEventListener(type, released, { capture: true, passive: true });
}
window.addEventListener('blur', released);
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph']);
window.addEventListener(
  'keydown',
  (event) => {
    if (!MODIFIERS.has(event.key)) released();
  },
  { capture: true, passive: true },
);
window.addEventListener(
  'pointermove',
  (event) => {
    if (event.buttons === 0) released();
  },
  { capture: true, passive: true },
);

/** Settles at once, or, while a pointer is pressed in the page, after its release and click. */
export function pressEnded() {
  return pressed ? new Promise((resolve) => releases.push(resolve)) : Promise.resolve();
}

// -- the focused control ----------------------------------------------------------

/** What has the focus inside the root, for `restoreFocus`: a control marked `data-keep`, its selection. */
export function captureFocus(root) {
  const el = document.activeElement;
  if (!el || el === root || !root.contains(el) || !el.dataset.keep) return null;
  const kept = { key: el.dataset.keep, selection: null, scroll: el.scrollLeft };
  try {
    if (typeof el.selectionStart === 'number') kept.selection = [el.selectionStart, el.selectionEnd, el.selectionDirection];
  } catch {
    // Number fields and check boxes have no selection to keep.
  }
  return kept;
}

/** Gives the focus back to the control with the same mark, with its selection. */
export function restoreFocus(root, kept) {
  if (!kept) return;
  const el = Array.from(root.querySelectorAll('[data-keep]')).find((e) => e.dataset.keep === kept.key);
  if (!el || el.disabled) return;
  focusQuietly(el);
  if (kept.selection) {
    try {
      el.setSelectionRange(...kept.selection);
    } catch {
      // The new control has no selection (its type changed).
    }
  }
  el.scrollLeft = kept.scroll;
}

// -- the item acted on ----------------------------------------------------------

const keyOf = (item) => item.dataset.place;

const itemOf = (key) => document.querySelector(`[data-place="${CSS.escape(key)}"]`);

/** Whether the focus fell to the page: its control was drawn away, or nothing had it. */
function focusLost() {
  const el = document.activeElement;
  return !el || el === document.body || !el.isConnected;
}

/** Whether the element is drawn: not in a hidden tab, not itself hidden. */
const shown = (el) => el.getClientRects().length > 0;

function scrollerOf(el) {
  for (let at = el.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if ((overflowY === 'auto' || overflowY === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return document.scrollingElement ?? document.documentElement;
}

function firstMatch(root, selectors) {
  for (const selector of selectors) {
    const el = Array.from(root.querySelectorAll(selector)).find((e) => !e.disabled && shown(e));
    if (el) return el;
  }
  return null;
}

/**
 * Notes the place of the control (or of the item itself) about to be acted
 * on. `want`: selectors of the controls, inside the item, to put the focus on
 * after the drawing, the first one drawn (the control's own mark when not
 * given); `next`: the same inside the item that took its place when it went
 * away (the following one, else the one before); `last`: selectors in the
 * page when no item is left; `scroll`: false to leave the page where it is
 * (the item is then only where the focus goes back to).
 */
function rememberPlace(anchor, { want, next, last = [], scroll = true } = {}) {
  const item = anchor.closest('[data-place]');
  const own = anchor.dataset.keep ? [`[data-keep="${CSS.escape(anchor.dataset.keep)}"]`] : [];
  const place = { key: null, top: 0, after: [], before: [], tops: new Map(), want: want ?? own, next: next ?? want ?? own, last, scroll, moved: false };
  if (!item) return place;
  const scope = item.closest('[role="tabpanel"]') ?? document;
  const items = Array.from(scope.querySelectorAll('[data-place]'));
  const at = items.indexOf(item);
  place.key = keyOf(item);
  place.top = item.getBoundingClientRect().top;
  place.after = items.slice(at + 1).map(keyOf);
  // One before it stays where it was; only the nearest few are ever looked for.
  for (const el of items.slice(Math.max(0, at - 3), at).reverse()) {
    place.before.push(keyOf(el));
    place.tops.set(keyOf(el), el.getBoundingClientRect().top);
  }
  return place;
}

/**
 * Scrolls the item acted on (or the one that took its place) back to where
 * it was and, just after a drawing (`refocus`), gives back a lost focus;
 * true when nothing had moved.
 */
function restorePlace(place, refocus) {
  if (place.moved) return true;
  let item = null;
  let top = place.top;
  let controls = place.want;
  if (place.key !== null) {
    item = itemOf(place.key);
    if (!item) {
      // The one that follows takes its place on screen; the one before stays where it was.
      controls = place.next;
      const after = place.after.find(itemOf);
      const before = after === undefined ? place.before.find(itemOf) : undefined;
      if (after !== undefined) item = itemOf(after);
      else if (before !== undefined) {
        item = itemOf(before);
        top = place.tops.get(before);
      }
    }
  }
  if (item && !shown(item)) return true;
  let still = true;
  if (item && place.scroll) {
    const scroller = scrollerOf(item);
    // Scrolled since by someone else (a script, the engine's own anchoring): theirs to keep.
    if (!refocus && place.left !== undefined && Math.abs(scroller.scrollTop - place.left) > 1) {
      place.moved = true;
      return true;
    }
    const moved = item.getBoundingClientRect().top - top;
    if (Math.abs(moved) >= 1) {
      scroller.scrollTop += moved;
      still = false;
    }
    place.left = scroller.scrollTop;
  }
  if (refocus && focusLost()) {
    const target = (item && firstMatch(item, controls)) ?? firstMatch(document, place.last);
    if (target) focusQuietly(target);
  }
  return still;
}

const nextFrame = () =>
  new Promise((resolve) => {
    requestAnimationFrame(resolve);
    setTimeout(resolve, FRAME_WAIT_MS);
  });

/**
 * Runs the redraw (which may also do the action's work) keeping the place of
 * the anchor: the control acted on, or the item it acts on. The redraw's
 * result or failure passes through.
 */
export async function keepPlace(anchor, redraw, options) {
  const place = rememberPlace(anchor, options);
  held.add(place);
  try {
    return await redraw();
  } finally {
    try {
      restorePlace(place, true);
      for (let frame = 0, still = 0; frame < SETTLE_FRAMES && still < STILL_FRAMES; frame += 1) {
        await nextFrame();
        still = restorePlace(place, false) ? still + 1 : 0;
      }
    } finally {
      held.delete(place);
    }
  }
}

/** Whether an action under way keeps the item's place: a list drawn in pieces draws it first. */
export function placeHeld(key) {
  for (const place of held) if (place.key === key || place.after[0] === key) return true;
  return false;
}

/** A drawing has put its new elements into the page: every place under way is kept at once. */
export function placesDrawn() {
  for (const place of held) restorePlace(place, true);
}

// -- news drawn in place ------------------------------------------------------------

/**
 * Draws a list again in place from news that no action of the user's asked
 * for (a pass the page did not start), keeping their place: the item the
 * focus is in, else the first one in sight, stays where it is on screen (but
 * a page at its top stays there, where new entries come in), and a focus the
 * drawing took away goes back to the same kind of control in the same item
 * (or, when it went away, in the item that took its place), else to another
 * of its controls, else to the first of `last` in the page. `controls`: a
 * selector for each kind of control the list draws; one outside the items is
 * found again in the panel. `draw` draws at once.
 */
export function keepSight(panel, controls, last, draw) {
  const focused = panel.contains(document.activeElement) ? document.activeElement : null;
  const kind = focused ? controls.find((selector) => focused.matches(selector)) : undefined;
  const item = focused?.closest('[data-place]');
  const want = item && kind ? [kind, ...controls] : [];
  const inPanel = kind && !item ? [`#${CSS.escape(panel.id)} ${kind}`] : [];
  const anchor = item ? focused : (Array.from(panel.querySelectorAll('[data-place]')).find((el) => el.getBoundingClientRect().bottom > 0) ?? panel);
  return keepPlace(anchor, draw, { want, next: want, last: [...inPanel, ...last], scroll: window.scrollY > 0 });
}

/**
 * The drawings of one tab's list: fresh ones (a switch to the tab, an
 * action's redraw) and ones in place (`keepSight`). A drawing in place waits
 * for a fresh one under way and then asks for its own answer, so it always
 * draws over a fresh drawing, never in its stead, and never shows older news.
 */
export function listDrawings() {
  let underway = null;
  let shown = null;
  return {
    /** Runs the fresh drawing (`draw` returns its promise). */
    fresh(draw) {
      const run = draw();
      underway = run;
      const done = () => {
        if (underway === run) underway = null;
      };
      run.then(done, done);
      return run;
    },
    /** Runs the drawing in place once no fresh one is under way. */
    async inPlace(draw) {
      while (underway) await underway.then(() => {}, () => {});
      return draw();
    },
    /** Notes what the tab shows now: answers and whatever else its drawing shows. */
    drawn(what) {
      shown = what;
    },
    /** Whether the tab shows that already: a drawing in place would change nothing, not even the focus. */
    showing(what) {
      return shown !== null && JSON.stringify(shown) === JSON.stringify(what);
    },
  };
}
