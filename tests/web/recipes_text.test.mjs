// The Recipes tab's pure module: rule descriptions, folder texts and the
// editor's state, imported as the build ships it (with the string tables).

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { backEndTable, staged } from './support.mjs';

const theme = await import(staged('assets/theme.js'));
const text = await import(staged('assets/rules-text.js'));
const {
  composeDest,
  describeRule,
  destBuilder,
  displayFolder,
  fromEditorState,
  isConfigured,
  lastComponent,
  safetyNote,
  sameFolder,
  setSeparator,
  simpleMatch,
  splitWords,
  toEditorState,
} = text;

const en = backEndTable('en');
const ar = backEndTable('ar');
const LRI = '\u2066';
const FSI = '\u2068';
const PDI = '\u2069';
const L = (s) => LRI + s + PDI;
const F = (s) => FSI + s + PDI;
const fill = (template, values) => template.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
// The words of a sentence without its isolates (checked on their own below).
const bare = (s) => String(s).replace(/[\u2066-\u2069]/g, '');

afterEach(() => {
  theme.setLanguage('en');
  setSeparator('/');
});
setSeparator('/');

/** A rule in the configuration's JSON form, as "get_config" gives it. */
function rule(fields = {}, conditions = {}, action = { kind: 'move_to', dest: '{documents}' }) {
  return {
    id: 'custom-1',
    name: 'Mine',
    enabled: false,
    watches: ['{downloads}'],
    conditions: { extensions: [], categories: [], name_patterns: [], exclude_patterns: [], older_than_days: null, ...conditions },
    action,
    mode: 'watch',
    include_junk: false,
    preset: null,
    ...fields,
  };
}

describe('folder texts', () => {
  test('displayFolder: place names, deep paths shortened, the separator from the facts', () => {
    const cases = [
      // [text, full, separator, shown]
      ['{downloads}', false, '/', 'Downloads'],
      ['{documents}/Money/2024/March', false, '/', 'Documents/Money/2024/March'],
      ['{watch}/Sorted', false, '/', 'the same folder/Sorted'],
      ['/home/sam/a/b/c', false, '/', '…/b/c'],
      ['/home/sam/a/b/c', true, '/', '/home/sam/a/b/c'],
      ['C:\\Users\\sam\\Music\\Mixes', false, '\\', '…\\Music\\Mixes'],
      ['C:\\Users\\sam\\Music\\Mixes', false, '/', '…/Music/Mixes'],
      ['x//y///z/', false, '/', '…/y/z'],
      ['/home/sam', false, '/', '/home/sam'],
      ['Inbox', false, '/', 'Inbox'],
      ['', false, '/', ''],
      ['/srv/{downloads}/x/y', false, '/', '…/x/y'],
    ];
    for (const [input, full, sep, shown] of cases) {
      setSeparator(sep);
      assert.equal(displayFolder(input, full), shown, `${input} full=${full} sep=${sep}`);
    }
  });

  test('setSeparator takes only a slash or a backslash', () => {
    assert.equal(setSeparator('\\'), '\\');
    assert.equal(setSeparator(':'), '\\');
    assert.equal(setSeparator(undefined), '\\');
    assert.equal(setSeparator('/'), '/');
  });

  test('place names follow the language', () => {
    theme.setLanguage('ar');
    assert.equal(displayFolder('{documents}/Money'), `${ar['place.documents']}/Money`);
  });

  test('lastComponent and sameFolder', () => {
    const last = [
      ['/a/b/c.pdf', 'c.pdf'],
      ['C:\\x\\y', 'y'],
      ['mixed/a\\b', 'b'],
      ['/a/b/', '/a/b/'],
      ['name', 'name'],
      ['', ''],
    ];
    for (const [path, component] of last) assert.equal(lastComponent(path), component, path);
    assert.ok(sameFolder('C:\\Users\\Sam\\Downloads\\', 'c:/users/sam//downloads'));
    assert.ok(sameFolder('/home/sam/Dl', '/home/sam/Dl/'));
    assert.ok(!sameFolder('/home/sam/Dl', '/home/sam/Dl2'));
  });
});

describe('isConfigured and safetyNote', () => {
  test('a watch that is not blank and, for a move, a destination that is not blank', () => {
    const cases = [
      [rule(), true],
      [rule({ watches: [] }), false],
      [rule({ watches: [' \t', '\u3000'] }), false],
      // U+0085 is white space to the back end, though not to String.prototype.trim.
      [rule({ watches: ['\u0085'] }), false],
      [rule({ watches: ['', '/x'] }), true],
      [rule({}, {}, { kind: 'move_to', dest: '  ' }), false],
      [rule({}, {}, { kind: 'move_to', dest: '' }), false],
      [rule({ watches: ['  '] }, {}, { kind: 'stage_delete' }), false],
      [rule({}, {}, { kind: 'rename', pattern: '' }), true],
      [rule({}, {}, { kind: 'stage_delete' }), true],
    ];
    for (const [r, configured] of cases) assert.equal(isConfigured(r), configured, JSON.stringify(r));
  });

  test('the safety note names part-finished downloads only for a rule that leaves them alone', () => {
    assert.equal(safetyNote(rule({ include_junk: true })), 'safety.note');
    assert.equal(safetyNote(rule()), 'safety.note_downloads');
  });
});

describe('describeRule', () => {
  const march = new Date(2024, 2, 5);
  const cases = [
    ['no folder', rule({ watches: [] }), en['describe.unset']],
    ['plain move', rule(), 'Moves files in ' + L('Downloads') + ' to ' + L('Documents') + '.'],
    ['an age of 0 is no age', rule({}, { older_than_days: 0 }), 'Moves files in ' + L('Downloads') + ' to ' + L('Documents') + '.'],
    ['a day', rule({}, { older_than_days: 1 }), 'Moves files left for more than a day in ' + L('Downloads') + ' to ' + L('Documents') + '.'],
    ['a week', rule({}, { older_than_days: 7 }), 'Moves files left for more than a week in ' + L('Downloads') + ' to ' + L('Documents') + '.'],
    ['10 days', rule({}, { older_than_days: 10 }), 'Moves files left for more than 10 days in ' + L('Downloads') + ' to ' + L('Documents') + '.'],
    [
      'extensions, two folders',
      rule({ watches: ['{downloads}', ' ', '{desktop}'] }, { extensions: ['pdf', 'PDF'] }, { kind: 'move_to', dest: '{documents}/Papers' }),
      'Moves .pdf, .PDF files in ' + L('Downloads') + ' and ' + L('Desktop') + ' to ' + L('Documents/Papers') + '.',
    ],
    [
      'categories win over extensions',
      rule({}, { categories: ['Images', 'Video'], extensions: ['pdf'] }),
      'Moves images and video in ' + L('Downloads') + ' to ' + L('Documents') + '.',
    ],
    [
      'one kind of pattern',
      rule({}, { name_patterns: ['*invoice*', '*receipt*'] }),
      'Moves files containing "invoice" or "receipt" in ' + L('Downloads') + ' to ' + L('Documents') + '.',
    ],
    [
      'two kinds of pattern, with an age',
      rule({}, { name_patterns: ['*.crdownload', '*.part', 'Unconfirmed*'], older_than_days: 14 }, { kind: 'stage_delete' }),
      'Moves files ending in ".crdownload" or ".part", or starting with "Unconfirmed" left for more than two weeks in ' +
        L('Downloads') +
        ' into staging; nothing is deleted until you confirm it there.',
    ],
    [
      'four kinds of pattern and an exclusion',
      rule({}, { name_patterns: ['a*', '*b', '*c*', 'd'], exclude_patterns: ['screenshot*', 'screen shot*'] }),
      'Moves files starting with "a", ending in "b", containing "c", or named "d" in ' +
        L('Downloads') +
        ' to ' +
        L('Documents') +
        '. Files starting with "screenshot" or "screen shot" are left alone.',
    ],
    [
      'the same folder, one watch, per type',
      rule({}, {}, { kind: 'move_to', dest: '{watch}/Sorted/{category}' }),
      'Moves files in ' + L('Downloads') + ' to ' + L('Downloads/Sorted') + ', one folder per type.',
    ],
    [
      'the same folder, two watches',
      rule({ watches: ['{downloads}', '{desktop}'] }, {}, { kind: 'move_to', dest: '{watch}/Sorted' }),
      'Moves files in ' + L('Downloads') + ' and ' + L('Desktop') + ' to ' + L('each source folder/Sorted') + '.',
    ],
    [
      'by month',
      rule({}, {}, { kind: 'move_to', dest: '{documents}/Money/{year}-{month}' }),
      'Moves files in ' + L('Downloads') + ' to ' + L('Documents/Money') + ', in a folder per month (2024-03).',
    ],
    [
      'per type by year, a deep folder',
      rule({ watches: ['/home/sam/in/box'] }, {}, { kind: 'move_to', dest: '/srv/files/sorted/{category}/{year}' }),
      'Moves files in ' + L('…/in/box') + ' to ' + L('…/files/sorted') + ', one folder per type, in a folder for the year (2024).',
    ],
    ['rename', rule({}, {}, { kind: 'rename', pattern: '{date} {name}' }), 'Renames files in ' + L('Downloads') + ' using "{date} {name}".'],
    [
      'rename with patterns and age',
      rule({}, { name_patterns: ['IMG_*'], older_than_days: 30 }, { kind: 'rename', pattern: '{name}-old' }),
      'Renames files starting with "IMG_" left for more than a month in ' + L('Downloads') + ' using "{name}-old".',
    ],
    [
      'markup stays text',
      rule({ watches: ['<b>x</b>'] }, { name_patterns: ['<img src=x>*'] }),
      'Moves files starting with "<img src=x>" in ' + L('<b>x</b>') + ' to ' + L('Documents') + '.',
    ],
  ];
  for (const [name, r, sentence] of cases) {
    test(name, () => assert.equal(bare(describeRule(r, march)), bare(sentence)));
  }

  test('in every language each value is isolated on its own; a path and the year and month left to right, as one unit', () => {
    // Two Arabic words in a Latin sentence must not run together into one
    // right-to-left run, and "2024-03" must not read "03-2024" in an Arabic one.
    const r = rule({}, { name_patterns: ['*فاتورة*', '*إيصال*'], older_than_days: 3 }, { kind: 'move_to', dest: '{documents}/Money/{year}-{month}' });
    for (const code of ['en', 'ar', 'es', 'fr']) {
      theme.setLanguage(code);
      const t = backEndTable(code);
      const words = ['فاتورة', 'إيصال'].map((w) => fill(t['describe.quoted'], { text: F(w) }));
      const orList = new Intl.ListFormat(code === 'en' ? 'en-GB' : code, { type: 'disjunction' }).format(words);
      const sentence = fill(t['describe.move.patterns_age'], {
        subject: F(t['describe.subject.files']),
        patterns: fill(t['describe.pattern.containing'], { list: orList }),
        age: fill(t[theme.pluralKey('describe.age.days', 3)], { n: F('3') }),
        folders: L(t['place.downloads']),
        dest: t['describe.dest.month'].replace('{base}', L(`${t['place.documents']}/Money`)).replace('{year}-{month}', L('2024-03')),
      });
      assert.equal(describeRule(r, march), sentence, code);
    }
  });

  test('in Arabic: the Arabic templates, paths kept left to right, words first-strong isolated', () => {
    theme.setLanguage('ar');
    const r = rule({}, { name_patterns: ['*فاتورة*'], older_than_days: 3 }, { kind: 'move_to', dest: '{documents}/Money' });
    const quoted = fill(ar['describe.quoted'], { text: F('فاتورة') });
    // A value that already holds an isolate goes in as it is.
    const patterns = fill(ar['describe.pattern.containing'], { list: quoted });
    const sentence = fill(ar['describe.move.patterns_age'], {
      subject: F(ar['describe.subject.files']),
      patterns,
      age: fill(ar['describe.age.days.few'], { n: F('3') }),
      folders: L(ar['place.downloads']),
      dest: L(`${ar['place.documents']}/Money`),
    });
    assert.equal(describeRule(r, march), sentence);
    // A year alone is a date too: left to right.
    const yearly = rule({}, {}, { kind: 'move_to', dest: '{documents}/{year}' });
    assert.ok(describeRule(yearly, march).includes(fill(ar['describe.dest.year'], { base: L(ar['place.documents']), year: L('2024') })));
  });

  test('every language fills every placeholder of every shape', () => {
    const shapes = [
      rule({}, { categories: ['Images'], name_patterns: ['a*', '*b'], older_than_days: 90, exclude_patterns: ['*x*'] }, { kind: 'move_to', dest: '{watch}/{category}/{year}-{month}' }),
      rule({}, { extensions: ['zip'], older_than_days: 5 }, { kind: 'stage_delete' }),
      rule({}, {}, { kind: 'rename', pattern: 'p' }),
      rule({ watches: [] }),
    ];
    for (const code of ['en', 'ar', 'es', 'fr']) {
      theme.setLanguage(code);
      for (const r of shapes) {
        const sentence = describeRule(r, march);
        assert.doesNotMatch(sentence, /\{(subject|patterns|age|folders|dest|base|year|month|list|a|b|c|d|text|n)\}|describe\./, `${code}: ${sentence}`);
      }
    }
  });
});

describe('destinations', () => {
  test('the builder and its composition', () => {
    const cases = [
      // [dest, builder, composed back with "/"]
      ['{documents}/Money/{year}-{month}', { base: '{documents}/Money', perType: false, group: 'month' }, '{documents}/Money/{year}-{month}'],
      ['{watch}/Sorted/{category}', { base: '{watch}/Sorted', perType: true, group: 'none' }, '{watch}/Sorted/{category}'],
      ['{documents}\\Archive\\{year}', { base: '{documents}\\Archive', perType: false, group: 'year' }, '{documents}\\Archive/{year}'],
      ['{pictures}', { base: '{pictures}', perType: false, group: 'none' }, '{pictures}'],
      ['/srv/x/', { base: '/srv/x', perType: false, group: 'none' }, '/srv/x'],
      // Placeholders in the middle come out at the end, so the editor never rewrites such a destination on its own.
      ['{documents}/{category}/Stuff/{year}', { base: '{documents}/Stuff', perType: true, group: 'year' }, '{documents}/Stuff/{category}/{year}'],
      ['', { base: '', perType: false, group: 'none' }, ''],
    ];
    for (const [dest, builder, composed] of cases) {
      assert.deepEqual(destBuilder(dest), builder, dest);
      assert.equal(composeDest(builder), composed, dest);
    }
  });

  test('a blank base composes to no destination, never to a folder at the root', () => {
    assert.equal(composeDest({ base: '', perType: true, group: 'month' }), '');
    assert.equal(composeDest({ base: '  ', perType: false, group: 'year' }), '');
  });

  test('the page separator joins the pieces', () => {
    setSeparator('\\');
    assert.equal(composeDest({ base: '{documents}\\Money', perType: true, group: 'month' }), '{documents}\\Money\\{category}\\{year}-{month}');
  });
});

describe('editor state', () => {
  test('splitWords: the ASCII, Arabic and full-width commas separate words; nothing else does', () => {
    for (const [typed, words] of [
      ['invoice, receipt', ['invoice', 'receipt']],
      ['فاتورة، إيصال', ['فاتورة', 'إيصال']],
      ['請求書，領収書', ['請求書', '領収書']],
      ['a,b،c，d', ['a', 'b', 'c', 'd']],
      [' ، ，,  ', []],
      ['a؛ b; c、d', ['a؛ b; c、d']],
      ['', []],
      [undefined, []],
    ]) {
      assert.deepEqual(splitWords(typed), words, String(typed));
    }
  });

  test('simple matches of pattern lists', () => {
    const cases = [
      [[], { mode: 'contains', words: [] }],
      [['*invoice*', '*receipt*'], { mode: 'contains', words: ['invoice', 'receipt'] }],
      [['screenshot*', 'screen shot*'], { mode: 'starts', words: ['screenshot', 'screen shot'] }],
      [['*.pdf'], { mode: 'ends', words: ['.pdf'] }],
      [['report.txt'], { mode: 'exact', words: ['report.txt'] }],
      [['*invoice*', 'receipt*'], null],
      [['in*voice'], null],
      [['a?c'], null],
      [['*.crdownload', '*.part', '*.tmp', 'Unconfirmed*'], null],
    ];
    for (const [patterns, match] of cases) assert.deepEqual(simpleMatch(patterns), match, JSON.stringify(patterns));
  });

  test('toEditorState', () => {
    const st = toEditorState(
      rule(
        { mode: 'manual', watches: ['{desktop}'] },
        { categories: ['Images'], name_patterns: ['*.crdownload', 'Unconfirmed*'], exclude_patterns: ['*x*'], pdf_text: true, pdf_words: ['a', 'b'] },
        { kind: 'move_to', dest: '{pictures}/Shots/{year}' },
      ),
    );
    assert.deepEqual(st, {
      mode: 'manual',
      watches: ['{desktop}'],
      allTypes: false,
      categories: ['Images'],
      extensions: [],
      name: null,
      rawPatterns: '*.crdownload, Unconfirmed*',
      exclude: { mode: 'contains', words: ['x'] },
      rawExcludes: '*x*',
      anyAge: true,
      days: 3,
      dest: { base: '{pictures}/Shots', perType: false, group: 'year' },
      pdfText: true,
      pdfWords: 'a, b',
    });
    assert.equal(toEditorState(rule({}, {}, { kind: 'stage_delete' })).dest, null);
    assert.equal(toEditorState(rule({}, { older_than_days: 0 })).anyAge, false);
  });

  // Rules the simple controls can show only approximately, and other odd ones.
  const oddRules = [
    rule({}, { name_patterns: ['*.crdownload', '*.part', 'Unconfirmed*'] }),
    rule({}, { name_patterns: ['[Draft] *.docx'] }),
    rule({}, { name_patterns: ['Smith, J*', ' padded*', '*'] }),
    rule({}, { name_patterns: ['', '*a*'] }),
    rule({}, { exclude_patterns: ['*a*', 'b*', 'x,y'] }),
    rule({}, {}, { kind: 'move_to', dest: '{documents}/{category}/Stuff/{year}' }),
    rule({}, {}, { kind: 'move_to', dest: '{documents}\\Money\\{year}-{month}\\' }),
    rule({}, {}, { kind: 'move_to', dest: '{year}/{category}' }),
    rule({ watches: [' {downloads} ', '', '{downloads}'] }),
    rule({ watches: [] }, {}, { kind: 'move_to', dest: '' }),
    rule({}, { older_than_days: 0, pdf_text: false }),
    rule({}, { categories: ['Other', 'Images'], extensions: ['PDF', ''] }),
    rule({}, { pdf_words: ['kept', ' though off '] }),
    rule({ folder_lang: 'fr', enabled: true, include_junk: true }, {}, { kind: 'rename', pattern: '{date}-{name}{ext}' }),
  ];

  test('the round trip of odd rules is identity when nothing changes', () => {
    for (const r of oddRules) {
      const back = fromEditorState(r, toEditorState(r));
      assert.equal(JSON.stringify(back), JSON.stringify(r), JSON.stringify(r));
    }
  });

  test('changing one control leaves the members the user did not touch byte for byte', () => {
    const stored = rule(
      {},
      { name_patterns: ['*.crdownload', '*.part', 'Unconfirmed*'], exclude_patterns: ['[Draft] *', 'a, b'], pdf_words: ['x'] },
      { kind: 'move_to', dest: '{documents}/{category}/Stuff/{year}' },
    );
    const edits = [
      ['days', (st) => ((st.anyAge = false), (st.days = 7)), { conditions: { older_than_days: 7 } }],
      ['mode', (st) => (st.mode = 'manual'), { mode: 'manual' }],
      ['watches', (st) => st.watches.push('{desktop}'), { watches: ['{downloads}', '{desktop}'] }],
      ['types', (st) => ((st.allTypes = false), st.categories.push('Documents')), { conditions: { categories: ['Documents'], extensions: [] } }],
      ['pdf', (st) => (st.pdfText = true), { conditions: { pdf_text: true } }],
      ['group', (st) => (st.dest.group = 'month'), { action: { kind: 'move_to', dest: '{documents}/Stuff/{category}/{year}-{month}' } }],
    ];
    for (const [name, edit, expected] of edits) {
      const st = toEditorState(stored);
      edit(st);
      const sent = fromEditorState(stored, st);
      const want = { ...stored, ...expected, conditions: { ...stored.conditions, ...(expected.conditions ?? {}) } };
      assert.deepEqual(sent, want, name);
      assert.equal(JSON.stringify(sent.conditions.name_patterns), JSON.stringify(stored.conditions.name_patterns), name);
      assert.equal(JSON.stringify(sent.conditions.exclude_patterns), JSON.stringify(stored.conditions.exclude_patterns), name);
      if (name !== 'group') assert.equal(sent.action.dest, stored.action.dest, name);
    }
  });

  test('what the controls write when they change', () => {
    const stored = rule({}, { name_patterns: ['*invoice*'], extensions: ['pdf'], categories: ['Documents'] });
    const cases = [
      ['two words with an empty piece', (st) => (st.name.words = 'invoice,, receipt'.split(',')), (r) => assert.deepEqual(r.conditions.name_patterns, ['*invoice*', '*receipt*'])],
      ['starts', (st) => (st.name.mode = 'starts'), (r) => assert.deepEqual(r.conditions.name_patterns, ['invoice*'])],
      ['ends', (st) => (st.name.mode = 'ends'), (r) => assert.deepEqual(r.conditions.name_patterns, ['*invoice'])],
      ['exact', (st) => (st.name.mode = 'exact'), (r) => assert.deepEqual(r.conditions.name_patterns, ['invoice'])],
      ['days 5.7', (st) => ((st.anyAge = false), (st.days = 5.7)), (r) => assert.equal(r.conditions.older_than_days, 5)],
      ['days -3', (st) => ((st.anyAge = false), (st.days = -3)), (r) => assert.equal(r.conditions.older_than_days, 0)],
      ['every kind', (st) => (st.allTypes = true), (r) => assert.deepEqual([r.conditions.categories, r.conditions.extensions], [[], []])],
      ['pdf words', (st) => (st.pdfWords = ' a ,, b,'), (r) => assert.deepEqual([r.conditions.pdf_words, 'pdf_text' in r.conditions], [['a', 'b'], false])],
      ['watches trimmed', (st) => (st.watches = [' /x ', '  ']), (r) => assert.deepEqual(r.watches, ['/x'])],
      ['base', (st) => (st.dest.base = '{desktop}/Sorted'), (r) => assert.deepEqual(r.action, { kind: 'move_to', dest: '{desktop}/Sorted' })],
    ];
    for (const [name, edit, check] of cases) {
      const st = toEditorState(stored);
      edit(st);
      check(fromEditorState(stored, st));
    }
    // A raw list is split at commas, each piece trimmed.
    const raw = rule({}, { name_patterns: ['*a*', 'b*'] });
    const st = toEditorState(raw);
    st.rawPatterns = '*a*, b* ,, c?';
    assert.deepEqual(fromEditorState(raw, st).conditions.name_patterns, ['*a*', 'b*', 'c?']);
    // An Arabic or a full-width comma separates words as the ASCII one does, in
    // every field that takes a list: the simple match, the raw patterns, the PDF words.
    const arabic = toEditorState(raw);
    arabic.name = null;
    arabic.rawPatterns = 'فاتورة*، *إيصال*';
    assert.deepEqual(fromEditorState(raw, arabic).conditions.name_patterns, ['فاتورة*', '*إيصال*']);
    const words = toEditorState(rule({}, { name_patterns: ['*a*'] }));
    words.name.words = splitWords('فاتورة، إيصال，receipt');
    words.pdfWords = 'المبلغ،الإجمالي';
    const sentWords = fromEditorState(rule({}, { name_patterns: ['*a*'] }), words).conditions;
    assert.deepEqual(sentWords.name_patterns, ['*فاتورة*', '*إيصال*', '*receipt*']);
    assert.deepEqual(sentWords.pdf_words, ['المبلغ', 'الإجمالي']);
    // Turning the PDF search off drops the flag, and the words once the field is empty.
    const pdf = rule({}, { pdf_text: true, pdf_words: ['total'] });
    const off = toEditorState(pdf);
    off.pdfText = false;
    off.pdfWords = '';
    const sent = fromEditorState(pdf, off).conditions;
    assert.equal('pdf_text' in sent || 'pdf_words' in sent, false);
  });
});
