// The notice window's page: shows the notice the back end composed, opens the
// main window on a press, dismisses the notice with the cross.

import {
  applyTheme,
  applyTranslations,
  callCommand,
  isTheme,
  listenEvent,
  pathPieces,
  setLanguage,
  showText,
  textDirection,
  unbrokenDates,
} from './theme.js';

const cross = document.getElementById('pill-x');
const card = document.querySelector('.card');

function applyLanguage(code) {
  const lang = setLanguage(code);
  document.documentElement.lang = lang;
  document.documentElement.dir = textDirection();
  applyTranslations();
}

// A null answer keeps what is shown: the window may be showing the last
// notice while the back end has already let it go.
//
// The button is named by the words it shows, title and body. A notice comes
// as a new button into the alert region around it: WebKit announces a live
// region's new elements, not words changed inside an element it has.
async function showNotice() {
  const notice = await callCommand('pill_message');
  if (notice == null) return;
  const shown = document.getElementById('pill');
  const next = shown.cloneNode(true);
  const title = next.querySelector('#pill-title');
  const body = next.querySelector('#pill-body');
  showText(title, notice.title);
  showText(body, notice.body);
  for (const path of [...title.querySelectorAll('.path-text'), ...body.querySelectorAll('.path-text')]) {
    path.replaceWith(pathRun(path.textContent));
  }
  shown.replaceWith(next);
  keepLongNamesInside();
}

// A path in the notice: one left-to-right isolate whose folder names run
// inline, each kept whole (and a date in a name even when the name breaks),
// with a line break allowed only after a separator (a <wbr>, which puts no
// character into the copied or spoken words). Boxes of their own would be
// counted as lines by WebKit's three-line cut, which then ends the body
// halfway, and would let a full stop after the path start a line.
function pathRun(path) {
  const run = document.createElement('span');
  run.className = 'path-run';
  run.dir = 'ltr';
  pathPieces(path).forEach((piece, i) => {
    if (i > 0) run.append(document.createElement('wbr'));
    const name = document.createElement('span');
    name.append(...unbrokenDates(piece));
    run.append(name);
  });
  return run;
}

// A folder name wider than the body's line on its own may break (at its
// spaces, pill.css), where it would otherwise run out of sight. Measured
// whole, each time the window's size changes too (a page may be drawn before
// its window is shown).
function keepLongNamesInside() {
  const body = document.getElementById('pill-body');
  const names = [...body.querySelectorAll('.path-run > span')];
  for (const name of names) name.classList.remove('long');
  const width = body.clientWidth;
  if (width === 0) return;
  const long = names.filter((name) => drawnWidth(name) > width);
  for (const name of long) name.classList.add('long');
}

// A path's last name is measured with what no line may break off it: the
// full stop or comma written right after the path.
function drawnWidth(name) {
  const range = document.createRange();
  range.selectNodeContents(name);
  const after = name.nextElementSibling === null ? name.parentElement.nextSibling : null;
  if (after?.nodeType === Node.TEXT_NODE) range.setEnd(after, /^[\u00a0\u202f]?\S*/u.exec(after.data)[0].length);
  return range.getBoundingClientRect().width;
}

function dismiss(event) {
  event.stopPropagation();
  callCommand('hide_pill');
}

applyTranslations();

callCommand('language_state').then(
  (state) => applyLanguage(state.resolved),
  () => {},
);

// The cross lies over the card beside the button, never inside it, so both
// stay separate controls with names of their own.
cross.addEventListener('click', dismiss);
cross.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    dismiss(event);
  }
});
card.addEventListener('click', () => callCommand('open_from_pill'));
new ResizeObserver(() => keepLongNamesInside()).observe(card);

listenEvent('pill', () => showNotice());
listenEvent('language', (event) => {
  applyLanguage(event.payload);
  showNotice();
});
listenEvent('theme', (event) => {
  if (isTheme(event.payload)) applyTheme(event.payload);
});

showNotice();

callCommand('theme_pref').then(
  (theme) => {
    if (isTheme(theme)) applyTheme(theme);
  },
  () => {},
);
