// The Settings tab: appearance and text size, language, what closing the
// window does and start at login, and which copy this is. Each choice takes
// effect on the page at once and is then stored by the back end; a refusal
// puts the page back as the back end has it.

import {
  ZOOM_STEPS,
  applyTheme,
  applyZoom,
  callCommand,
  languageMenu,
  languageNameInSentence,
  resolvedTheme,
  translate,
} from './theme.js';
import { changeLanguage, defineTab, make, makeButton, platformSet, platformText, showFlash, state, titledSection as section } from './frame.js';
import { pressEnded } from './place.js';

let drawing = 0;

/**
 * A group of radio buttons: `choices` are [value, label nodes or texts];
 * `onPick` gets the value. A legend that repeats the section's heading is
 * only for screen readers.
 */
function radioGroup(name, legend, choices, selected, onPick, { legendShown = true } = {}) {
  const set = make('fieldset', `choices ${name}`);
  set.append(make('legend', legendShown ? '' : 'unseen', legend));
  for (const [value, ...label] of choices) {
    const option = make('label', 'choice');
    const input = make('input');
    input.type = 'radio';
    input.name = name;
    input.value = String(value);
    input.checked = value === selected;
    input.addEventListener('change', () => {
      if (input.checked) onPick(value);
    });
    option.append(input, ...label);
    set.append(option);
  }
  return set;
}

const dim = (text) => make('span', 'dim', text);

/** The start-at-login hint for the system, whether the system holds it back, and whether it is a store copy. */
export function loginHintKey(system, locked, packaged) {
  const how = locked ? 'locked' : packaged ? 'packaged' : 'plain';
  return `signin.hint.${system}.${how}`;
}

export function installedFromKey(system, packaged) {
  if (system === 'linux') return packaged ? 'signin.installed.linux_sandboxed' : 'signin.installed.linux_download';
  if (system === 'macos') return packaged ? 'signin.installed.mac_store' : 'signin.installed.mac_download';
  return packaged ? 'signin.installed.microsoft_store' : 'signin.installed.windows_download';
}

export async function drawSettings(panel) {
  const mine = ++drawing;
  const status = await callCommand('background_status');
  await pressEnded();
  if (mine !== drawing) return;
  state.status = status;
  const system = platformSet();
  const redraw = () => drawSettings(panel);

  // -- how it looks
  const looks = section('settings.looks.title', platformText('appearance_hint'));
  const now = resolvedTheme('system') === 'dark' ? 'settings.looks.currently_dark' : 'settings.looks.currently_light';
  const themes = [
    ['system', platformText('follow_system'), ' ', dim(translate(now))],
    ['light', translate('settings.looks.light')],
    ['dark', translate('settings.looks.dark')],
  ];
  looks.append(
    radioGroup('theme', translate('settings.looks.appearance'), themes, status.theme, async (theme) => {
      applyTheme(theme);
      try {
        await callCommand('set_theme', { theme });
        status.theme = theme;
      } catch (error) {
        applyTheme(status.theme);
        showFlash(String(error), 'bad');
        redraw();
      }
    }),
  );
  const sizes = ZOOM_STEPS.map((n) => (n === 100 ? [n, `${n}%`, ' ', dim(translate('settings.looks.normal'))] : [n, `${n}%`]));
  looks.append(
    radioGroup('zoom', translate('settings.looks.size'), sizes, status.zoom_percent, async (percent) => {
      applyZoom(percent);
      try {
        await callCommand('set_zoom', { percent });
        status.zoom_percent = percent;
      } catch (error) {
        applyZoom(status.zoom_percent);
        showFlash(String(error), 'bad');
        redraw();
      }
    }),
  );

  // -- language
  const language = section('settings.language.title', translate('settings.language.hint'));
  const languageState = state.languageState;
  const languages = languageMenu().map(([value, name]) => {
    if (value === 'system') return [value, translate('language.follow_system', { language: languageNameInSentence(languageState?.system ?? 'en') })];
    const label = make('span', '', name);
    label.lang = value;
    return [value, label];
  });
  const languageChoices = radioGroup('language', translate('settings.language.title'), languages, languageState?.choice, (choice) => changeLanguage(choice), { legendShown: false });
  // The whole option is in its language, its radio button too: a screen
  // reader speaks the button's name in the button's language.
  for (const input of languageChoices.querySelectorAll('input')) {
    if (input.value !== 'system') input.closest('label').lang = input.value;
  }
  language.append(languageChoices);

  // -- running in the background
  const background = section('settings.background.title', platformText('background_hint'));
  const closing = [
    [true, platformText('close_to_tray')],
    [false, translate('settings.background.quit')],
  ];
  background.append(
    radioGroup('close', translate('settings.background.close'), closing, status.close_to_tray, async (closeToTray) => {
      await callCommand('set_close_behaviour', { closeToTray });
      status.close_to_tray = closeToTray;
      status.close_prompted = true;
    }),
  );
  const login = make('input');
  login.type = 'checkbox';
  login.id = 'start-at-login';
  login.checked = status.start_at_login;
  login.disabled = status.login_locked;
  login.addEventListener('change', async () => {
    const want = login.checked;
    try {
      const on = await callCommand('set_start_at_login', { on: want });
      login.checked = on;
      status.start_at_login = on;
      showFlash(on ? platformText('will_start') : translate('settings.background.wont_start'));
    } catch (error) {
      login.checked = !want;
      showFlash(String(error), 'bad');
      redraw();
    }
  });
  const loginLine = make('label', 'check');
  loginLine.append(login, make('span', '', platformText('start_at_login')));
  const hideNow = makeButton(translate('settings.background.hide_now'), 'hide-now');
  hideNow.addEventListener('click', async () => {
    await callCommand('set_close_behaviour', { closeToTray: true });
    status.close_to_tray = true;
    status.close_prompted = true;
    await callCommand('hide_window');
  });
  const quitNow = makeButton(translate('settings.background.quit_now'), 'quit-now');
  quitNow.addEventListener('click', () => callCommand('quit_app'));
  const buttons = make('div', 'buttons');
  buttons.append(hideNow, quitNow);
  background.append(loginLine, make('p', 'hint login-hint', translate(loginHintKey(system, status.login_locked, status.packaged))), buttons);

  // -- this copy
  const copy = section('settings.copy.title');
  const facts = make('table', 'facts copy');
  const version = make('td', 'version', status.version);
  version.dir = 'ltr';
  for (const [key, value] of [
    ['settings.copy.version', version],
    ['settings.copy.installed_from', make('td', '', translate(installedFromKey(system, status.packaged)))],
  ]) {
    const row = make('tr');
    row.append(make('th', '', translate(key)), value);
    facts.append(row);
  }
  copy.append(facts, make('p', 'hint', translate('settings.copy.hint')));

  // A choice that redraws the tab (the language) keeps the focus on its button.
  const body = panel.querySelector('.panel-body');
  const focused = body.contains(document.activeElement) ? document.activeElement : null;
  body.replaceChildren(looks, language, background, copy);
  if (focused?.name) {
    const same = Array.from(body.querySelectorAll('input')).find((el) => el.name === focused.name && el.value === focused.value);
    same?.focus();
  }
}

defineTab('settings', (panel) => drawSettings(panel));
