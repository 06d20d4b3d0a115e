// What a screen reader reads from the main page, in chromium: controls that
// look alike say which recipe they act on, a control and the field beside it
// have names of their own, disclosure buttons say whether they are open,
// decoration is not read, and each language option is in its own language.
// The real window's accessible tree is read in tests/shell/a11y_test.cpp.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile } from './pagehost.mjs';
import { backEndTable } from './support.mjs';
import { a11yHost } from './a11y_support.mjs';
import { openMain, openTab } from './tabs_support.mjs';

const browser = browserForFile();

/**
 * The language button as chromium's accessibility tree reads it (its name
 * and description), with its tooltip (the title attribute; null without).
 */
async function globeReading(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#globe' });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const [node] = nodes;
    return {
      name: node.name?.value ?? '',
      description: node.description?.value ?? '',
      tooltip: await page.getAttribute('#globe', 'title'),
    };
  } finally {
    await cdp.detach();
  }
}

describe('names, states and languages a screen reader reads', { concurrency: 2 }, () => {
  for (const language of ['en', 'ar']) {
    test(language, async () => {
      const text = backEndTable(language);
      await a11yHost({ language }, async (host) => {
        const page = await openMain(browser(), host);
        await page.waitForSelector('#tab-recipes .card');
        const count = (role, name) => page.getByRole(role, { name, exact: true }).count();

        // The tab list is named; the ticked language in the menu is read without its tick.
        assert.equal(await count('tablist', 'Drawlyne'), 1);
        // The language button keeps its name whether its menu is open or not,
        // and is not described by its name a second time. Its tooltip, the
        // same words, is there only while the menu is closed: it would cover
        // the menu's first entry.
        const globe = text['language.globe.label'];
        const closed = { name: globe, description: '', tooltip: globe };
        assert.deepEqual(await globeReading(page), closed);
        await page.click('#globe');
        assert.deepEqual(await globeReading(page), { name: globe, description: '', tooltip: null }, 'opened by a click');
        const ticked = await page.$eval('#globe-menu [aria-checked="true"]', (el) => el.textContent);
        assert.equal(await count('menuitemradio', ticked), 1);
        await page.keyboard.press('Escape');
        assert.deepEqual(await globeReading(page), closed, 'closed by Escape');
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await globeReading(page), { name: globe, description: '', tooltip: null }, 'opened by a key');
        await page.click('#wordmark');
        assert.deepEqual(await globeReading(page), closed, 'closed by a click elsewhere');

        // Each card's actions are described by the card's recipe name.
        const described = await page.$$eval('#tab-recipes .card', (cards) =>
          cards.map((card) => {
            const name = card.querySelector('.card-toggle .name').textContent;
            const actions = Array.from(card.querySelectorAll('.card-actions button'));
            return actions.length > 0 && actions.every((b) => document.getElementById(b.getAttribute('aria-describedby'))?.textContent === name);
          }),
        );
        assert.ok(described.length > 0 && described.every(Boolean), JSON.stringify(described));

        // In the editor, the way of matching and the words each have a name of their own.
        await page.click('.card[data-id="custom-1"] .card-toggle');
        await page.waitForSelector('.card[data-id="custom-1"] .editor');
        const label = text['editor.name.label'];
        const mode = await page.$eval('.card[data-id="custom-1"] select[data-keep^="editor:name-mode"]', (el) => el.selectedOptions[0].textContent);
        assert.equal(await count('combobox', label), 1);
        assert.equal(await count('textbox', `${label} ${mode}`), 1);

        // Help: the questions are disclosure buttons that say whether they are open, without the chevron.
        await openTab(page, 'help');
        const question = page.getByRole('button', { name: text['help.faq.1.q'], exact: true, expanded: false });
        assert.equal(await question.count(), 1);
        await question.click();
        // The answer opens once the click has been handled: waited for, not looked at once.
        const opened = page.getByRole('button', { name: text['help.faq.1.q'], exact: true, expanded: true });
        await opened.waitFor();
        assert.equal(await opened.count(), 1);

        // Settings: each language option is in its own language.
        await openTab(page, 'settings');
        const langs = await page.$$eval('#tab-settings input[name="language"]', (inputs) =>
          inputs.filter((i) => i.value !== 'system').map((i) => [i.value, i.closest('[lang]').lang]));
        assert.ok(langs.length >= 4);
        for (const [value, lang] of langs) assert.equal(lang, value);
      });
    });
  }
});
