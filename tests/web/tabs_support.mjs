// What the tests of the main page's tabs share: a host over a configuration,
// home files and a logbook of the test's making, the main page opened on it,
// and the tabs' texts as the back end's tables hold them.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { openPage, settings, waitFor, withHost } from './pagehost.mjs';

/** Fills a table text's placeholders (no isolates: for left-to-right pages). */
export function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

/** One logbook entry in the file's form. */
export function logEntry(fields) {
  return { undone: false, redone: false, purged: false, kind: 'moved', rule: 'Papers', ...fields };
}

/** Writes the entries (oldest first, as the file holds them) as the data folder's logbook. */
export function writeLogbook(dataDir, entries) {
  writeFileSync(path.join(dataDir, 'undo-log.jsonl'), entries.map((e) => `${JSON.stringify(e)}\n`).join(''));
}

/** Makes a file below the folder with the text, creating its folders. */
export function makeFile(file, text = 'x') {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

/** The data folder's configuration as the back end wrote it. */
export function storedConfig(host) {
  return JSON.parse(readFileSync(path.join(host.data, 'config.json'), 'utf8'));
}

/**
 * Runs the body with a host: `settings` are added to the configuration's
 * (the close question answered), `logbook` (entries, oldest first) is written
 * before the page opens, `files` are made below the home folder.
 */
export function hostWith({ language = 'en', theme = 'system', rules = [], files = {}, logbook, extra = {} } = {}, body) {
  const config = { version: 3, settings: settings({ close_prompted: true, language, theme, ...extra }), rules };
  return withHost({ config, files }, async (host) => {
    if (logbook) writeLogbook(host.data, typeof logbook === 'function' ? logbook(host) : logbook);
    return body(host);
  });
}

/** Opens the main page and waits until the back end's status and language arrived. */
export async function openMain(browser, host, options) {
  const page = await openPage(browser, host, '/index.html', options);
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await waitFor(async () => (await host.commandNames()).includes('language_state'), 'language_state');
  return page;
}

/** Switches to the tab and waits until its drawing put something into its panel. */
export async function openTab(page, tab) {
  await page.click(`.tab[data-tab="${tab}"]`);
  await page.waitForSelector(`#tab-${tab} .panel-body > *`);
}

/** Waits until the status line says exactly the text. */
export async function waitStatus(page, text) {
  try {
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, text);
  } catch {
    throw new Error(`the status line says ${JSON.stringify(await page.textContent('#status'))}, not ${JSON.stringify(text)}`);
  }
}

/** Imports one of the page's own modules ("frame", "logbook", …) inside the page and runs `use` with it. */
export function withPageModule(page, name, use, arg) {
  return page.evaluate(
    async ([moduleName, source, value]) => {
      // The served names carry eight characters of a hash of their content:
      // the module is the one the page loaded.
      const named = new RegExp(`/assets/${moduleName}(?:-[\\w-]{8})?\\.js$`);
      const url = performance
        .getEntriesByType('resource')
        .map((entry) => entry.name)
        .find((name) => named.test(name));
      if (!url) throw new Error(`the page loaded no module ${moduleName}`);
      const mod = await import(url);
      return new Function('mod', 'value', `return (${source})(mod, value);`)(mod, value);
    },
    [name, use.toString(), arg],
  );
}
