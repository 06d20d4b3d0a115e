// Where the page tests find what they test: the pages as the build staged
// them (the shipped modules with their string tables), the back end's tables,
// and the build folder for what the tests leave behind.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const sourceDir = process.env.DRAWLYNE_SOURCE_DIR ?? path.resolve(here, '../..');
export const buildDir = process.env.DRAWLYNE_BUILD_DIR ?? path.join(sourceDir, 'build/test');
export const stagedDir = path.join(buildDir, 'web-staged');
export const LANGUAGES = ['en', 'ar', 'es', 'fr'];

/** The file URL of a staged page file, e.g. "assets/theme.js"; fails plainly when the build has not run. */
export function staged(rel) {
  const file = path.join(stagedDir, rel);
  if (!existsSync(file)) throw new Error(`${file} is missing: build the project first (the pages are staged at build time)`);
  return pathToFileURL(file).href;
}

/** The back end's table of the language, as its file holds it. */
export function backEndTable(code) {
  return JSON.parse(readFileSync(path.join(sourceDir, 'app/src/i18n', `${code}.json`), 'utf8'));
}

/** A home folder whose Chrome saves downloads to "Web downloads", not Downloads, so the editor offers that folder. */
export function homeWithBrowserFolder() {
  const home = mkdtempSync(path.join(tmpdir(), 'drawlyne-browser-'));
  const prefs = path.join(home, 'AppData/Local/Google/Chrome/Default');
  mkdirSync(prefs, { recursive: true });
  const downloads = path.join(home, 'Web downloads');
  mkdirSync(downloads);
  writeFileSync(path.join(prefs, 'Preferences'), JSON.stringify({ download: { default_directory: downloads } }));
  return { web: home, webDownloads: downloads };
}
