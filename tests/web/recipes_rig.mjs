// What the Recipes tab's page tests share: a configuration with the shipped
// recipes and the test's own rules, the main page opened and settled, and
// small reads of the tab.

import { readFileSync } from 'node:fs';
import path from 'node:path';

import { openPage, settings, waitFor, withHost } from './pagehost.mjs';
import { withPageModule } from './tabs_support.mjs';

/**
 * Runs the body with a host whose configuration holds the ten shipped recipes
 * (switched off) followed by `rules`: an earlier version of the file, which
 * the store rebuilds around the shipped recipes. `env` is added to the host's
 * environment while it starts.
 */
export async function withRecipes({ language = 'en', rules = [], files = {}, env = {} } = {}, body) {
  const config = { version: 1, settings: settings({ close_prompted: true, language }), rules };
  const saved = Object.keys(env).map((name) => [name, process.env[name]]);
  Object.assign(process.env, env);
  try {
    return await withHost({ config, files }, body);
  } finally {
    for (const [name, value] of saved) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

/** Opens the main page and waits until its Recipes tab is drawn in the configured language. */
export async function openRecipes(browser, host, options = {}) {
  const page = await openPage(browser, host, '/index.html', { size: { width: 900, height: 900 }, ...options });
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await waitFor(async () => (await host.commandNames()).includes('language_state'), 'language_state');
  await page.waitForSelector('#tab-recipes .card');
  await settle(host);
  return page;
}

/** Waits until the page has sent no command for a while, so no drawing is half done. */
export async function settle(host) {
  let last = -1;
  let quietSince = Date.now();
  await waitFor(async () => {
    const n = (await host.commandNames()).length;
    if (n !== last) {
      last = n;
      quietSince = Date.now();
    }
    return Date.now() - quietSince > 300;
  }, 'the page to settle');
}

/** Draws the tab again, as the frame does when the back end's status or the browser folder arrives. */
export function redrawRecipes(page) {
  return withPageModule(page, 'frame', (frame) => {
    frame.drawTab('recipes');
  });
}

export const card = (page, id) => page.locator(`#tab-recipes .card[data-id="${id}"]`);

/** The stored configuration, as the back end last wrote it. */
export function storedConfig(host) {
  return JSON.parse(readFileSync(path.join(host.data, 'config.json'), 'utf8'));
}

export function storedRule(host, id) {
  return storedConfig(host).rules.find((r) => r.id === id);
}

/** The text of the element without the directional isolates the page wraps paths and names in. */
export const bare = (text) => String(text).replace(/[\u2066-\u2069]/g, '');

export async function waitForText(page, selector, text) {
  await page.waitForFunction(
    ([sel, want]) => document.querySelector(sel)?.textContent === want,
    [selector, text],
  );
}
