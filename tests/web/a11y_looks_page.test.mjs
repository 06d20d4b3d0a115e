// What the Logbook, Staging and Settings look like where they used to look
// unfinished: recipe names break only between words, folder paths only after
// a separator, Arabic shows one kind of digit (the Latin ones of the date
// fields) everywhere, a dark theme's unchosen radio buttons are dark, and in
// both themes the controls stand out from what is around them.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { browserForFile, rule } from './pagehost.mjs';
import { logbook, papers } from './a11y_support.mjs';
import { hostWith, openMain, openTab } from './tabs_support.mjs';

const browser = browserForFile();

// Long names and folders, in a narrow window: what breaks first.
function longLogbook(host) {
  return logbook(host).map((entry) => ({
    ...entry,
    rule: entry.kind === 'moved' ? 'Keep Downloads clean' : 'Clear out',
    to: entry.kind === 'moved' ? entry.to.replace('Documents/Papers', 'Documents/Correspondance-administrative-2024/Factures-et-reçus') : entry.to,
  }));
}

/**
 * The words of the Recipe cells that lie on more than one line (the column
 * fits the shipped names' words), and the folder names that do though they
 * would fit their column on a line of their own.
 */
function brokenWords() {
  const room = (cell) => {
    const style = getComputedStyle(cell);
    return cell.clientWidth - parseFloat(style.paddingInlineStart) - parseFloat(style.paddingInlineEnd);
  };
  const lines = (node, start, end, strict, endNode = node) => {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(endNode, end);
    const rects = Array.from(range.getClientRects());
    const tops = new Set(rects.map((r) => Math.round(r.top))).size;
    if (tops <= 1 || strict) return tops;
    // Broken: would it fit unbroken? Measured as one line of the same text.
    const probe = document.createElement('span');
    probe.textContent = range.toString();
    probe.style.whiteSpace = 'nowrap';
    node.parentElement.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width <= room(node.parentElement.closest('[role="cell"]')) ? tops : 1;
  };
  const broken = [];
  for (const cell of document.querySelectorAll('#tab-activity .log .recipe')) {
    const node = cell.firstChild;
    for (const m of node.textContent.matchAll(/\S+/g)) {
      if (lines(node, m.index, m.index + m[0].length, true) > 1) broken.push(`recipe: ${m[0]}`);
    }
  }
  const folders = Array.from(document.querySelectorAll('#tab-activity .log .folders > span'));
  for (const piece of folders) {
    // The piece's text from its first letter to its separator, which comes
    // with the last letter in an element of its own.
    const texts = [];
    const walker = document.createTreeWalker(piece, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) texts.push(node);
    const last = texts[texts.length - 1];
    if (lines(texts[0], 0, last.length, false, last) > 1) broken.push(`folder: ${piece.textContent}`);
    // A leading separator goes with the name after it, never alone on the end of a line.
    if (/^[\\/\u2066-\u2069]*$/.test(piece.textContent)) broken.push(`separator alone: ${piece.textContent}`);
  }
  return { broken, recipes: document.querySelectorAll('#tab-activity .log .recipe').length, folders: folders.length };
}

describe('how the tabs look', { concurrency: 3 }, () => {
  for (const [language, size] of [['fr', { width: 800, height: 600 }], ['fr', { width: 720, height: 520 }], ['es', { width: 720, height: 520 }], ['ar', { width: 720, height: 520 }]]) {
    test(`Logbook, ${language}, ${size.width}×${size.height}: recipe names break between words, folder paths after a separator`, async () => {
      await hostWith({ language, logbook: longLogbook }, async (host) => {
        const page = await openMain(browser(), host, { size });
        await openTab(page, 'activity');
        const { broken, recipes, folders } = await page.evaluate(brokenWords);
        assert.ok(recipes >= 6 && folders >= 20, `${recipes} recipe cells, ${folders} folder names`);
        assert.deepEqual(broken, []);
      });
    });
  }

  test('Arabic: the Logbook\'s and Staging\'s dates and times in the Latin digits of the date fields', async () => {
    await hostWith({ language: 'ar', logbook }, async (host) => {
      const page = await openMain(browser(), host);
      await openTab(page, 'activity');
      await page.fill('#tab-activity input.since', '2024-01-01');
      const digits = (sel) => page.$$eval(sel, (els) => els.map((el) => el.textContent || el.value));
      const activity = [...(await digits('#tab-activity .log .when')), ...(await digits('#tab-activity .log .run-head b'))];
      await openTab(page, 'staging');
      const staging = await digits('#tab-staging td.staged');
      const shown = [...activity, ...staging];
      assert.ok(activity.length >= 6 && staging.length === 3);
      for (const text of shown) {
        assert.match(text, /[0-9]/, text);
        assert.doesNotMatch(text, /[\u0660-\u0669\u06f0-\u06f9]/, text);
      }
    });
  });

  test('dark theme: unchosen radio buttons are dark rings, the chosen one marked in the accent colour', async () => {
    const rules = [rule('custom-1', 'Papers', { enabled: false })];
    await hostWith({ theme: 'dark', rules }, async (host) => {
      const page = await openMain(browser(), host, { colorScheme: 'dark' });
      await openTab(page, 'settings');
      const looks = await page.$$eval('#tab-settings input[type=radio][name=theme]', (els) =>
        els.map((el) => {
          const style = getComputedStyle(el);
          const [r, g, b] = style.backgroundColor.match(/\d+/g).map(Number);
          return { checked: el.checked, appearance: style.appearance, light: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255, image: style.backgroundImage };
        }),
      );
      assert.equal(looks.length, 3);
      for (const look of looks) {
        assert.equal(look.appearance, 'none');
        assert.ok(look.light < 0.3, `a ${look.checked ? 'chosen' : 'unchosen'} button is filled light (${look.light})`);
        assert.equal(look.image !== 'none', look.checked);
      }
    });
  });
});

/**
 * Runs in the page: the colours the page paints, resolved as drawn (every
 * colour syntax, with its alpha laid over what lies behind), and the
 * contrast ratio of two of them by their relative luminance.
 */
function paintKit() {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  /** The colour laid over an opaque [r, g, b], with its own alpha times `opacity`. */
  const over = (color, under, opacity = 1) => {
    ctx.globalAlpha = 1;
    ctx.fillStyle = `rgb(${under.join(',')})`;
    ctx.fillRect(0, 0, 1, 1);
    ctx.globalAlpha = opacity;
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, 1, 1);
    return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
  };
  /** What shows through an element's own box: its background over its ancestors'. */
  const backdrop = (el) => {
    const chain = [];
    for (let node = el; node; node = node.parentElement) chain.unshift(node);
    return chain.reduce((under, node) => over(getComputedStyle(node).backgroundColor, under), [255, 255, 255]);
  };
  const luminance = (rgb) =>
    rgb
      .map((c) => c / 255)
      .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  };
  /** The edge that outlines a box: its border when it has one, else its fill. */
  const edge = (el, style = getComputedStyle(el)) =>
    style.borderTopStyle !== 'none' && parseFloat(style.borderTopWidth) >= 1 ? over(style.borderTopColor, backdrop(el.parentElement)) : backdrop(el);
  /** The focus ring and the surface it is drawn on: the outline, else the first box shadow. */
  const ring = (el) => {
    const style = getComputedStyle(el);
    const inside = parseFloat(style.outlineOffset) < 0;
    const surface = backdrop(inside ? el : el.parentElement);
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1) return contrast(over(style.outlineColor, surface), surface);
    const shadow = /^(\w+\([^)]*\)|#\w+|[a-z]+)/.exec(style.boxShadow);
    return style.boxShadow === 'none' || !shadow ? 0 : contrast(over(shadow[1], surface), surface);
  };
  return { over, backdrop, contrast, edge, ring };
}

/** Evaluates `measure(kit, arg)` in the page with the paint kit of paintKit(). */
function measure(page, fn, arg) {
  return page.evaluate(
    ([kitSource, source, value]) => new Function('value', `return (${source})((${kitSource})(), value);`)(value),
    [paintKit.toString(), fn.toString(), arg],
  );
}

/** Focuses the element as the keyboard would, so that its focus ring shows. */
async function keyboardFocus(page, selector) {
  await page.keyboard.press('Shift');
  await page.focus(selector);
  assert.ok(await page.$eval(selector, (el) => el.matches(':focus-visible')), `${selector} shows no focus ring`);
}

const ringOf = (page, selector) => measure(page, (kit, sel) => kit.ring(document.querySelector(sel)), selector);

describe('controls stand out from what is around them', { concurrency: 2 }, () => {
  // Each theme as the system prefers it, and as the setting forces it against the system's.
  const cases = [
    ['light', 'system', 'light'],
    ['dark', 'system', 'dark'],
    ['light', 'light', 'dark'],
    ['dark', 'dark', 'light'],
  ];
  for (const [shown, theme, system] of cases) {
    test(`${shown} (theme ${theme}, system ${system}): switches, check boxes, fields and focus rings 3:1; a disabled button looks unavailable`, async () => {
      const rules = [papers(), papers({ id: 'custom-2', name: 'Invoices', enabled: true })];
      await hostWith({ theme, rules, logbook }, async (host) => {
        const page = await openMain(browser(), host, { colorScheme: system });
        await page.waitForFunction((dark) => matchMedia('(prefers-color-scheme: dark)').matches === dark || document.documentElement.dataset.theme, system === 'dark');
        await page.waitForFunction((want) => (document.documentElement.dataset.theme ?? 'system') === want, theme);
        const bodyIs = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.equal(bodyIs, shown === 'dark' ? 'rgb(18, 22, 28)' : 'rgb(245, 246, 248)');
        const problems = [];
        const atLeast = (what, ratio) => {
          if (!(ratio >= 3)) problems.push(`${what}: ${ratio}:1`);
        };

        // The switches, off and on: the track against the card, the knob against the track.
        await page.waitForSelector('#tab-recipes .card[data-id="custom-2"] .toggle:checked');
        const switches = await measure(page, (kit) =>
          ['custom-1', 'custom-2'].map((id) => {
            const knob = document.querySelector(`#tab-recipes .card[data-id="${id}"] .knob`);
            const track = kit.backdrop(knob);
            const thumb = kit.over(getComputedStyle(knob, '::after').backgroundColor, track);
            return {
              on: knob.previousElementSibling.checked,
              track: kit.contrast(kit.edge(knob), kit.backdrop(knob.parentElement)),
              knob: kit.contrast(thumb, track),
            };
          }),
        );
        assert.deepEqual(switches.map((s) => s.on), [false, true]);
        for (const s of switches) {
          atLeast(`switch ${s.on ? 'on' : 'off'}, track against the card`, s.track);
          atLeast(`switch ${s.on ? 'on' : 'off'}, knob against the track`, s.knob);
        }
        await keyboardFocus(page, '#tab-recipes .card[data-id="custom-1"] .toggle');
        atLeast('focus ring of a switch', await ringOf(page, '#tab-recipes .card[data-id="custom-1"] .knob'));

        // A text field of the editor, and its focus ring.
        await page.click('#tab-recipes .card[data-id="custom-1"] .card-toggle');
        const field = '#tab-recipes .card[data-id="custom-1"] input.ed-field';
        await page.waitForSelector(field);
        atLeast('text field border', await measure(page, (kit, sel) => {
          const el = document.querySelector(sel);
          return kit.contrast(kit.edge(el), kit.backdrop(el.parentElement));
        }, field));
        await keyboardFocus(page, field);
        atLeast('focus ring of a text field', await ringOf(page, field));

        // Staging: a check box unticked and ticked, its focus ring, a button's focus ring.
        await openTab(page, 'staging');
        const box = '#tab-staging tbody tr:first-child input[type=checkbox]';
        const boxLook = () =>
          measure(page, (kit, sel) => {
            const el = document.querySelector(sel);
            const style = getComputedStyle(el);
            const fill = kit.backdrop(el);
            const tick = getComputedStyle(el, '::before');
            return {
              appearance: style.appearance,
              border: kit.contrast(kit.edge(el), kit.backdrop(el.parentElement)),
              fill: kit.contrast(fill, kit.backdrop(el.parentElement)),
              tick: tick.content !== 'none' && tick.visibility === 'visible' ? kit.contrast(kit.over(tick.borderBottomColor, fill), fill) : 0,
            };
          }, box);
        const unticked = await boxLook();
        if (unticked.appearance !== 'none') problems.push('the check box is the engine\'s own, drawn without the theme');
        atLeast('check box border, unticked', unticked.border);
        // The whole button is laid over the page at its opacity.
        const purge = () =>
          measure(page, (kit) => {
            const el = document.querySelector('#tab-staging .purge-row button.danger');
            const style = getComputedStyle(el);
            const surface = kit.backdrop(el.parentElement);
            const solid = kit.over(style.backgroundColor, surface);
            const seen = (rgb) => kit.over(`rgb(${rgb.join(',')})`, surface, Number(style.opacity));
            const fill = seen(solid);
            const label = seen(kit.over(style.color, solid));
            return { disabled: el.disabled, fill: kit.contrast(fill, surface), label: kit.contrast(label, fill) };
          });
        const off = await purge();
        assert.equal(off.disabled, true);
        await page.check(box);
        const ticked = await boxLook();
        atLeast('check box fill, ticked', ticked.fill);
        atLeast('check box tick against its fill', ticked.tick);
        const on = await purge();
        assert.equal(on.disabled, false);
        await keyboardFocus(page, box);
        atLeast('focus ring of a check box', await ringOf(page, box));
        await keyboardFocus(page, '#tab-staging tbody tr:first-child button.restore');
        atLeast('focus ring of a button', await ringOf(page, '#tab-staging tbody tr:first-child button.restore'));

        // The disabled delete button recedes into the page and its label dims, yet reads.
        const look = `disabled: fill ${off.fill}:1 on the page, label ${off.label}:1; enabled: fill ${on.fill}:1, label ${on.label}:1`;
        if (!(off.label >= 3)) problems.push(`the disabled label cannot be read (${look})`);
        if (!(off.label <= on.label * 0.85)) problems.push(`the disabled label is as bright as the enabled one (${look})`);
        if (!(off.fill <= on.fill / 1.5)) problems.push(`the disabled fill stands out as the enabled one does (${look})`);
        assert.deepEqual(problems, []);
        assert.deepEqual(page.errors, []);
      });
    });
  }
});
