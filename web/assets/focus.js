// Keeping the keyboard focus inside the page. The window around the page has
// nothing else to focus: when the focus leaves the page's last control, the
// web view hands it to its own container, which a screen reader announces as
// an unnamed, empty object and from which Tab does not come back at once. So
// Tab past the last control comes round to the first, and Shift+Tab past the
// first to the last, within the open dialog when there is one (the page's
// dialogs are modal: the page behind them is inert).

/** Whether the element takes part in the Tab order: focusable, enabled, drawn, not shut away. */
function isTabStop(el) {
  if (el.tabIndex < 0 || el.disabled) return false;
  if (el.closest('[inert]')) return false;
  if (el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

/**
 * The controls that Tab visits in the scope, in order. Of a group of radio
 * buttons only one is visited: the ticked one, else the first.
 */
export function tabStops(scope) {
  const stops = [];
  const groups = new Set();
  for (const el of scope.querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]')) {
    if (!isTabStop(el)) continue;
    if (el.type === 'radio' && el.name) {
      if (groups.has(el.name)) continue;
      groups.add(el.name);
      const group = Array.from(scope.querySelectorAll('input[type="radio"]')).filter((r) => r.name === el.name && isTabStop(r));
      stops.push(group.find((r) => r.checked) ?? el);
      continue;
    }
    stops.push(el);
  }
  return stops;
}

/** Where Tab runs: the open dialog, else the whole page. */
function tabScope(doc) {
  return doc.querySelector('dialog[open]') ?? doc.body;
}

/** The first control of the page (or of its open dialog), or null. */
export function firstTabStop(doc = document) {
  return tabStops(tabScope(doc))[0] ?? null;
}

/** Makes Tab and Shift+Tab come round at the ends of the page instead of leaving it. */
export function keepTabInPage(doc = document) {
  doc.addEventListener('keydown', (event) => {
    // WebKitGTK gives Shift+Tab the key "Unidentified" (the keyval
    // ISO_Left_Tab) and the code "Tab".
    const tab = event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
    if (!tab || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    const stops = tabStops(tabScope(doc));
    if (stops.length === 0) return;
    const at = stops.indexOf(doc.activeElement);
    let next = null;
    if (!event.shiftKey && at === stops.length - 1) next = stops[0];
    else if (event.shiftKey && at === 0) next = stops.at(-1);
    if (!next) return;
    event.preventDefault();
    next.focus();
  });
}
