// The shared module's pure functions, imported as the build ships them.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import vm from 'node:vm';

import { LANGUAGES, backEndTable, sourceDir, staged } from './support.mjs';

const theme = await import(staged('assets/theme.js'));
const frame = await import(staged('assets/frame.js'));
const {
  fillPlaceholders,
  isLanguageChoice,
  isTheme,
  isZoom,
  joinList,
  languageMenu,
  languageName,
  languageNameInSentence,
  localRecipeName,
  lookupText,
  pluralKey,
  resolvedTheme,
  setLanguage,
  stringTable,
  withoutIsolates,
  textDirection,
  translate,
  translatePlural,
  zoomStyle,
} = theme;

const FSI = '\u2068';
const PDI = '\u2069';
// The words of a text without its isolates, which 'direction of filled values' checks.
const bare = (text) => withoutIsolates(text);

afterEach(() => setLanguage('en'));

// Sets a global for the rest of the test (node 20's mock has no property()).
function setGlobal(t, name, value) {
  const had = Object.prototype.hasOwnProperty.call(globalThis, name);
  const old = globalThis[name];
  globalThis[name] = value;
  t.after(() => {
    if (had) globalThis[name] = old;
    else delete globalThis[name];
  });
}

describe('string tables', () => {
  test('the module carries the back end tables key for key and text for text', () => {
    for (const code of LANGUAGES) {
      const mine = stringTable(code);
      const theirs = backEndTable(code);
      assert.ok(Object.keys(theirs).length > 400, `${code} table is nearly empty`);
      assert.deepEqual(Object.keys(mine).sort(), Object.keys(theirs).sort(), code);
      for (const key of Object.keys(theirs)) assert.equal(mine[key], theirs[key], `${code} ${key}`);
    }
  });

  test('lookup falls back to English, then to the key; only the tables own keys count', () => {
    const en = backEndTable('en');
    const ar = backEndTable('ar');
    const englishOnly = Object.keys(en).find((key) => !(key in ar));
    setLanguage('ar');
    assert.equal(lookupText('tabs.help'), ar['tabs.help']);
    if (englishOnly) assert.equal(lookupText(englishOnly), en[englishOnly]);
    for (const key of ['no.such.key', 'constructor', '__proto__', 'toString', 'hasOwnProperty']) {
      assert.equal(lookupText(key), key);
    }
  });
});

describe('fillPlaceholders', () => {
  const cases = [
    // [template, values, expected]
    ['Moved {name} to {folder}', undefined, 'Moved {name} to {folder}'],
    ['Moved {name} to {folder}', {}, 'Moved {name} to {folder}'],
    ['Moved {name} to {folder}', { name: 'a.pdf' }, 'Moved a.pdf to {folder}'],
    ['{n} files', { n: 0 }, '0 files'],
    ['{n} files', { n: 1e21 }, '1000000000000000000000 files'],
    ['{{n}}', { n: 5 }, '{5}'],
    ['{a-b} {} {a', { a: 'x' }, '{a-b} {} {a'],
    ['{a}{b}', { a: '{b}', b: 'B' }, '{b}B'],
    ['{é} {_x1}', { é: 'no', _x1: 'yes' }, '{é} yes'],
    // Only the values' own members: inherited ones never fill a placeholder.
    ['{constructor} {__proto__} {toString} {hasOwnProperty}', {}, '{constructor} {__proto__} {toString} {hasOwnProperty}'],
    ['{__proto__}', JSON.parse('{"__proto__": "own"}'), 'own'],
    ['<b>{name}</b>', { name: '<img src=x onerror=alert(1)>' }, '<b><img src=x onerror=alert(1)></b>'],
  ];
  for (const [template, values, expected] of cases) {
    test(`${template} with ${JSON.stringify(values)}`, () => {
      assert.equal(bare(fillPlaceholders(template, values)), expected);
    });
  }

  test('translate fills the current language text', () => {
    assert.equal(translate('describe.quoted', { text: 'x' }), `"${FSI}x${PDI}"`);
    assert.equal(translate('describe.quoted'), '"{text}"');
    setLanguage('fr');
    assert.equal(translate('describe.quoted', { text: 'x' }), backEndTable('fr')['describe.quoted'].replace('{text}', `${FSI}x${PDI}`));
  });
});

describe('direction of filled values', () => {
  test('in every language every filled value sits between first-strong isolates, once', () => {
    for (const code of ['en', 'ar', 'es', 'fr']) {
      setLanguage(code);
      assert.equal(fillPlaceholders('{a} → {b} {c}', { a: '~/Downloads/x.pdf', b: 3 }), `${FSI}~/Downloads/x.pdf${PDI} → ${FSI}3${PDI} {c}`);
      const handled = translatePlural('status.handled', 3);
      assert.ok(handled.includes(`${FSI}3${PDI}`), handled);
      // A text composed from isolated values, and an empty value, go in as they are (as the back end does).
      assert.equal(fillPlaceholders('[{s}]', { s: handled }), `[${handled}]`);
      assert.equal(fillPlaceholders('[{s}]', { s: '' }), '[]');
      assert.equal(fillPlaceholders('{a}'), '{a}');
      // Each item of a list on its own: two Arabic words in a Latin list keep their order.
      const list = joinList(['فاتورة', 'إيصال'], 'and');
      assert.ok(list.startsWith(`${FSI}فاتورة${PDI}`) && list.endsWith(`${FSI}إيصال${PDI}`), list);
    }
  });

  test('withoutIsolates leaves the plain text', () => {
    assert.equal(withoutIsolates(`a\u2066b\u2067c${FSI}d${PDI}`), 'abcd');
    assert.equal(withoutIsolates('plain'), 'plain');
  });
});

describe('translatePlural', () => {
  // [language, count, plural form the platform rules pick]
  const forms = [
    ['en', 0, 'other'],
    ['en', 1, 'one'],
    ['en', 2, 'other'],
    ['es', 0, 'other'],
    ['es', 1, 'one'],
    ['es', 2, 'other'],
    ['es', 1000000, 'many'],
    ['fr', 0, 'one'],
    ['fr', 1, 'one'],
    ['fr', 2, 'other'],
    ['fr', 1000000, 'many'],
    ['ar', 0, 'zero'],
    ['ar', 1, 'one'],
    ['ar', 2, 'two'],
    ['ar', 3, 'few'],
    ['ar', 5, 'few'],
    ['ar', 10, 'few'],
    ['ar', 11, 'many'],
    ['ar', 99, 'many'],
    ['ar', 100, 'other'],
    ['ar', 101, 'other'],
    ['ar', 102, 'other'],
    ['ar', 103, 'few'],
    ['ar', 111, 'many'],
  ];
  for (const [code, n, form] of forms) {
    test(`${code} ${n} uses .${form}`, () => {
      setLanguage(code);
      assert.equal(pluralKey('staging.held_days', n), `staging.held_days.${form}`);
      const template = backEndTable(code)[`staging.held_days.${form}`];
      assert.equal(translatePlural('staging.held_days', n), fillPlaceholders(template, { n }));
    });
  }

  test('the count fills {n} whatever the caller passes, beside the caller values', () => {
    assert.equal(bare(translatePlural('status.handled', 1, { n: 99 })), '1 file handled. See the Logbook to undo any of it.');
    assert.equal(bare(translatePlural('skips.names_more', 2, { names: 'a, b, c' })), 'a, b, c and 2 more');
  });

  test('a form the language lacks falls back to .other, then through English to the key', () => {
    setLanguage('ar');
    assert.equal(pluralKey('no.such.family', 2), 'no.such.family.other');
    assert.equal(translatePlural('no.such.family', 2), 'no.such.family.other');
  });
});

describe('joinList', () => {
  const cases = [
    ['en', 'and', 'a, b and c'],
    ['en', 'or', 'a, b or c'],
    ['en', 'plain', 'a, b, c'],
    ['fr', 'and', 'a, b et c'],
    ['es', 'and', 'a, b y c'],
    ['es', 'or', 'a, b o c'],
  ];
  for (const [code, kind, expected] of cases) {
    test(`${code} ${kind}`, () => {
      setLanguage(code);
      assert.equal(bare(joinList(['a', 'b', 'c'], kind)), expected);
    });
  }
  test('the default kind is "and"; one item stands alone', () => {
    assert.equal(bare(joinList(['a', 'b'])), 'a and b');
    assert.equal(bare(joinList(['a'], 'or')), 'a');
  });
});

describe('localRecipeName', () => {
  const en = backEndTable('en');
  const fr = backEndTable('fr');
  const own = en['recipe.sort_my_folder.name'];
  const recipeKeys = Object.keys(en).filter((key) => /^recipe\.[a-z_]+\.name$/.test(key));

  test('every shipped recipe name shows in the current language', () => {
    assert.equal(recipeKeys.length, 10);
    setLanguage('fr');
    for (const key of recipeKeys) assert.equal(localRecipeName(en[key]), fr[key], key);
  });

  const cases = [
    [`${own} 3`, `${fr['recipe.sort_my_folder.name']} 3`],
    [`${own} 12`, `${fr['recipe.sort_my_folder.name']} 12`],
    [`${own} 3a`, `${own} 3a`],
    [`${own} `, `${own} `],
    [`${own}3`, `${own}3`],
    [own.toLowerCase(), own.toLowerCase()],
    ['My invoices', 'My invoices'],
    ['constructor', 'constructor'],
  ];
  for (const [stored, shown] of cases) {
    test(`"${stored}" in French`, () => {
      setLanguage('fr');
      assert.equal(localRecipeName(stored), shown);
    });
  }
});

describe('language', () => {
  test('setLanguage keeps only shipped codes; only Arabic runs right to left', () => {
    for (const [asked, got, dir] of [
      ['ar', 'ar', 'rtl'],
      ['fr', 'fr', 'ltr'],
      ['de', 'en', 'ltr'],
      ['AR', 'en', 'ltr'],
      ['system', 'en', 'ltr'],
      [undefined, 'en', 'ltr'],
    ]) {
      assert.equal(setLanguage(asked), got);
      assert.equal(textDirection(), dir);
    }
  });

  test('choices, names and the menu', () => {
    for (const v of ['system', 'en', 'ar', 'es', 'fr']) assert.ok(isLanguageChoice(v), v);
    for (const v of ['System', 'de', '', null, 'EN']) assert.ok(!isLanguageChoice(v), String(v));
    assert.equal(languageName('ar'), 'العربية');
    assert.equal(languageName('de'), 'English');
    assert.deepEqual(languageMenu(), [
      ['system', ''],
      ['en', 'English'],
      ['ar', 'العربية'],
      ['es', 'Español'],
      ['fr', 'Français'],
    ]);
  });
});

test("a language name inside a sentence: lower case in Spanish and French sentences, the menu's form otherwise", () => {
  const cases = [
    // [sentence language, named language, name in the sentence]
    ['fr', 'fr', 'français'],
    ['fr', 'es', 'español'],
    ['es', 'es', 'español'],
    ['es', 'fr', 'français'],
    ['fr', 'en', 'English'],
    ['es', 'ar', 'العربية'],
    ['en', 'fr', 'Français'],
    ['en', 'es', 'Español'],
    ['ar', 'fr', 'Français'],
    ['ar', 'ar', 'العربية'],
    ['fr', 'de', 'English'],
  ];
  for (const [sentence, named, shown] of cases) {
    setLanguage(sentence);
    assert.equal(languageNameInSentence(named), shown, `${named} in ${sentence}`);
  }
  setLanguage('fr');
  assert.equal(bare(translate('language.changed', { language: languageNameInSentence('fr') })), 'Drawlyne est maintenant en français.');
  // The menu keeps the capital, whatever the interface language.
  assert.deepEqual(languageMenu().map(([, name]) => name), ['', 'English', 'العربية', 'Español', 'Français']);
});

describe('text size and theme', () => {
  test('zoom steps', () => {
    for (const [value, step, style] of [
      [90, true, '90%'],
      [100, true, ''],
      [125, true, '125%'],
      [150, true, '150%'],
      [120, false, ''],
      ['125', false, ''],
      [null, false, ''],
    ]) {
      assert.equal(isZoom(value), step, String(value));
      assert.equal(zoomStyle(value), style, String(value));
    }
  });

  test('themes and what "system" stands for', (t) => {
    for (const v of ['system', 'light', 'dark']) assert.ok(isTheme(v));
    for (const v of ['Dark', '', 1, null]) assert.ok(!isTheme(v));
    assert.equal(resolvedTheme('dark'), 'dark');
    assert.equal(resolvedTheme('light'), 'light');
    // node has no colour-scheme preference: "system" is light
    assert.equal(resolvedTheme('system'), 'light');
    setGlobal(t, 'matchMedia', (q) => ({ matches: q === '(prefers-color-scheme: dark)' }));
    assert.equal(resolvedTheme('system'), 'dark');
  });
});

describe('the report of a pass', () => {
  const skip = (what, reason) => ({ what, rule: 'Tidy Downloads', reason, sentence: 's', detail: '' });

  test('summary pieces', () => {
    const cases = [
      [0, [], [], 'Nothing to do. Already tidy.'],
      [0, ['Downloads'], [], 'Nothing done. Could not find Downloads: check the folder in Edit.'],
      [0, ['A', 'B'], [], 'Nothing done. Could not find A or B: check the folder in Edit.'],
      [3, [], [skip('x', 'source_locked')], '3 files handled. See the Logbook to undo any of it. 1 left alone. See the note above.'],
      [1, [], [], '1 file handled. See the Logbook to undo any of it.'],
      [0, [], [skip('x', 'source_locked')], 'Nothing done. 1 left alone. See the note above.'],
      // Actions not in the Logbook are not offered for undoing there; a pass stopped before a file found nothing tidy.
      [2, [], [], '2 files handled.', 1],
      [0, [], [], 'Nothing done.', 0, true],
    ];
    for (const [n, missing, skips, expected, unlogged, held] of cases) {
      assert.equal(bare(frame.passSummary(n, missing, skips, unlogged, held)), expected);
    }
  });

  test('skips group by reason in order of first skip; five names show three and the rest as a count', () => {
    const skips = [
      skip('a', 'source_locked'),
      skip('b', 'cloud_only'),
      skip('c', 'source_locked'),
      skip('d', 'source_locked'),
      skip('e', 'source_locked'),
      skip('f', 'source_locked'),
    ];
    const groups = frame.groupSkips(skips);
    assert.deepEqual(
      groups.map((g) => g.map((s) => s.what)),
      [['a', 'c', 'd', 'e', 'f'], ['b']],
    );
    assert.equal(bare(frame.skipNames(groups[0])), 'a, c, d and 2 more');
    assert.equal(bare(frame.skipNames(groups[1])), 'b');
  });
});

describe('bridge', () => {
  // The page bridge as the shell places it, over a transport that records
  // each message and answers from a table.
  function loadBridge(answers) {
    const sent = [];
    const window = {
      __drawlyneTransport: async (message) => {
        sent.push(message);
        const answer = answers[message.cmd];
        return JSON.stringify(answer ?? { ok: false, error: `no ${message.cmd}` });
      },
    };
    window.window = window;
    vm.runInNewContext(readFileSync(path.join(sourceDir, 'web/bridge.js'), 'utf8'), window);
    return { bridge: window.__drawlyne_bridge, sent };
  }

  test('callCommand passes the answer or the error text', async (t) => {
    const { bridge, sent } = loadBridge({ run_now: { ok: true, value: { entries: [] } }, set_zoom: { ok: false, error: 'nope' } });
    setGlobal(t, '__drawlyne_bridge', bridge);
    // The bridge lives in a realm of its own: compare plain copies.
    const plain = (v) => JSON.parse(JSON.stringify(v));
    assert.deepEqual(plain(await theme.callCommand('run_now')), { entries: [] });
    await assert.rejects(theme.callCommand('set_zoom', { percent: 95 }), (e) => e === 'nope');
    assert.deepEqual(plain(sent), [
      { cmd: 'run_now', args: '{}' },
      { cmd: 'set_zoom', args: '{"percent":95}' },
    ]);
  });

  test('listenEvent hears its event with the payload until stopped', async (t) => {
    const { bridge, sent } = loadBridge({});
    setGlobal(t, '__drawlyne_bridge', bridge);
    const heard = [];
    const stop = await theme.listenEvent('language', (event) => heard.push(event.payload));
    await theme.listenEvent('pill', (event) => heard.push(['pill', event.payload]));
    bridge.__emit('language', 'ar');
    bridge.__emit('language', 'fr');
    bridge.__emit('theme', 'dark');
    bridge.__emit('pill', null);
    await stop();
    bridge.__emit('language', 'es');
    assert.deepEqual(JSON.parse(JSON.stringify(heard)), ['ar', 'fr', ['pill', null]]);
    // listen and unlisten are answered by the page side; nothing crosses.
    assert.equal(sent.length, 0);
  });

  test('without a bridge a command fails with a text', async (t) => {
    setGlobal(t, '__drawlyne_bridge', undefined);
    await assert.rejects(theme.callCommand('run_now'), (e) => typeof e === 'string');
  });
});
