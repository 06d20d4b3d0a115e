// The main page by keyboard alone: Tab and Shift+Tab through the Recipes tab
// (one card open in its editor), the Logbook, Staging and Settings at the two
// smallest window sizes never leave the focus on a control that the pinned
// bar, the pinned list head or the status bar covers, or that lies outside
// the window; the tab row and the language menu follow their roles' keys; and
// every action that draws its controls anew leaves the focus on the next
// control, not on the page.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile, rule } from './pagehost.mjs';
import { backEndTable } from './support.mjs';
import { a11yHost, frames, logbook, papers } from './a11y_support.mjs';
import { redrawRecipes, settle, withRecipes } from './recipes_rig.mjs';
import { openMain, openTab, storedConfig, writeLogbook } from './tabs_support.mjs';

const browser = browserForFile();
const SIZES = [
  { width: 720, height: 520 },
  { width: 800, height: 600 },
];

/**
 * Where the focus is, and whether each of its control's corners (2px in) and
 * its middle shows that control: not the pinned areas over it, and not
 * outside the window.
 */
function focusSeen() {
  const el = document.activeElement;
  if (!el || el === document.body) return { body: true };
  // A control drawn over by its own decoration (the switch's knob) shows through its label.
  const own = el.closest('label') ?? el;
  const r = el.getBoundingClientRect();
  const inset = Math.min(2, r.width / 2, r.height / 2);
  const points = [
    [r.left + inset, r.top + inset],
    [r.right - inset, r.top + inset],
    [r.left + inset, r.bottom - inset],
    [r.right - inset, r.bottom - inset],
    [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
  ];
  const hidden = points.filter(([x, y]) => {
    const hit = document.elementFromPoint(x, y);
    return !hit || !(own.contains(hit) || hit.contains(el));
  });
  const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${el.className} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`;
  return { body: false, key: el, name, hidden: hidden.length, top: Math.round(r.top), bottom: Math.round(r.bottom) };
}

/** Walks the page with the key until the focus comes round again; the controls found hidden, and how many steps. */
async function walk(page, key) {
  // A click where nothing takes the focus starts the walk there: forward
  // from the top bar with the page at its top, backward from the status bar
  // with the page at its end.
  await page.evaluate((key) => {
    document.activeElement?.blur();
    window.scrollTo(0, key === 'Tab' ? 0 : document.body.scrollHeight);
  }, key);
  await frames(page);
  await page.click(key === 'Tab' ? '.tagline' : '.statusbar', { position: { x: 2, y: 2 } });
  const seen = new Set();
  const hidden = [];
  let last = null;
  let steps = 0;
  for (; steps < 400; steps += 1) {
    await page.keyboard.press(key);
    await frames(page);
    const at = await page.evaluateHandle(focusSeen);
    const { body, name, hidden: covered, top, bottom } = await at.evaluate(({ body, name, hidden, top, bottom }) => ({ body, name, hidden, top, bottom }));
    const id = await at.evaluate(({ key }) => {
      if (!key) return 'body';
      if (!key.dataset.walk) key.dataset.walk = String(Math.random());
      return key.dataset.walk;
    });
    await at.dispose();
    if (body) {
      if (steps > 0) break;
      continue;
    }
    // A date field takes the key once per part of the date.
    if (id === last) continue;
    last = id;
    if (seen.has(id)) break;
    seen.add(id);
    if (process.env.WALK_DEBUG) console.log(key, name, covered, top, bottom);
    if (covered > 0) hidden.push(`${name} at ${top}..${bottom}`);
  }
  return { hidden, steps: seen.size };
}

describe('the whole page by Tab and Shift+Tab', { concurrency: 2 }, () => {
  for (const size of SIZES) {
    test(`${size.width}×${size.height}: every focused control in sight, both ways, on Recipes with an editor open, Logbook, Staging and Settings`, async () => {
      // The shipped recipes and one of the user's: a list longer than the window.
      await withRecipes({ rules: [papers()] }, async (host) => {
        writeLogbook(host.data, logbook(host));
        const page = await openMain(browser(), host, { size });
        await page.waitForSelector('#tab-recipes .card');
        await page.click('.card[data-id="custom-1"] .card-toggle');
        await page.waitForSelector('.card[data-id="custom-1"] .editor');
        const problems = [];
        const least = { recipes: 60, activity: 15, staging: 8, settings: 8 };
        for (const tab of Object.keys(least)) {
          if (tab !== 'recipes') await openTab(page, tab);
          for (const key of ['Tab', 'Shift+Tab']) {
            const { hidden, steps } = await walk(page, key);
            // The walk went through the page, not round a few controls.
            assert.ok(steps > least[tab], `${tab} ${key}: only ${steps} controls`);
            problems.push(...hidden.map((h) => `${tab} ${key}: ${h}`));
          }
        }
        assert.deepEqual(problems, []);
      });
    });
  }
});

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? 'body' : `${el.tagName.toLowerCase()}.${el.className}`;
});

/** Presses the key and waits until the focus is on an element matching the selector. */
async function focusOn(page, selector, what) {
  try {
    await page.waitForFunction((sel) => document.activeElement?.matches(sel), selector);
  } catch {
    throw new Error(`${what}: the focus is on ${await focused(page)}, not on ${selector}`);
  }
}

test('a redraw gives the focus back where it was without scrolling the page to it', async () => {
  await withRecipes({ rules: [papers()] }, async (host) => {
    const page = await openMain(browser(), host, { size: SIZES[0] });
    await page.waitForSelector('#tab-recipes .card');
    await settle(host);
    await page.focus('#tab-recipes .card-toggle');
    // Half way down, and still there a few frames later: while the tab is
    // drawn (again, after a late answer on a loaded machine) its end moves and
    // takes the scroll position with it.
    let scrolled = 0;
    for (let tries = 0; tries < 40 && scrolled <= 200; tries++) {
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight / 2));
      await frames(page);
      await new Promise((resolve) => setTimeout(resolve, 100));
      scrolled = await page.evaluate(() => window.scrollY);
    }
    assert.ok(scrolled > 200, `the page scrolled only ${scrolled} px`);
    await redrawRecipes(page);
    await settle(host);
    await frames(page);
    // Still far from the focused control at the top of the list, which stays out of sight.
    assert.equal(await page.evaluate(() => document.activeElement.matches('#tab-recipes .card-toggle')), true);
    assert.ok(await page.evaluate(() => document.activeElement.getBoundingClientRect().bottom < 0), 'the page scrolled to the focus');
  });
});

describe('keys of the tab row and the language menu', () => {
  test('arrows, Home and End choose tabs, mirrored right to left; only the chosen tab is in the Tab order', async () => {
    for (const [language, forward, back] of [['en', 'ArrowRight', 'ArrowLeft'], ['ar', 'ArrowLeft', 'ArrowRight']]) {
      await a11yHost({ language }, async (host) => {
        const page = await openMain(browser(), host);
        await page.focus('.tab[data-tab="recipes"]');
        const chosen = () => page.evaluate(() => [document.activeElement.dataset.tab, document.querySelector('.tab[aria-selected="true"]').dataset.tab,
          Array.from(document.querySelectorAll('.tab')).filter((t) => t.tabIndex === 0).map((t) => t.dataset.tab).join(),
          Array.from(document.querySelectorAll('[role="tabpanel"]')).filter((p) => !p.hidden).map((p) => p.id).join()]);
        for (const [key, tab] of [[forward, 'activity'], [forward, 'staging'], [back, 'activity'], ['End', 'settings'], [forward, 'recipes'], [back, 'settings'], ['Home', 'recipes']]) {
          await page.keyboard.press(key);
          assert.deepEqual(await chosen(), [tab, tab, tab, `tab-${tab}`], `${language} ${key}`);
        }
      });
    }
  });

  test('the menu: arrows and Home/End move, Escape closes it back to the globe, Tab and a click elsewhere close it', async () => {
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      const item = () => page.evaluate(() => document.activeElement.dataset.lang ?? document.activeElement.id);
      const open = () => page.evaluate(() => !document.getElementById('globe-menu').hidden);
      await page.focus('#globe');
      await page.keyboard.press('ArrowDown');
      assert.equal(await open(), true);
      const order = await page.$$eval('#globe-menu [role="menuitemradio"]', (els) => els.map((el) => el.dataset.lang));
      assert.equal(await item(), order[0]);
      await page.keyboard.press('ArrowDown');
      assert.equal(await item(), order[1]);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await item(), order.at(-1), 'up from the first wraps to the last');
      await page.keyboard.press('Home');
      assert.equal(await item(), order[0]);
      await page.keyboard.press('End');
      assert.equal(await item(), order.at(-1));
      // The entry in focus shows a ring, not only a tint.
      assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
      await page.keyboard.press('Escape');
      assert.equal(await open(), false);
      assert.equal(await item(), 'globe');
      assert.equal(await page.getAttribute('#globe', 'aria-expanded'), 'false');

      await page.keyboard.press('Enter');
      assert.equal(await open(), true);
      await page.keyboard.press('Tab');
      assert.equal(await open(), false, 'Tab leaves the menu closed');
      await page.click('#globe');
      assert.equal(await open(), true);
      await page.click('#globe');
      assert.equal(await open(), false, 'a second click on the globe closes it');
    });
  });
});

describe('the focus after actions that draw anew', { concurrency: 3 }, () => {
  test('Logbook: Undo leaves it on the entry\'s Redo, Redo on its Undo', async () => {
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      const row = (name) => page.locator('#tab-activity .log-row.entry').filter({ hasText: name });
      await row('holiday.pdf').locator('button.undo').focus();
      await page.keyboard.press('Enter');
      await focusOn(page, '.log-row.entry button.redo', 'after Undo');
      assert.match(await page.evaluate(() => document.activeElement.closest('.log-row').textContent), /holiday\.pdf/);
      await page.keyboard.press('Enter');
      await focusOn(page, '.log-row.entry button.undo', 'after Redo');
      assert.match(await page.evaluate(() => document.activeElement.closest('.log-row').textContent), /holiday\.pdf/);
    });
  });

  test('Staging: Restore moves it to the next row\'s Restore, Delete to the next row\'s box, the last one to the tab', async () => {
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'staging');
      const names = () => page.$$eval('#tab-staging tbody td.file', (els) => els.map((el) => el.textContent));
      const before = await names();
      assert.equal(before.length, 3);
      const row = (name) => page.locator('#tab-staging tbody tr').filter({ hasText: name });
      await row(before[0]).locator('button.restore').focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 2);
      await focusOn(page, '#tab-staging button.restore', 'after Restore');
      assert.equal(await page.evaluate(() => document.activeElement.closest('tr').querySelector('.file').textContent), before[1]);

      await row(before[1]).locator('input[type=checkbox]').focus();
      await page.keyboard.press('Space');
      await page.focus('#tab-staging button.purge');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('#tab-staging tbody tr').length === 1);
      await focusOn(page, '#tab-staging tbody input[type=checkbox]', 'after Delete');
      assert.equal(await page.evaluate(() => document.activeElement.closest('tr').querySelector('.file').textContent), before[2]);

      await page.focus('#tab-staging button.restore');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#tab-staging .empty');
      await focusOn(page, '.tab[data-tab="staging"]', 'after the last Restore');
    });
  });

  test('Recipes: a rename\'s Save, Cancel and Escape return it to Rename; a removal moves it to the next card', async () => {
    const photos = rule('custom-2', 'Photos', { enabled: false, conditions: { extensions: ['jpg'] }, action: { kind: 'move_to', dest: '{pictures}' } });
    await a11yHost({ rules: [papers(), photos] }, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForSelector('#tab-recipes .card');
      const custom = '.card[data-id="custom-1"]';
      const rename = async () => {
        await page.focus(`${custom} .rename-one`);
        await page.keyboard.press('Enter');
        await focusOn(page, `${custom} .rename-input`, 'rename');
      };
      await rename();
      await page.keyboard.press('Escape');
      await focusOn(page, `${custom} .rename-one`, 'after Escape');
      await rename();
      await page.focus(`${custom} .rename-cancel`);
      await page.keyboard.press('Enter');
      await focusOn(page, `${custom} .rename-one`, 'after Cancel');
      await rename();
      await page.keyboard.type('Invoices');
      await page.focus(`${custom} .rename-save`);
      await page.keyboard.press('Enter');
      await focusOn(page, `${custom} .rename-one`, 'after Save');
      assert.equal(storedConfig(host).rules.find((r) => r.id === 'custom-1').name, 'Invoices');

      // Removed, a card hands the focus to the one that takes its place; the last one to adding a recipe.
      for (const [id, next] of [['custom-1', '.card[data-id="custom-2"] .card-toggle'], ['custom-2', '#add-rule']]) {
        await page.focus(`.card[data-id="${id}"] .remove-one`);
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter');
        await page.waitForFunction((gone) => !document.querySelector(`.card[data-id="${gone}"]`), id);
        await focusOn(page, next, `after removing ${id}`);
      }
    });
  });

  test('busy buttons and controls that draw anew keep it: on themselves, or on what takes their place', async () => {
    await a11yHost({ rules: [papers({ watches: ['{downloads}', '{desktop}'] })] }, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForSelector('#tab-recipes .card');
      await settle(host);
      const own = '.card[data-id="custom-1"]';
      const ed = (control) => `${own} [data-keep="editor:${control}:custom-1"]`;
      const chips = () => page.locator(`${own} .chip-x`).count();
      const open = async () => {
        if (await page.locator(`${own}.open`).count()) return;
        await page.click(`${own} .card-toggle`);
        await page.waitForSelector(`${own} .editor`);
      };
      // What is pressed, where the focus is once it is done, what the card's editor needs first.
      const cases = [
        ['Run all now', '#run-all', '#run-all'],
        ['Check all rules', '#check-all', '#check-all'],
        ['Run now', `${own} .run-one`, `${own} .run-one`],
        ['Show what it would do', ed('dryrun'), ed('dryrun'), open],
        // The other folder's cross takes the place of the one removed, and the folder menu that of the last.
        ['Remove this folder, one of two', ed('chip-x-0'), ed('chip-x-0'), open],
        ['Remove this folder, the last', ed('chip-x-0'), ed('folder-add'), open],
        ['Cancel in the editor', ed('cancel'), `${own} .card-toggle`, open],
      ];
      for (const [what, control, then, prepare] of cases) {
        if (prepare) await prepare();
        const folders = await chips();
        await page.focus(control);
        await page.keyboard.press('Enter');
        await settle(host);
        await page.waitForFunction(() => !document.querySelector('[aria-disabled="true"], .working'));
        await focusOn(page, then, `after ${what}`);
        if (what.startsWith('Remove')) assert.equal(await chips(), folders - 1, what);
      }
      assert.equal(await page.locator(`${own}.open`).count(), 0, 'Cancel closed the editor');
    });
  });

  test('a busy button reads as unavailable and busy, keeps the focus, and runs once however often it is pressed', async () => {
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForSelector('#tab-recipes .card');
      await settle(host);
      const sent = async (command) => (await host.commandNames()).filter((name) => name === command).length;
      for (const [control, command] of [['#run-all', 'run_now'], ['.card[data-id="custom-1"] .run-one', 'run_rule_now']]) {
        const before = await sent(command);
        const busy = await page.evaluate((sel) => {
          const b = document.querySelector(sel);
          b.focus();
          b.click();
          const seen = [b.getAttribute('aria-disabled'), b.getAttribute('aria-busy'), document.activeElement === b];
          b.click();
          b.click();
          return seen;
        }, control);
        assert.deepEqual(busy, ['true', 'true', true], control);
        await settle(host);
        await page.waitForFunction(() => !document.querySelector('[aria-disabled="true"]'));
        assert.equal(await sent(command) - before, 1, `${control} sent ${command} once`);
        await focusOn(page, control, `after ${control}`);
      }
    });
  });

  test('the card head opens and closes by click anywhere on it, and by Enter and Space on its name', async () => {
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      await page.waitForSelector('#tab-recipes .card');
      const toggle = page.locator('.card[data-id="custom-1"] .card-toggle');
      const isOpen = () => page.evaluate(() => document.querySelector('.card[data-id="custom-1"]').classList.contains('open'));
      await page.locator('.card[data-id="custom-1"] .card-head .desc').click();
      await page.waitForSelector('.card[data-id="custom-1"].open .editor');
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
      assert.equal(await page.evaluate(() => Boolean(document.getElementById(document.querySelector('.card[data-id="custom-1"] .card-toggle').getAttribute('aria-controls'))?.querySelector('.editor'))), true);
      await toggle.focus();
      await page.keyboard.press('Space');
      await page.waitForFunction(() => !document.querySelector('.card[data-id="custom-1"]').classList.contains('open'));
      await focusOn(page, '.card[data-id="custom-1"] .card-toggle', 'after closing');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.card[data-id="custom-1"].open');
      await focusOn(page, '.card[data-id="custom-1"] .card-toggle', 'after opening');
      // No control holds another.
      assert.equal(await page.$$eval('button, input, select, [role="button"], [tabindex]', (els) =>
        els.filter((el) => el.parentElement.closest('button, [role="button"], a[href]')).length), 0);
      // The switch and the actions do not open the card.
      await page.locator('.card[data-id="custom-1"] .run-one').click();
      assert.equal(await isOpen(), true);
    });
  });

  test('a language chosen in the menu leaves the focus on the globe; chosen in Settings, on its own button', async () => {
    const fr = backEndTable('fr');
    const es = backEndTable('es');
    await a11yHost({}, async (host) => {
      const page = await openMain(browser(), host);
      await page.focus('#globe');
      await page.keyboard.press('Enter');
      await page.focus('#globe-menu [data-lang="fr"]');
      await page.keyboard.press('Enter');
      await page.waitForFunction((t) => document.getElementById('run-all').textContent === t, fr['header.run_all']);
      await focusOn(page, '#globe', 'after the menu');

      await openTab(page, 'settings');
      await page.focus('#tab-settings input[name="language"][value="es"]');
      await page.keyboard.press('Space');
      await page.waitForFunction((t) => document.getElementById('run-all').textContent === t, es['header.run_all']);
      await focusOn(page, '#tab-settings input[name="language"][value="es"]', 'after Settings');
    });
  });
});
