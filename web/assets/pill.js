// The notice window's page: shows the notice the back end composed, opens the
// main window on a press, dismisses the notice with the cross.

import {
  applyTheme,
  applyTranslations,
  callCommand,
  isTheme,
  listenEvent,
  setLanguage,
  showText,
  textDirection,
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
// The button is named by the title and described by the body. A notice comes
// as a new button into the alert region around it: WebKit announces a live
// region's new elements, not words changed inside an element it has.
async function showNotice() {
  const notice = await callCommand('pill_message');
  if (notice == null) return;
  const shown = document.getElementById('pill');
  const next = shown.cloneNode(true);
  showText(next.querySelector('#pill-title'), notice.title);
  showText(next.querySelector('#pill-body'), notice.body);
  shown.replaceWith(next);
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
