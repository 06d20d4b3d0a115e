// axe-core over every view of the pages in every language and theme: each
// tab, a recipe's editor open, the close question and the pill. Any finding
// at any impact fails, unless it is listed in ACCEPTED with the reason.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import AxeBuilder from '@axe-core/playwright';
import axe from 'axe-core';

import { browserForFile, openPage } from './pagehost.mjs';
import { LANGUAGES } from './support.mjs';
import { a11yHost } from './a11y_support.mjs';
import { openMain, openTab } from './tabs_support.mjs';

// Findings left as they are: rule id -> why. None at present.
const ACCEPTED = new Map();

const TABS = ['activity', 'staging', 'facts', 'help', 'settings'];
const browser = browserForFile();

// Beside the default rules, one axe leaves off: a control whose name leaves
// out words it shows is announced as something other than what a person sees
// on it. Its check skips words it takes for an icon font's ligatures, and it
// takes joined Arabic letters for such; the pages use no icon font, so no
// words are skipped.
const EXTRA_RULES = { 'label-content-name-mismatch': { enabled: true } };
const NO_ICON_FONT = { checks: [{ id: 'label-content-name-mismatch', options: { pixelThreshold: 1.01 } }] };
const axeSource = `${axe.source};axe.configure(${JSON.stringify(NO_ICON_FONT)});`;

async function findings(page, view) {
  const result = await new AxeBuilder({ page, axeSource }).options({ rules: EXTRA_RULES }).analyze();
  return result.violations
    .filter((v) => !ACCEPTED.has(v.id))
    .flatMap((v) => v.nodes.map((node) => `${view}: ${v.id} (${v.impact}) at ${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ')}`));
}

describe('axe-core over the pages', { concurrency: 4 }, () => {
  for (const language of LANGUAGES) {
    for (const theme of ['light', 'dark']) {
      test(`${language}, ${theme}`, async () => {
        await a11yHost({ language, theme }, async (host) => {
          const found = [];
          const page = await openMain(browser(), host, { colorScheme: theme });
          await page.waitForSelector('#tab-recipes .card');
          found.push(...(await findings(page, 'recipes')));
          for (const tab of TABS) {
            await openTab(page, tab);
            found.push(...(await findings(page, tab)));
          }
          await page.click('.tab[data-tab="recipes"]');
          await page.click('.card[data-id="custom-1"] .card-toggle');
          await page.waitForSelector('.card[data-id="custom-1"] .editor');
          found.push(...(await findings(page, 'editor')));
          await host.emit('close-requested');
          await page.waitForSelector('#close-ask[open]');
          found.push(...(await findings(page, 'close question')));

          const pill = await openPage(browser(), host, '/pill.html', { size: { width: 340, height: 104 }, colorScheme: theme });
          await host.invoke('set_rule_enabled', { id: 'custom-1', enabled: true });
          await host.invoke('run_now');
          await pill.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
          found.push(...(await findings(pill, 'pill')));
          assert.deepEqual(page.errors, []);
          assert.deepEqual(found, []);
        });
      });
    }
  }
});
