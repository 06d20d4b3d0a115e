// The pill page in chromium against the test host: a real pass announces its
// notice, the page shows it, the cross dismisses it and a press opens the
// Logbook.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile, openPage, rule, settings, waitFor, withHost } from './pagehost.mjs';
import { backEndTable } from './support.mjs';

const en = backEndTable('en');
const ar = backEndTable('ar');
const MARKUP_NAME = '<img src=x onerror="window.__pwned=1">.pdf';
const PILL = { width: 340, height: 104 };

const browser = browserForFile();

function pillHost(files, body) {
  const rules = [rule('custom-1', 'Papers', { conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}' } })];
  return withHost({ config: { version: 3, settings: settings({ close_prompted: true, language: 'en' }), rules }, files }, body);
}

describe('pill page', () => {
  test('shows the notice of a pass as text; the cross hides it without opening the main window', async () => {
    await pillHost({ [`Downloads/${MARKUP_NAME}`]: 'x' }, async (host) => {
      const page = await openPage(browser(), host, '/pill.html', { size: PILL });
      assert.equal(await page.title(), en['pill.window_title']);
      assert.equal(await page.textContent('#pill-title'), '');

      // A pass run as "Run all now" runs it, announced while the main window is not focused.
      await host.invoke('run_now');
      await page.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
      assert.equal(await page.textContent('#pill-title'), en['pill.moved_one.title'].replace('{name}', MARKUP_NAME));
      assert.notEqual(await page.textContent('#pill-body'), '');
      // Read out as it comes: the button, named by the title alone, inside an alert.
      const title = en['pill.moved_one.title'].replace('{name}', MARKUP_NAME);
      assert.equal(await page.getByRole('alert').getByRole('button', { name: title, exact: true }).count(), 1);
      assert.equal(await page.$('img'), null);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal((await host.state()).windows.pill.visible, true);

      // The cross is a control of its own, beside the button and never inside it.
      assert.equal(await page.$eval('#pill-x', (el) => el.parentElement.closest('button')), null);
      const cross = page.getByRole('button', { name: en['action.dismiss'] });
      assert.equal(await cross.getAttribute('id'), 'pill-x');
      await cross.click();
      await waitFor(async () => (await host.state()).windows.pill.visible === false, 'the pill to hide');
      let names = await host.commandNames();
      assert.ok(names.includes('hide_pill'));
      assert.ok(!names.includes('open_from_pill'));

      // From the keyboard too.
      await page.focus('#pill-x');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await host.commandNames()).filter((n) => n === 'hide_pill').length === 2, 'a second hide_pill');

      // A null notice keeps what is shown.
      await host.emit('pill');
      await waitFor(async () => (await host.commandNames()).filter((n) => n === 'pill_message').length >= 2, 'the notice fetched again');
      assert.equal(await page.textContent('#pill-title'), en['pill.moved_one.title'].replace('{name}', MARKUP_NAME));

      // Anywhere else on the notice opens the main window on the Logbook.
      await host.setWindow('main', { visible: false });
      await page.click('#pill-title');
      await waitFor(async () => (await host.commandNames()).includes('open_from_pill'), 'open_from_pill');
      const state = await host.state();
      assert.equal(state.windows.main.visible, true);
      assert.ok(state.events.some((e) => e.event === 'show-activity'));
      assert.deepEqual(page.errors, []);
    });
  });

  test('follows the language and the theme the back end announces', async () => {
    await pillHost({ 'Downloads/a.pdf': 'a' }, async (host) => {
      const page = await openPage(browser(), host, '/pill.html', { size: PILL });
      await host.invoke('run_now'); // the pill window now exists, so language and theme reach it
      await page.waitForFunction(() => document.getElementById('pill-title').textContent !== '');
      assert.equal(await page.getAttribute('#pill-x', 'aria-label'), en['action.dismiss']);

      await host.invoke('set_language', { language: 'ar' });
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      assert.equal(await page.getAttribute('html', 'lang'), 'ar');
      assert.equal(await page.getAttribute('#pill-x', 'aria-label'), ar['action.dismiss']);
      // The cross moves to the other side.
      const card = await page.locator('.card').boundingBox();
      const x = await page.locator('#pill-x').boundingBox();
      assert.ok(x.x < card.x + card.width / 2);

      await host.invoke('set_theme', { theme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), 'rgb(27, 33, 42)');
      await host.invoke('set_theme', { theme: 'system' });
      await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.card')).backgroundColor), 'rgb(255, 255, 255)');
      assert.deepEqual(page.errors, []);
    });
  });
});
