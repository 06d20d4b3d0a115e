// The main page's hand-over when its window is hidden to the tray, in
// chromium against the test host: the view one page gives is shown by a page
// built anew onto what the back end holds by then, and a page that holds
// input only it has asks to be kept.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile, openPage, rule, settings, waitFor, withHost } from './pagehost.mjs';

const browser = browserForFile();

const RULES = [
  rule('papers', 'Papers', { conditions: { extensions: ['pdf'] } }),
  rule('notes', 'Notes', { conditions: { extensions: ['txt'] } }),
  rule('junk', 'Junk', { conditions: { extensions: ['zip'] }, action: { kind: 'stage_delete' } }),
];
const FILES = { 'Downloads/a.pdf': 'x', 'Downloads/b.zip': 'x', 'Downloads/c.zip': 'x' };

function hostWith(body, { closePrompted = true } = {}) {
  return withHost({ config: { version: 3, settings: settings({ close_prompted: closePrompted, language: 'en' }), rules: RULES }, files: FILES }, body);
}

async function openMain(host) {
  const page = await openPage(browser(), host, '/index.html');
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '' && window.__drawlyne_view);
  await page.waitForSelector('.card[data-id="junk"]');
  return page;
}

const leave = (page) => page.evaluate(() => window.__drawlyne_view.leave());

async function openCard(page, id) {
  await page.click(`[data-keep="head:${id}"]`);
  await page.waitForSelector(`.card[data-id="${id}"] .editor`);
}

async function showTab(page, tab) {
  await page.click(`.tab[data-tab="${tab}"]`);
  await page.waitForSelector(`#tab-${tab}:not([hidden])`);
}

describe('the view a hidden window hands over', () => {
  test('a page built again shows the tab, cards, search, filters and selection onto fresh data', async () => {
    await hostWith(async (host) => {
      await host.invoke('run_now');
      const page = await openMain(host);
      await openCard(page, 'papers');
      await openCard(page, 'notes');
      await showTab(page, 'activity');
      await page.waitForSelector('#tab-activity .search');
      await page.fill('#tab-activity .search', 'a.pdf');
      await page.selectOption('#tab-activity select.state', 'moved');
      await showTab(page, 'staging');
      await page.waitForSelector('#tab-staging input[type=checkbox]');
      const staged = await page.$$eval('#tab-staging tbody tr', (rows) => rows.map((r) => [r.querySelector('.file').textContent, r.dataset.id]));
      const [, chosenId] = staged.find(([name]) => name === 'b.zip');
      await page.check(`#tab-staging input[value="${chosenId}"]`);

      const left = await leave(page);
      assert.equal(left.keep, false);
      await page.close();
      // Meanwhile, elsewhere: a recipe is removed.
      await host.invoke('delete_rule', { id: 'notes' });

      const again = await openMain(host);
      await again.evaluate((view) => window.__drawlyne_view.restore(view), left.view);
      assert.equal(await again.getAttribute('.tab.active', 'data-tab'), 'staging');
      const checked = await again.$$eval('#tab-staging tbody tr', (rows) => rows.map((r) => [r.querySelector('.file').textContent, r.querySelector('input').checked]));
      assert.deepEqual(checked.sort(), [['b.zip', true], ['c.zip', false]]);
      assert.equal(await again.isDisabled('#tab-staging .purge'), false);

      await showTab(again, 'recipes');
      await again.waitForSelector('.card[data-id="papers"] .editor');
      assert.deepEqual(await again.$$eval('.card.open', (cards) => cards.map((c) => c.dataset.id)), ['papers']);
      await showTab(again, 'activity');
      await again.waitForSelector('#tab-activity .search');
      assert.equal(await again.inputValue('#tab-activity .search'), 'a.pdf');
      assert.equal(await again.inputValue('#tab-activity select.state'), 'moved');
      assert.equal(await again.evaluate(() => window.__drawlyneError ?? null), null);
      await again.close();
    });
  });

  test('the Help tab comes back with its open questions and where it was scrolled to', async () => {
    await hostWith(async (host) => {
      const page = await openMain(host);
      await showTab(page, 'help');
      await page.click('#tab-help details[data-question="6"] summary');
      await page.click('#tab-help details[data-question="14"] summary');
      const at = await page.evaluate(() => {
        window.scrollTo(0, 500);
        return window.scrollY;
      });
      assert.equal(at, 500);
      const left = await leave(page);
      assert.equal(left.keep, false);
      await page.close();

      const again = await openMain(host);
      await again.evaluate((view) => window.__drawlyne_view.restore(view), left.view);
      assert.equal(await again.getAttribute('.tab.active', 'data-tab'), 'help');
      assert.deepEqual(await again.$$eval('#tab-help details[open]', (open) => open.map((d) => d.dataset.question)), ['6', '14']);
      await waitFor(async () => (await again.evaluate(() => window.scrollY)) === 500, 'the scroll position');
      await again.close();
    });
  });

  test('a page asks to be kept while it holds input only it has', async () => {
    const cases = [
      ['an open card left as stored', false, async (page) => openCard(page, 'papers')],
      [
        'a field typed into',
        true,
        async (page) => {
          await openCard(page, 'papers');
          await page.fill('.card[data-id="papers"] input.ed-field', 'holiday, trip photos');
        },
      ],
      [
        'a folder added',
        true,
        async (page) => {
          await openCard(page, 'papers');
          await page.selectOption('[data-keep="editor:folder-add:papers"]', '{desktop}');
        },
      ],
      [
        'a recipe just added',
        true,
        async (page) => {
          await page.click('#add-rule');
          await waitFor(() => page.evaluate(() => document.querySelectorAll('.card').length === 4), 'the new card');
        },
      ],
      ['a name being edited', true, async (page) => page.click('[data-keep="rename:papers"]')],
      [
        'a purge waiting for its second press',
        true,
        async (page) => {
          await showTab(page, 'staging');
          await page.check('#tab-staging tbody input');
          await page.click('#tab-staging .purge');
        },
      ],
    ];
    await hostWith(async (host) => {
      await host.invoke('run_now');
      for (const [name, keep, act] of cases) {
        const page = await openMain(host);
        await act(page);
        assert.equal((await leave(page)).keep, keep, name);
        await page.close();
      }
    });
    await hostWith(
      async (host) => {
        const page = await openMain(host);
        await page.waitForSelector('#close-ask[open]');
        assert.equal((await leave(page)).keep, true, 'the close question open');
        await page.close();
      },
      { closePrompted: false },
    );
  });
});
