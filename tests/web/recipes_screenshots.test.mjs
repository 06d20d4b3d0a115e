// Screenshots of the Recipes tab, of a card that names a month folder and of
// an open editor with its dry run, in English and Arabic in both themes and
// in French and Spanish (light), saved in <build>/screenshots/ for a person
// to look at. Each also checks the direction and colours it was taken in.

import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, rule, screenshotDir } from './pagehost.mjs';
import { card, openRecipes, redrawRecipes, settle, withRecipes } from './recipes_rig.mjs';

const BACKGROUND = { light: 'rgb(245, 246, 248)', dark: 'rgb(18, 22, 28)' };

const browser = browserForFile();
mkdirSync(screenshotDir, { recursive: true });

function assertWritten(file) {
  assert.ok(statSync(file).size > 10000, `${file} looks empty`);
}

// One recipe on, two that clash, one of the user's own to edit, and files for
// the counts and the dry run.
const rules = [
  rule('custom-1', 'Invoices', {
    enabled: false,
    mode: 'manual',
    watches: ['{downloads}', '{desktop}'],
    conditions: { extensions: ['pdf'], name_patterns: ['*invoice*', '*receipt*'], exclude_patterns: ['*draft*'], older_than_days: 1 },
    action: { kind: 'move_to', dest: '{documents}/Invoices/{year}' },
  }),
  rule('custom-2', 'Photos A', { conditions: { categories: ['Images'] }, action: { kind: 'move_to', dest: '{pictures}/A' } }),
  rule('custom-3', 'Photos B', { conditions: { categories: ['Images'] }, action: { kind: 'move_to', dest: '{pictures}/B' } }),
];
const files = { 'Downloads/invoice-march.pdf': 'a', 'Desktop/receipt taxi.pdf': 'b', 'Downloads/invoice draft.pdf': 'c', 'Desktop/old.txt': 'd' };
// A recipe that files into a month folder, and a window width at which its
// description's year and month ("(2026-12).") come to the end of a line.
const MONTH_CARDS = {
  en: ['collect-money', 772],
  ar: ['photos-out-of-downloads', 900],
  es: ['photos-out-of-downloads', 748],
  fr: ['collect-money', 796],
};

async function shoot(language, theme, { editor = true } = {}) {
  await withRecipes({ language, rules, files }, async (host) => {
    const page = await openRecipes(browser(), host, { colorScheme: theme });
    await page.waitForFunction((code) => document.documentElement.lang === code, language);
    await host.invoke('set_rule_enabled', { id: 'tidy-desktop', enabled: true });
    await redrawRecipes(page);
    await settle(host);
    assert.equal(await page.getAttribute('html', 'dir'), language === 'ar' ? 'rtl' : 'ltr');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), BACKGROUND[theme]);
    const list = path.join(screenshotDir, `recipes-${language}-${theme}.png`);
    await page.screenshot({ path: list });
    assertWritten(list);
    const [id, width] = MONTH_CARDS[language];
    await page.setViewportSize({ width, height: 900 });
    const month = path.join(screenshotDir, `recipe-month-${language}-${theme}.png`);
    await card(page, id).screenshot({ path: month });
    assertWritten(month);
    if (!editor) return;
    await card(page, 'custom-1').locator('.card-title').click();
    await page.waitForSelector('.card.open .editor');
    await card(page, 'custom-1').locator('[data-keep="editor:dryrun:custom-1"]').click();
    await page.waitForSelector('.card.open .dryrun:not([hidden])');
    // The whole open card, just below the pinned bar and the list head.
    await page.setViewportSize({ width: 900, height: 1700 });
    await page.evaluate(() => {
      const pinned = document.querySelector('.list-head').getBoundingClientRect().bottom;
      window.scrollBy(0, document.querySelector('.card.open').getBoundingClientRect().top - pinned - 8);
    });
    const edit = path.join(screenshotDir, `editor-${language}-${theme}.png`);
    await page.screenshot({ path: edit });
    assertWritten(edit);
    assert.deepEqual(page.errors, []);
  });
}

describe('recipes screenshots', () => {
  for (const language of ['en', 'ar']) {
    for (const theme of ['light', 'dark']) {
      test(`recipes and editor, ${language}, ${theme}`, () => shoot(language, theme));
    }
  }
  for (const language of ['fr', 'es']) {
    test(`recipes and editor, ${language}`, () => shoot(language, 'light'));
  }
});
