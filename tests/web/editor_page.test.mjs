// The recipe editor in chromium against the test host, and the editor's
// state over the real shipped recipes as the back end gives them.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, rule } from './pagehost.mjs';
import { bare, card, openRecipes, redrawRecipes, settle, storedConfig, storedRule, waitForText, withRecipes } from './recipes_rig.mjs';
import { LANGUAGES, backEndTable, homeWithBrowserFolder, staged } from './support.mjs';

const en = backEndTable('en');
const fill = (template, values) => template.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
const MARKUP = '<img src=x onerror="window.__pwned=1">';

const browser = browserForFile();

const own = (fields = {}) =>
  rule('custom-1', 'Mine', {
    enabled: false,
    mode: 'manual',
    conditions: { name_patterns: ['*invoice*'], exclude_patterns: ['*a*', 'b*'], older_than_days: 5, pdf_text: true, pdf_words: ['total'] },
    action: { kind: 'move_to', dest: '{documents}/Money' },
    ...fields,
  });

async function openEditor(page, host, id) {
  await card(page, id).locator('.card-head .card-title').click();
  await page.waitForSelector(`.card[data-id="${id}"] .editor`);
  await settle(host);
  return card(page, id).locator('.editor');
}

/** What has the focus: its mark, its value and where the caret is. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    let caret = null;
    try {
      caret = el.selectionStart;
    } catch {
      // no selection in this kind of control
    }
    return { keep: el.dataset.keep ?? null, value: el.value ?? null, caret, checked: el.checked ?? null };
  });

describe('recipe editor', () => {
  test('typing into each text field keeps the focus and the caret, also across a redraw, and the sentence follows', async () => {
    await withRecipes({ rules: [own()] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const editor = await openEditor(page, host, 'custom-1');
      const sentence = () => editor.locator('.ed-sentence').textContent();
      const fields = [
        // [control, typed, value afterwards, a piece of the sentence afterwards]
        ['name-words', ', bill', 'invoice, bill', '"invoice" or "bill"'],
        ['exclude-raw', ', zz*', '*a*, b*, zz*', '"zz"'],
        ['age-days', '0', '50', '50 days'],
        ['pdf-words', ', sum', 'total, sum', null],
        ['dest-sub', '/Bills', 'Money/Bills', 'Documents/Money/Bills'],
      ];
      for (const [control, typed, value, piece] of fields) {
        const keep = `editor:${control}:custom-1`;
        const field = editor.locator(`[data-keep="${keep}"]`);
        await field.focus();
        await page.keyboard.press('End');
        const half = Math.ceil(typed.length / 2);
        await page.keyboard.type(typed.slice(0, half));
        // The tab is drawn again meanwhile, as when the back end's status arrives.
        await redrawRecipes(page);
        await settle(host);
        await page.keyboard.type(typed.slice(half));
        const now = await focused(page);
        assert.equal(now.keep, keep, control);
        assert.equal(now.value, value, control);
        if (control !== 'age-days') assert.equal(now.caret, value.length, control);
        if (piece) assert.ok(bare(await sentence()).includes(piece), `${control}: ${await sentence()}`);
      }
      // A check box redraws the editor; the focus stays on it.
      const perType = editor.locator('[data-keep="editor:dest-per-type:custom-1"]');
      await perType.focus();
      await page.keyboard.press('Space');
      assert.deepEqual(await focused(page), { keep: 'editor:dest-per-type:custom-1', value: 'on', caret: null, checked: true });
      assert.ok(bare(await sentence()).includes('to Documents/Money/Bills, one folder per type.'), await sentence());
      // Everything typed is still there after the redraws, and saving writes it.
      await editor.getByText(en['editor.save']).click();
      await waitForText(page, '#flash .flash-text', en['recipes.saved']);
      const saved = storedRule(host, 'custom-1');
      assert.deepEqual(saved.conditions.name_patterns, ['*invoice*', '*bill*']);
      assert.deepEqual(saved.conditions.exclude_patterns, ['*a*', 'b*', 'zz*']);
      assert.equal(saved.conditions.older_than_days, 50);
      assert.deepEqual(saved.conditions.pdf_words, ['total', 'sum']);
      assert.equal(saved.action.dest, '{documents}/Money/Bills/{category}');
      assert.deepEqual(page.errors, []);
    });
  });

  test('saving after one change leaves the members the user did not touch byte for byte', async () => {
    const odd = own({
      watches: ['{downloads}', ' /odd/place '],
      conditions: {
        name_patterns: ['*.crdownload', '*.part', 'Unconfirmed*', 'Smith, J*'],
        exclude_patterns: ['[Draft] *'],
        older_than_days: null,
        pdf_words: ['x'],
      },
      action: { kind: 'move_to', dest: '{documents}/{category}/Stuff/{year}' },
    });
    await withRecipes({ rules: [odd] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const before = storedRule(host, 'custom-1');
      const editor = await openEditor(page, host, 'custom-1');
      // Shown as written, since no simple match says it.
      assert.equal(await editor.locator('[data-keep="editor:name-raw:custom-1"]').inputValue(), '*.crdownload, *.part, Unconfirmed*, Smith, J*');
      assert.equal(await editor.locator('.ed-field-box code').first().textContent(), '*');
      await editor.getByText(en['editor.age.wait'], { exact: true }).click();
      await editor.locator('[data-keep="editor:age-days:custom-1"]').fill('7');
      await editor.getByText(en['editor.save']).click();
      await waitForText(page, '#flash .flash-text', en['recipes.saved']);
      const after = storedRule(host, 'custom-1');
      assert.equal(after.conditions.older_than_days, 7);
      assert.deepEqual({ ...after, conditions: { ...after.conditions, older_than_days: null } }, before);
    });
  });

  test('saving every recipe unchanged leaves the configuration file as it was', async () => {
    const odd = own({ watches: [' {downloads}', ''], conditions: { name_patterns: ['a,b*', '*'], exclude_patterns: ['?x'] }, action: { kind: 'move_to', dest: '{year}\\{category}\\' } });
    await withRecipes({ rules: [odd] }, async (host) => {
      const page = await openRecipes(browser(), host);
      // Once through the back end, so the file is in its current form.
      await host.invoke('update_rule', { rule: storedRule(host, 'custom-1') });
      const file = path.join(host.data, 'config.json');
      const before = readFileSync(file, 'utf8');
      await page.click('#expand-all');
      await page.waitForFunction(() => document.querySelectorAll('.card.open .editor').length === 11);
      for (const { id } of storedConfig(host).rules) {
        await card(page, id).locator('.editor').getByText(en['editor.save']).click();
        await waitForText(page, '#flash .flash-text', en['recipes.saved']);
        await settle(host);
        await page.click('#flash .flash-x');
      }
      const saves = (await host.state()).commands.filter((c) => c.cmd === 'update_rule').length;
      assert.equal(saves, 12);
      assert.equal(readFileSync(file, 'utf8'), before);
    });
  });

  test('the dry run lists twenty files and how many more, and moves nothing', async () => {
    const files = {};
    for (let i = 1; i <= 25; i++) files[`Downloads/f${String(i).padStart(2, '0')}.pdf`] = 'x';
    files[`Downloads/${MARKUP}.pdf`] = 'x';
    const rules = [own({ watches: ['{downloads}'], conditions: { extensions: ['pdf'] } })];
    await withRecipes({ rules, files }, async (host) => {
      const page = await openRecipes(browser(), host);
      const editor = await openEditor(page, host, 'custom-1');
      await editor.getByText(en['editor.dryrun.button']).click();
      await page.waitForSelector('.dryrun:not([hidden])');
      assert.equal(await editor.locator('.dryrun-title').textContent(), fill(en['editor.dryrun.title.other'], { n: 26 }));
      assert.equal(await editor.locator('.dryrun-list li').count(), 20);
      assert.equal(await editor.locator('.dryrun .dim').textContent(), fill(en['editor.dryrun.more.other'], { n: 6 }));
      assert.equal(await editor.locator('.dryrun .hint').last().textContent(), en['editor.dryrun.untouched']);
      const first = await editor.locator('.dryrun-list li').first().textContent();
      // The file's name first-strong isolated, its new folder (a full path, shortened) left to right.
      assert.match(first, /^f\d\d\.pdf to …\/Documents\/Money$/);
      const line = editor.locator('.dryrun-list li').first();
      assert.match(await line.locator('bdi').textContent(), /^f\d\d\.pdf$/);
      assert.equal(await line.locator('.path-text').getAttribute('dir'), 'ltr');
      assert.equal(await line.locator('.path-text').textContent(), '…/Documents/Money');
      assert.equal(await page.$('.dryrun img'), null);
      assert.ok(existsSync(path.join(host.home, 'Downloads/f01.pdf')));
      assert.ok(!existsSync(path.join(host.home, 'Documents/Money')));
      assert.ok(!existsSync(path.join(host.data, 'undo-log.jsonl')) || readFileSync(path.join(host.data, 'undo-log.jsonl'), 'utf8') === '');
      // A change to the rule drops the result that no longer holds.
      await editor.getByText(en['editor.types.all']).click();
      assert.equal(await editor.locator('.dryrun').isHidden(), true);
    });
  });

  test('dry runs of a rename, of staging and of a missing folder', async () => {
    const rules = [
      rule('custom-1', 'Renamer', { enabled: false, conditions: { extensions: ['txt'] }, action: { kind: 'rename', pattern: 'old-{name}' } }),
      rule('custom-2', 'Stager', { enabled: false, conditions: { extensions: ['zip'] }, action: { kind: 'stage_delete' } }),
      rule('custom-3', 'Nowhere', { enabled: false, watches: ['/nowhere/here'] }),
    ];
    const files = { 'Downloads/a.txt': 'a', 'Downloads/b.zip': 'b' };
    await withRecipes({ rules, files }, async (host) => {
      const page = await openRecipes(browser(), host);
      for (const id of ['custom-1', 'custom-2', 'custom-3']) {
        const editor = await openEditor(page, host, id);
        await editor.getByText(en['editor.dryrun.button']).click();
        await page.waitForSelector(`.card[data-id="${id}"] .dryrun:not([hidden])`);
      }
      const lines = (id) => card(page, id).locator('.dryrun p, .dryrun li').allTextContents();
      assert.match(bare((await lines('custom-1'))[1]), /^a\.txt becomes old-a.*\.txt$/);
      assert.equal(bare((await lines('custom-2'))[1]), `b.zip to ${en['tabs.staging']}`);
      assert.deepEqual(await lines('custom-3'), [en['editor.dryrun.none'], fill(en['status.missing'], { folders: (await host.invoke('preview_rule', { rule: storedRule(host, 'custom-3') })).missing[0] }), en['editor.dryrun.untouched']]);
      // The staging rule's editor has nothing to choose for its destination; the rename's has no destination at all.
      assert.equal(await card(page, 'custom-2').locator('.ed-section .hint').filter({ hasText: en['editor.dest.staging'] }).count(), 1);
      assert.equal(await card(page, 'custom-1').getByText(en['editor.dest.title']).count(), 0);
    });
  });

  test('the controls change the rule as the sentence says', async () => {
    const { web, webDownloads } = homeWithBrowserFolder();
    const rules = [rule('custom-1', 'Fresh', { enabled: false, mode: 'manual', watches: [], action: { kind: 'move_to', dest: '' } })];
    try {
      await withRecipes({ rules, env: { DRAWLYNE_HOME: web } }, async (host) => {
        const page = await openRecipes(browser(), host);
        const editor = await openEditor(page, host, 'custom-1');
        const sentence = async () => bare(await editor.locator('.ed-sentence').textContent());
        assert.equal(await editor.locator('.chip').textContent(), en['editor.folders.none']);
        assert.equal(await editor.getByText(en['editor.run.manual']).count(), 1);

        await editor.locator('[data-keep="editor:folder-add:custom-1"]').selectOption('{downloads}');
        assert.deepEqual(await editor.locator('.chip-label').allTextContents(), ['Downloads']);
        // The browser keeps its own download folder: offered, then watched.
        const offer = await editor.locator('.browser-offer p').first().textContent();
        assert.ok(bare(offer).startsWith(`Chrome saves downloads to ${webDownloads}`), offer);
        await editor.getByText(en['editor.browser.use']).click();
        assert.deepEqual(await editor.locator('.chip-label').allTextContents(), ['Downloads', `…/${path.basename(web)}/Web downloads`]);
        assert.equal(await editor.getByText(fill(en['editor.browser.watching'], { browser: 'Chrome' })).count(), 1);
        await editor.locator('.chip-x').nth(1).click();
        assert.deepEqual(await editor.locator('.chip-label').allTextContents(), ['Downloads']);

        await editor.locator('[data-keep="editor:dest-base:custom-1"]').selectOption('{desktop}');
        assert.equal(await sentence(), 'Moves files in Downloads to Desktop.');
        await editor.locator('[data-keep="editor:dest-sub:custom-1"]').fill(' /Sorted/ ');
        assert.equal(await sentence(), 'Moves files in Downloads to Desktop/Sorted.');
        await editor.getByText(en['editor.group.month']).click();
        await editor.getByText(en['editor.dest.per_type']).click();
        assert.match(await sentence(), /to Desktop\/Sorted, one folder per type, in a folder per month \(\d{4}-\d\d\)\.$/);
        // Another base keeps the sub-folder.
        await editor.locator('[data-keep="editor:dest-base:custom-1"]').selectOption('{watch}');
        assert.match(await sentence(), /to Downloads\/Sorted, one folder per type/);

        const documents = editor.getByLabel(en['folder.category.documents']);
        assert.equal(await documents.isDisabled(), true);
        await editor.getByText(en['editor.types.some']).click();
        assert.equal(await documents.isChecked(), true);
        await editor.getByLabel(en['folder.category.images']).check();
        assert.match(await sentence(), /^Moves documents and images in Downloads/);
        await editor.locator('[data-keep="editor:name-mode:custom-1"]').selectOption('starts');
        await editor.locator('[data-keep="editor:name-words:custom-1"]').fill('scan,, IMG');
        assert.match(await sentence(), /^Moves documents and images starting with "scan" or "IMG" in Downloads/);
        await editor.getByText(en['editor.run.watch']).click();

        await editor.getByText(en['editor.save']).click();
        await waitForText(page, '#flash .flash-text', en['recipes.saved']);
        // Save draws the list again after its flash: the next clicks wait for that drawing, which
        // would otherwise replace the editor they land in.
        await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
        const saved = storedRule(host, 'custom-1');
        assert.deepEqual(saved.watches, ['{downloads}']);
        assert.deepEqual(saved.action, { kind: 'move_to', dest: '{watch}/Sorted/{category}/{year}-{month}' });
        assert.deepEqual(saved.conditions.categories, ['Documents', 'Images']);
        assert.deepEqual(saved.conditions.name_patterns, ['scan*', 'IMG*']);
        assert.equal(saved.mode, 'watch');

        // "Every kind of file" clears the kinds again; Cancel drops the edit and closes the card.
        const again = card(page, 'custom-1').locator('.editor');
        await again.getByText(en['editor.types.all']).click();
        await again.getByText(en['action.cancel']).click();
        await page.waitForSelector('.card[data-id="custom-1"]:not(.open)');
        assert.deepEqual(storedRule(host, 'custom-1').conditions.categories, ['Documents', 'Images']);
        assert.deepEqual(page.errors, []);
      });
    } finally {
      rmSync(web, { recursive: true, force: true });
    }
  });

  test('shipped recipes: no run choice, the money hint, and names, folders and patterns as text', async () => {
    const marked = rule('custom-1', MARKUP, { enabled: false, watches: [`/tmp/${MARKUP}`], conditions: { name_patterns: [`${MARKUP}*`] } });
    await withRecipes({ rules: [marked] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const money = await openEditor(page, host, 'collect-money');
      assert.equal(await money.getByText(en['editor.run.title']).count(), 0);
      await money.getByText(en['editor.pdf.label']).click();
      assert.equal(await money.getByText(en['editor.pdf.amount']).count(), 1);
      assert.equal(await money.locator('.hint').filter({ hasText: en['safety.note_downloads'] }).count(), 1);
      const editor = await openEditor(page, host, 'custom-1');
      assert.equal(await editor.locator('.chip-label').textContent(), `/tmp/${MARKUP}`);
      assert.equal(await editor.locator('[data-keep="editor:name-words:custom-1"]').inputValue(), MARKUP);
      assert.ok((await editor.locator('.ed-sentence').textContent()).includes(MARKUP));
      assert.equal(await page.$('#tab-recipes img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});

describe('editor state over the shipped recipes', () => {
  test('the round trip of every shipped recipe is identity, and each is described in every language', async () => {
    const theme = await import(staged('assets/theme.js'));
    const { describeRule, fromEditorState, toEditorState, setSeparator } = await import(staged('assets/rules-text.js'));
    await withRecipes({}, async (host) => {
      const { rules } = await host.invoke('get_config');
      const facts = await host.invoke('get_facts');
      setSeparator(facts.separator);
      assert.equal(rules.filter((r) => r.preset).length, 10);
      for (const r of rules) {
        assert.equal(JSON.stringify(fromEditorState(r, toEditorState(r))), JSON.stringify(r), r.id);
        // What the page sends back is what the back end accepts unchanged.
        await host.invoke('update_rule', { rule: fromEditorState(r, toEditorState(r)) });
      }
      assert.deepEqual((await host.invoke('get_config')).rules, rules);
      try {
        for (const code of LANGUAGES) {
          theme.setLanguage(code);
          for (const r of rules) {
            const sentence = describeRule(r);
            assert.doesNotMatch(sentence, /\{[a-z_]+\}|describe\./, `${code} ${r.id}: ${sentence}`);
          }
        }
      } finally {
        theme.setLanguage('en');
      }
    });
  });
});
