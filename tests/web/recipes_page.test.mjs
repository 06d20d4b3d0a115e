// The Recipes tab in chromium against the test host: the real asset table,
// the real dispatcher and real files in temporary folders.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { browserForFile, rule, screenshotDir, waitFor } from './pagehost.mjs';
import { bare, card, openRecipes, redrawRecipes, settle, storedConfig, storedRule, waitForText, withRecipes } from './recipes_rig.mjs';
import { backEndTable } from './support.mjs';
import { withPageModule } from './tabs_support.mjs';

const en = backEndTable('en');
const ar = backEndTable('ar');
const fr = backEndTable('fr');
const es = backEndTable('es');
const fill = (template, values) => template.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
const MARKUP = '<img src=x onerror="window.__pwned=1">';

const browser = browserForFile();

const yearMonth = () => {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
};

const pdfRule = (fields = {}) =>
  rule('custom-1', 'My papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Mine' }, ...fields });

describe('recipes tab', () => {
  test('switching a shipped recipe on moves real files and says so; off says so too', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'Desktop/b.pdf': 'b', 'Downloads/c.txt': 'c' };
    await withRecipes({ files }, async (host) => {
      const page = await openRecipes(browser(), host);
      // Every shipped recipe has its card, in stored order, named in the interface language.
      const ids = await page.$$eval('#tab-recipes .card', (els) => els.map((el) => el.dataset.id));
      assert.deepEqual(ids, storedConfig(host).rules.map((r) => r.id));
      assert.equal(ids.length, 10);
      const pdfs = card(page, 'pdfs-to-documents');
      assert.equal(await pdfs.locator('.card-name .name').textContent(), en['recipe.pdfs_to_documents.name']);
      // Off and configured: what it would do now, without doing it.
      await waitForText(page, '.card[data-id="pdfs-to-documents"] .would', fill(en['recipes.would.move.other'], { n: 2 }));
      assert.ok(existsSync(path.join(host.home, 'Downloads/a.pdf')));
      // The manual recipe has a badge and "Sort now" instead of a switch; an unset one cannot be switched on.
      const own = card(page, 'sort-my-folder');
      assert.equal(await own.locator('.toggle').count(), 0);
      assert.equal(await own.locator('.manual-badge').textContent(), en['recipes.card.manual']);
      assert.equal(await own.locator('.run-one').textContent(), en['recipes.card.sort_now']);
      assert.equal(await own.getAttribute('class'), 'card unset');

      await pdfs.locator('.toggle').click();
      const name = en['recipe.pdfs_to_documents.name'];
      const summary = fill(en['status.handled.other'], { n: 2 });
      await waitForText(page, '#status', fill(en['status.switched_on'], { name, summary }));
      const into = path.join(host.home, 'Documents/PDFs', yearMonth());
      assert.ok(existsSync(path.join(into, 'a.pdf')));
      assert.ok(existsSync(path.join(into, 'b.pdf')));
      assert.ok(existsSync(path.join(host.home, 'Downloads/c.txt')));
      assert.equal(await pdfs.getAttribute('class'), 'card on');
      assert.equal(await pdfs.locator('.would').isHidden(), true);
      assert.equal(storedRule(host, 'pdfs-to-documents').enabled, true);

      await pdfs.locator('.toggle').click();
      await waitForText(page, '#status', fill(en['status.switched_off'], { name }));
      assert.equal(storedRule(host, 'pdfs-to-documents').enabled, false);
      assert.equal(await pdfs.getAttribute('class'), 'card');
      assert.deepEqual(page.errors, []);
    });
  });

  test('a clash is refused in the card and the switch stays off; clashing cards are marked', async () => {
    await withRecipes({ rules: [pdfRule({ name: MARKUP })] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const pdfs = card(page, 'pdfs-to-documents');
      await pdfs.locator('.toggle').click();
      await page.waitForSelector('.card[data-id="pdfs-to-documents"] .refusal');
      const sentence = await pdfs.locator('.refusal').textContent();
      // The back end's clash sentence, naming both recipes.
      assert.ok(bare(sentence).includes(`"${MARKUP}"`), sentence);
      assert.ok(bare(sentence).includes(en['recipe.pdfs_to_documents.name']), sentence);
      assert.deepEqual(await host.invoke('get_conflicts'), []);
      assert.equal(await page.textContent('#flash .flash-text'), sentence);
      assert.equal(await page.getAttribute('#flash', 'class'), 'flash bad');
      assert.equal(await pdfs.locator('.toggle').isChecked(), false);
      assert.equal(storedRule(host, 'pdfs-to-documents').enabled, false);
      // The refusal stays in its card through a redraw of the tab.
      await page.click('#expand-all');
      await settle(host);
      assert.equal(await pdfs.locator('.refusal').textContent(), sentence);
      // The name is text: no element was made from it.
      assert.equal(await page.$('#tab-recipes img'), null);
      assert.equal(await card(page, 'custom-1').locator('.card-name .name').textContent(), MARKUP);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(page.errors, []);
    });

    // Two clashing rules already on: both cards marked, one sentence in the clash section.
    const rules = [pdfRule(), rule('custom-2', 'Also papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Other' } })];
    await withRecipes({ rules }, async (host) => {
      const page = await openRecipes(browser(), host);
      const conflicts = await host.invoke('get_conflicts');
      assert.equal(conflicts.length, 1);
      assert.equal(await page.textContent('.clashes h3'), en['recipes.clashes.title.one']);
      // The back end's sentence, its isolates drawn as elements.
      assert.deepEqual(await page.$$eval('.clashes li', (els) => els.map((el) => el.textContent)), [bare(conflicts[0].sentence)]);
      assert.ok((await page.locator('.clashes li bdi').count()) > 0);
      assert.deepEqual(await page.$$eval('.card.clashing', (els) => els.map((el) => el.dataset.id)), ['custom-1', 'custom-2']);
    });
  });

  test('a new recipe: folders picked in the dialog, a dry run that moves nothing, save, and run', async () => {
    const files = { 'Inbox/a.pdf': 'a', 'Inbox/b.docx': 'b', 'Inbox/c.png': 'c' };
    await withRecipes({ files }, async (host) => {
      const page = await openRecipes(browser(), host);
      await page.click('#add-rule');
      await page.waitForSelector('.card.open .editor');
      const added = storedConfig(host).rules.at(-1);
      assert.equal(added.id, 'custom-1');
      assert.equal(await page.textContent('#flash .flash-text'), fill(en['recipes.added'], { name: `${en['recipe.sort_my_folder.name']} 2` }));
      const editor = card(page, 'custom-1').locator('.editor');
      assert.equal(await editor.locator('.ed-sentence').textContent(), en['describe.unset']);

      const inbox = path.join(host.home, 'Inbox');
      const sorted = path.join(host.home, 'Sorted');
      await host.setDialog(inbox);
      await editor.getByText(en['editor.folders.choose']).click();
      await page.waitForFunction(() => document.querySelector('.card.open .chip-label')?.textContent.endsWith('Inbox'));
      await host.setDialog(sorted);
      await editor.getByText(en['editor.dest.choose']).click();
      await page.waitForFunction(() => document.querySelector('.card.open .ed-base option:checked')?.textContent.endsWith('Sorted'));
      await editor.getByText(en['editor.types.some']).click();
      assert.equal(await editor.getByLabel(en['folder.category.documents']).isChecked(), true);
      assert.equal(bare(await editor.locator('.ed-sentence').textContent()), `Moves documents in …/${path.basename(host.home)}/Inbox to …/${path.basename(host.home)}/Sorted.`);
      const dialogs = (await host.state()).dialogs;
      assert.deepEqual(dialogs, [en['editor.folders.pick_title'], en['editor.dest.pick_title']]);

      await editor.getByText(en['editor.dryrun.button']).click();
      await page.waitForSelector('.card.open .dryrun:not([hidden])');
      assert.equal(await editor.locator('.dryrun-title').textContent(), fill(en['editor.dryrun.title.other'], { n: 2 }));
      const lines = (await editor.locator('.dryrun-list li').allTextContents()).map(bare).sort();
      assert.deepEqual(lines, [`a.pdf to …/${path.basename(host.home)}/Sorted`, `b.docx to …/${path.basename(host.home)}/Sorted`]);
      assert.equal(bare(await editor.locator('.dryrun-list li').first().getAttribute('title')), fill(en['activity.path'], { from: path.join(inbox, 'a.pdf'), to: path.join(sorted, 'a.pdf') }));
      assert.ok(existsSync(path.join(inbox, 'a.pdf')));
      assert.ok(!existsSync(sorted));

      await editor.getByText(en['editor.save']).click();
      await waitForText(page, '#flash .flash-text', en['recipes.saved']);
      const saved = storedRule(host, 'custom-1');
      assert.deepEqual(saved.watches, [inbox]);
      assert.deepEqual(saved.action, { kind: 'move_to', dest: sorted });
      assert.deepEqual(saved.conditions.categories, ['Documents']);
      assert.equal(saved.mode, 'manual');
      // The card stays open, with a fresh editor from the saved rule.
      await settle(host);
      assert.equal(await card(page, 'custom-1').getAttribute('class'), 'card open');

      await card(page, 'custom-1').locator('.run-one').click();
      await waitForText(page, '#status', fill(en['status.ran'], { name: saved.name, summary: fill(en['status.handled.other'], { n: 2 }) }));
      assert.ok(existsSync(path.join(sorted, 'a.pdf')));
      assert.ok(existsSync(path.join(sorted, 'b.docx')));
      assert.ok(existsSync(path.join(inbox, 'c.png')));
      assert.deepEqual(page.errors, []);
    });
  });

  test('renaming keeps the caret while typing, also across a redraw of the tab', async () => {
    await withRecipes({ rules: [pdfRule()] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const own = card(page, 'custom-1');
      await own.locator('.rename-one').click();
      await page.waitForSelector('.rename-input');
      // The field starts focused with its text selected.
      assert.deepEqual(
        await page.evaluate(() => {
          const el = document.activeElement;
          return [el.className, el.value, el.selectionStart, el.selectionEnd];
        }),
        ['rename-input', 'My papers', 0, 'My papers'.length],
      );
      await page.keyboard.type('Tax');
      await page.keyboard.press('ArrowLeft');
      // The tab is drawn again, as when the back end's status or browser folder arrives.
      await redrawRecipes(page);
      await settle(host);
      await page.keyboard.type('e');
      await page.keyboard.press('End');
      await page.keyboard.type(' papers');
      assert.deepEqual(
        await page.evaluate(() => {
          const el = document.activeElement;
          return [el.className, el.value, el.selectionStart];
        }),
        ['rename-input', 'Taex papers', 'Taex papers'.length],
      );
      // At most 60 characters.
      await page.keyboard.type('x'.repeat(60));
      assert.equal((await page.inputValue('.rename-input')).length, 60);
      await page.fill('.rename-input', '  Tax papers  ');
      await page.keyboard.press('Enter');
      await waitForText(page, '#flash .flash-text', en['recipes.renamed']);
      assert.equal(storedRule(host, 'custom-1').name, 'Tax papers');
      await settle(host);
      assert.equal(await own.locator('.card-name .name').textContent(), 'Tax papers');

      // Blanks are refused by the back end; the message goes to the status line and the field stays.
      await own.locator('.rename-one').click();
      await page.fill('.rename-input', '   ');
      await page.click('.rename-save');
      await waitForText(page, '#status', en['refuse.no_name']);
      assert.equal(await page.getAttribute('#status', 'class'), 'status warn');
      assert.equal(await page.isVisible('.rename-input'), true);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.rename-input', { state: 'detached' });
    });
  });

  test('a shipped recipe can be given back its original name', async () => {
    await withRecipes({}, async (host) => {
      const page = await openRecipes(browser(), host);
      const tidy = card(page, 'tidy-desktop');
      await tidy.locator('.rename-one').click();
      await page.waitForSelector('.rename-input');
      // Offered only when the stored name differs from the shipped one.
      await settle(host);
      assert.equal(await tidy.locator('.rename-default').isHidden(), true);
      await page.fill('.rename-input', 'Desk');
      await page.keyboard.press('Enter');
      await waitForText(page, '#flash .flash-text', en['recipes.renamed']);
      await tidy.locator('.rename-one').click();
      await tidy.locator('.rename-default').waitFor();
      assert.equal(await tidy.locator('.rename-default').textContent(), en['recipes.rename.original']);
      await page.click('#flash .flash-x');
      await tidy.locator('.rename-default').click();
      await waitForText(page, '#flash .flash-text', en['recipes.renamed']);
      assert.equal(storedRule(host, 'tidy-desktop').name, en['recipe.tidy_desktop.name']);
      await settle(host);
      assert.equal(await tidy.locator('.card-name .name').textContent(), en['recipe.tidy_desktop.name']);
    });
  });

  test('removing: none for a shipped recipe, which the back end refuses too; two clicks for an own one', async () => {
    await withRecipes({ rules: [pdfRule(), rule('custom-2', 'Second', { enabled: false })] }, async (host) => {
      const page = await openRecipes(browser(), host, { clock: true });
      assert.equal(await card(page, 'tidy-desktop').locator('.remove-one').count(), 0);
      await assert.rejects(host.invoke('delete_rule', { id: 'tidy-desktop' }), (error) => error === en['refuse.shipped_recipe']);

      const remove = card(page, 'custom-1').locator('.remove-one');
      await remove.click();
      assert.equal(await remove.textContent(), en['recipes.card.remove_armed']);
      assert.equal(await remove.getAttribute('class'), 'remove-one armed');
      // Five seconds later it is back to its first state.
      await page.clock.runFor(5000);
      assert.equal(await remove.textContent(), en['recipes.card.remove']);
      assert.equal(await remove.getAttribute('class'), 'remove-one');

      await remove.click();
      await remove.click();
      await waitForText(page, '#flash .flash-text', fill(en['recipes.removed'], { name: 'My papers' }));
      await page.waitForSelector('.card[data-id="custom-1"]', { state: 'detached' });
      assert.deepEqual(storedConfig(host).rules.slice(-1).map((r) => r.id), ['custom-2']);
    });
  });

  test('export, then import, brings the recipes back switched off with what they still need', async () => {
    const scratch = mkdtempSync(path.join(tmpdir(), 'drawlyne-recipes-'));
    const file = path.join(scratch, 'mine.json');
    const odd = rule('custom-2', 'Odd', {
      enabled: false,
      watches: ['/nowhere/at/all'],
      conditions: { name_patterns: ['*.crdownload', 'Unconfirmed*'], exclude_patterns: ['[Draft] *'], older_than_days: 4 },
      action: { kind: 'move_to', dest: '{documents}/{category}/Stuff/{year}' },
    });
    try {
      await withRecipes({ rules: [pdfRule({ enabled: false }), odd] }, async (host) => {
        const page = await openRecipes(browser(), host);
        // Cancelled: nothing to say.
        await host.setDialog(null);
        await page.click('#export-recipes');
        await waitFor(async () => (await host.state()).dialogs.length === 1, 'the save dialog');
        await settle(host);
        assert.equal(await page.isHidden('#flash'), true);

        await host.setDialog(file);
        await page.click('#export-recipes');
        await waitForText(page, '#flash .flash-text', fill(en['recipes.exported.other'], { n: 2, where: file }));
        const exported = JSON.parse(readFileSync(file, 'utf8'));
        assert.deepEqual(exported.recipes.map((r) => r.id), ['custom-1', 'custom-2']);

        await page.click('#import-recipes');
        await waitForText(page, '#flash .flash-text', fill(en['recipes.imported.other'], { n: 2 }));
        await page.waitForSelector('.imported');
        const rules = storedConfig(host).rules;
        const imported = rules.slice(-2);
        assert.deepEqual(imported.map((r) => r.id), ['imported-1', 'imported-2']);
        for (const [i, r] of imported.entries()) {
          const original = exported.recipes[i];
          assert.deepEqual({ ...r, id: original.id }, { ...original, enabled: false });
        }
        assert.equal(await page.textContent('.imported h3'), en['recipes.import.heading']);
        const entries = await page.$$eval('.import-entry', (els) => els.map((el) => [el.querySelector('b').textContent, Array.from(el.querySelectorAll('p'), (p) => p.textContent)]));
        assert.deepEqual(entries, [
          ['My papers', [en['recipes.import.ready']]],
          ['Odd', [fill(en['recipes.import.missing'], { folder: '/nowhere/at/all' })]],
        ]);
        await page.click('.imported >> text=' + en['recipes.import.done']);
        await page.waitForSelector('.imported', { state: 'detached' });

        // A file that is not a recipe file is refused with the back end's words.
        writeFileSync(file, '{"not":"recipes"}');
        await page.click('#import-recipes');
        await waitForText(page, '#flash .flash-text', en['recipes.import.bad']);
        assert.equal(await page.getAttribute('#flash', 'class'), 'flash bad');
        assert.equal(storedConfig(host).rules.length, rules.length);
      });
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  test('sandboxed: switching on asks for the folder first; cancelled or another folder leaves it off', async () => {
    const desk = rule('custom-1', 'Desk', { enabled: false, watches: ['{desktop}'], action: { kind: 'move_to', dest: '{desktop}/Sorted' } });
    await withRecipes({ rules: [desk], files: { 'Desktop/a.txt': 'a' }, env: { APP_SANDBOX_CONTAINER_ID: 'test' } }, async (host) => {
      const page = await openRecipes(browser(), host);
      const desktop = path.join(host.home, 'Desktop');
      const toggle = card(page, 'custom-1').locator('.toggle');
      const values = { name: 'Desk', folder: 'Desktop' };

      await host.setDialog(null);
      await toggle.click();
      await waitForText(page, '#flash .flash-text', fill(en['grant.cancelled'], values));
      assert.equal(await toggle.isChecked(), false);
      assert.deepEqual((await host.state()).dialogs.map(bare), [fill(en['grant.panel_title'], values)]);

      await host.setDialog(path.join(host.home, 'Pictures'));
      await toggle.click();
      await waitForText(page, '#flash .flash-text', fill(en['grant.wrong_folder'], values));
      assert.equal(await toggle.isChecked(), false);
      assert.equal(storedRule(host, 'custom-1').enabled, false);

      await host.setDialog(desktop);
      await toggle.click();
      await waitForText(page, '#status', fill(en['status.switched_on'], { name: 'Desk', summary: fill(en['status.handled.one'], { n: 1 }) }));
      assert.ok(existsSync(path.join(desktop, 'Sorted/a.txt')));
      assert.equal(storedRule(host, 'custom-1').enabled, true);
      // The folders were chosen through the back end, which grants them.
      const chosen = (await host.state()).commands.filter((c) => c.cmd === 'choose_folder');
      assert.equal(chosen.length, 3);
      assert.equal(JSON.parse(chosen[0].args).start, desktop);
    });
  });

  test('the list head: add, expand and collapse all, check all rules', async () => {
    const files = { 'Downloads/a.pdf': 'a', 'Downloads/b.pdf': 'b' };
    await withRecipes({ rules: [pdfRule({ enabled: false })], files }, async (host) => {
      const page = await openRecipes(browser(), host);
      await page.click('#expand-all');
      await page.waitForFunction(() => document.querySelectorAll('.card.open').length === 11);
      await page.click('#collapse-all');
      await page.waitForFunction(() => document.querySelectorAll('.card.open').length === 0);
      // Opening and closing one card from its head, also with the keyboard.
      await card(page, 'custom-1').locator('.card-head').click();
      await page.waitForSelector('.card[data-id="custom-1"].open .editor');
      const toggle = card(page, 'custom-1').locator('.card-toggle');
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
      await toggle.focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.card[data-id="custom-1"]:not(.open)');

      await page.click('#check-all');
      await page.waitForSelector('.check-all:not([hidden])');
      assert.equal(await page.textContent('.check-all h3'), en['recipes.check.title']);
      const lines = await page.$$eval('.check-all li', (els) => els.map((el) => [el.querySelector('b').textContent, el.querySelector('.dim').textContent]));
      // Every configured rule, the unset "Create My Own" left out.
      assert.equal(lines.length, 10);
      assert.deepEqual(lines.find(([name]) => name === 'My papers'), ['My papers', fill(en['recipes.would.move.other'], { n: 2 })]);
      assert.ok(existsSync(path.join(host.home, 'Downloads/a.pdf')));
    });
  });

  test('a click whose press and release straddle a redraw of the tab still opens the card', async () => {
    await withRecipes({ rules: [pdfRule({ enabled: false })] }, async (host) => {
      const page = await openRecipes(browser(), host);
      const head = card(page, 'custom-1').locator('.card-head .desc');
      await head.evaluate((el) => (el.closest('.card-head').dataset.before = 'yes'));
      await head.scrollIntoViewIfNeeded();
      const box = await head.boundingBox();
      await page.mouse.move(box.x + 5, box.y + box.height / 2);
      await page.mouse.down();
      // The frame draws the tab again (as when the status or the browser
      // folder arrives); the back end has answered it once a command sent
      // after it is answered, and the page had a turn to draw.
      await withPageModule(page, 'frame', (frame) => {
        window.__redrawn = frame.drawTab('recipes');
      });
      const heldDrawn = await withPageModule(page, 'theme', async (theme) => {
        await theme.callCommand('get_config');
        await new Promise((resolve) => setTimeout(resolve));
        return !document.querySelector('.card[data-id="custom-1"] .card-head[data-before]');
      });
      assert.equal(heldDrawn, false, 'the cards are not drawn again under the pressed pointer');
      await page.mouse.up();
      await page.waitForSelector('.card[data-id="custom-1"].open .editor');
      // The redraw came after the click, and the card stays open in it.
      await page.evaluate(() => window.__redrawn);
      assert.equal(await page.locator('.card-head[data-before]').count(), 0);
      assert.equal(await card(page, 'custom-1').locator('.card-toggle').getAttribute('aria-expanded'), 'true');
    });
  });
});

describe('recipes tab in other languages', () => {
  test('in Arabic a card is mirrored: switch at the start on the right, actions at the end on the left', async () => {
    await withRecipes({ language: 'ar', rules: [pdfRule()] }, async (host) => {
      const page = await openRecipes(browser(), host);
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      await settle(host);
      const pdfs = card(page, 'pdfs-to-documents');
      assert.equal(await pdfs.locator('.card-name .name').textContent(), ar['recipe.pdfs_to_documents.name']);
      const box = async (sel) => pdfs.locator(sel).boundingBox();
      const [chevron, control, title, actions] = await Promise.all(['.chevron', '.card-control', '.card-title', '.card-actions'].map(box));
      assert.ok(chevron.x > control.x, 'the chevron is rightmost');
      assert.ok(control.x > title.x, 'the switch is right of the title');
      assert.ok(title.x > actions.x, 'the actions are on the left');
      // The description is the Arabic sentence with its folders kept left to right.
      const description = await pdfs.locator('.desc').textContent();
      assert.ok(description.includes(ar['place.downloads']), description);
      assert.ok((await pdfs.locator('.desc span[dir="ltr"]').allTextContents()).includes(ar['place.downloads']));
      assert.equal(await pdfs.locator('.run-one').textContent(), ar['recipes.card.run_now']);
      assert.equal(await page.textContent('#add-rule'), ar['recipes.list.add']);
      const head = await page.locator('.list-head').boundingBox();
      const add = await page.locator('#add-rule').boundingBox();
      assert.ok(add.x + add.width > head.x + head.width - 40, 'the first button sits at the right');
      assert.deepEqual(page.errors, []);
    });
  });

  for (const [language, table] of [['fr', fr], ['es', es]]) {
    test(`in ${language} the cards and buttons speak ${language}`, async () => {
      await withRecipes({ language, rules: [pdfRule()] }, async (host) => {
        const page = await openRecipes(browser(), host);
        await page.waitForFunction((code) => document.documentElement.lang === code, language);
        await settle(host);
        assert.equal(await page.textContent('#export-recipes'), table['recipes.list.export']);
        assert.equal(await card(page, 'clean-downloads').locator('.card-name .name').textContent(), table['recipe.clean_downloads.name']);
        assert.equal(await card(page, 'sort-my-folder').locator('.desc').textContent(), table['describe.unset']);
        assert.equal(await card(page, 'sort-my-folder').locator('.needs-setup').textContent(), table['recipes.needs_setup']);
        assert.doesNotMatch(await page.textContent('#tab-recipes'), /\{[a-z_]+\}|describe\.|recipes\./);
      });
    });
  }
});

mkdirSync(screenshotDir, { recursive: true });
