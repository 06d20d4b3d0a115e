// The Logbook's data module as the build ships it: entry states, the filter
// (in time zones whose clocks change), the week's counts, the grouping by
// pass, and the CSV text, read back by a strict CSV reader and by a real
// spreadsheet.

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { parseCsv, readInSpreadsheet } from './logbook_csv.mjs';
import { backEndTable, staged } from './support.mjs';

const data = await import(staged('assets/logbook-data.js'));
const theme = await import(staged('assets/theme.js'));
const {
  CSV_HEADER,
  STATE_TEXT_KEYS,
  csvCell,
  dayStart,
  defaultFilter,
  entryState,
  filterActive,
  filterEntries,
  groupRuns,
  localDate,
  localTime,
  logbookCsv,
  nextDayStart,
  pathParts,
  weekCounts,
  weekFilter,
} = data;

const BOM = '\uFEFF';
const zoneAtStart = process.env.TZ;

/** Runs the rest of the test in the time zone (node reads TZ again when it is set). */
function inZone(t, zone) {
  process.env.TZ = zone;
  t.after(() => {
    if (zoneAtStart === undefined) delete process.env.TZ;
    else process.env.TZ = zoneAtStart;
  });
}

/** Unix seconds of a UTC time written as "YYYY-MM-DDTHH:MM:SS". */
const utc = (text) => Date.parse(`${text}Z`) / 1000;

let nextId = 1;
function entry(fields = {}) {
  const id = `1700000000-${nextId++}`;
  return {
    id,
    ts: 1700000000,
    rule: 'Papers',
    kind: 'moved',
    from: '/home/u/Downloads/a.pdf',
    to: '/home/u/Documents/a.pdf',
    undone: false,
    redone: false,
    purged: false,
    ...fields,
  };
}

afterEach(() => theme.setLanguage('en'));

describe('entries', () => {
  test('the state of an entry: purged, then undone, then staged, else moved', () => {
    const cases = [
      [{}, 'moved'],
      [{ kind: 'renamed' }, 'moved'],
      [{ kind: 'something new' }, 'moved'],
      [{ kind: 'staged' }, 'staging'],
      [{ kind: 'staged', undone: true }, 'put_back'],
      [{ undone: true, redone: true }, 'put_back'],
      [{ redone: true }, 'moved'],
      [{ kind: 'staged', purged: true }, 'gone'],
      [{ kind: 'staged', purged: true, undone: true }, 'gone'],
    ];
    for (const [fields, state] of cases) assert.equal(entryState(entry(fields)), state, JSON.stringify(fields));
  });

  test('path parts split at the last slash or backslash', () => {
    const cases = [
      ['/home/u/Downloads/a.pdf', '/home/u/Downloads', 'a.pdf'],
      ['C:\\Users\\u\\Downloads\\a.pdf', 'C:\\Users\\u\\Downloads', 'a.pdf'],
      ['/mixed\\back/slash\\b.txt', '/mixed\\back/slash', 'b.txt'],
      ['a.pdf', '', 'a.pdf'],
      ['/a.pdf', '', 'a.pdf'],
      ['/home/u/', '/home/u', ''],
    ];
    for (const [path, folder, name] of cases) assert.deepEqual(pathParts(path), { folder, name }, path);
  });

  test('passes group consecutive entries of one run; an entry without a run is a group of its own', () => {
    const a = [entry({ id: 'r1', run: 'r1', ts: 10 }), entry({ run: 'r1', ts: 10 }), entry({ run: 'r1', ts: 10 })];
    const lone1 = entry({ id: 'x1', ts: 9, rule: 'Other' });
    const lone2 = entry({ id: 'x2', ts: 9, rule: 'Other' });
    const b = [entry({ id: 'r2', run: 'r2', ts: 8, rule: 'Shots' })];
    const later = entry({ run: 'r1', ts: 10 }); // the same run further down is a new group
    const groups = groupRuns([...a, lone1, lone2, ...b, later]);
    assert.deepEqual(
      groups.map((g) => [g.rule, g.ts, g.entries.length]),
      [
        ['Papers', 10, 3],
        ['Other', 9, 1],
        ['Other', 9, 1],
        ['Shots', 8, 1],
        ['Papers', 10, 1],
      ],
    );
    assert.deepEqual(groupRuns([]), []);
  });
});

describe('filter', () => {
  test('the default filter is not active; each field on its own makes it active', () => {
    assert.deepEqual(defaultFilter(), { query: '', rule: '', since: '', until: '', state: 'all' });
    assert.equal(filterActive(defaultFilter()), false);
    // Blank is by the Unicode White_Space property: a no-break space and a next-line are blank too.
    assert.equal(filterActive({ ...defaultFilter(), query: ' \u00a0\u0085\t' }), false);
    for (const change of [{ query: 'x' }, { rule: 'Papers' }, { since: '2024-01-01' }, { until: '2024-01-01' }, { state: 'moved' }]) {
      assert.equal(filterActive({ ...defaultFilter(), ...change }), true, JSON.stringify(change));
    }
  });

  test('rule, state and query, each alone', () => {
    const entries = [
      entry({ rule: 'Papers', from: '/home/u/Downloads/Invoice.PDF', to: '/home/u/Documents/Money/Invoice.PDF' }),
      entry({ rule: 'Shots', kind: 'staged', from: '/home/u/Desktop/Shot 1.png', to: '/data/staging/2024-01-01/Shot 1.png' }),
      entry({ rule: 'Shots', undone: true, from: '/home/u/Desktop/Shot 2.png', to: '/home/u/Pictures/Shot 2.png' }),
      entry({ rule: 'Tax papers', kind: 'renamed', from: '/home/u/TAXES/scan.pdf', to: '/home/u/TAXES/2024 scan.pdf' }),
      entry({ rule: 'Shots', kind: 'staged', purged: true, from: '/home/u/Desktop/Shot 3.png', to: '/data/staging/x/Shot 3.png' }),
    ];
    const names = (filter) => filterEntries(entries, { ...defaultFilter(), ...filter }).map((e) => pathParts(e.from).name);
    const cases = [
      [{}, ['Invoice.PDF', 'Shot 1.png', 'Shot 2.png', 'scan.pdf', 'Shot 3.png']],
      [{ rule: 'Shots' }, ['Shot 1.png', 'Shot 2.png', 'Shot 3.png']],
      [{ rule: 'shots' }, []],
      [{ state: 'moved' }, ['Invoice.PDF', 'scan.pdf']],
      [{ state: 'staging' }, ['Shot 1.png']],
      [{ state: 'put_back' }, ['Shot 2.png']],
      // A search in lower case finds the folder written in capitals, and a name on either side.
      [{ query: 'taxes' }, ['scan.pdf']],
      [{ query: '  invoice.pdf ' }, ['Invoice.PDF']],
      [{ query: '2024 scan' }, ['scan.pdf']],
      [{ query: 'money' }, ['Invoice.PDF']],
      [{ query: 'staging/2024' }, ['Shot 1.png']],
      // A path pasted from a tooltip with its directional isolates still matches.
      [{ query: '\u2066staging/2024\u2069' }, ['Shot 1.png']],
      // Only the paths are searched, never the recipe's name.
      [{ query: 'tax papers' }, []],
      // The four parts are joined by line breaks, so a match never runs across them.
      [{ query: 'invoice.pdf\ninvoice' }, ['Invoice.PDF']],
      [{ query: 'invoice.pdfinvoice' }, []],
      [{ rule: 'Shots', state: 'put_back', query: 'shot' }, ['Shot 2.png']],
    ];
    for (const [filter, expected] of cases) assert.deepEqual(names(filter), expected, JSON.stringify(filter));
  });

  test('"since" and "until" are local days, also on the days the clocks change (Berlin)', (t) => {
    inZone(t, 'Europe/Berlin');
    const at = (when) => entry({ ts: utc(when), from: `/d/${when}` });
    const entries = [
      at('2024-03-30T22:59:59'), // 23:59:59 on 30 March (winter time)
      at('2024-03-30T23:00:00'), // 00:00 on 31 March, a day of 23 hours
      at('2024-03-31T21:59:59'), // 23:59:59 on 31 March (summer time)
      at('2024-03-31T22:30:00'), // 00:30 on 1 April: 24 hours after midnight would still be "31 March"
      at('2024-10-26T21:59:59'), // 23:59:59 on 26 October
      at('2024-10-26T22:00:00'), // 00:00 on 27 October, a day of 25 hours
      at('2024-10-27T22:30:00'), // 23:30 on 27 October: 24 hours after midnight would already be "28 October"
      at('2024-10-27T23:00:00'), // 00:00 on 28 October
    ];
    const kept = (since, until) => filterEntries(entries, { ...defaultFilter(), since, until }).map((e) => e.from.slice(3));
    const cases = [
      ['2024-03-31', '2024-03-31', ['2024-03-30T23:00:00', '2024-03-31T21:59:59']],
      ['', '2024-03-30', ['2024-03-30T22:59:59']],
      ['2024-04-01', '2024-04-01', ['2024-03-31T22:30:00']],
      ['2024-10-27', '2024-10-27', ['2024-10-26T22:00:00', '2024-10-27T22:30:00']],
      ['2024-10-28', '', ['2024-10-27T23:00:00']],
      ['2024-10-26', '2024-10-26', ['2024-10-26T21:59:59']],
    ];
    for (const [since, until, expected] of cases) assert.deepEqual(kept(since, until), expected, `${since}..${until}`);

    // The day bounds themselves: 23 and 25 hours long.
    assert.equal(nextDayStart('2024-03-31') - dayStart('2024-03-31'), 23 * 3600);
    assert.equal(nextDayStart('2024-10-27') - dayStart('2024-10-27'), 25 * 3600);
    assert.equal(nextDayStart('2024-12-31'), dayStart('2025-01-01'));
    assert.equal(nextDayStart('2024-02-28'), dayStart('2024-02-29'));
  });

  test('a day whose midnight never happened starts at its first moment (Santiago, 11 September 2022)', (t) => {
    inZone(t, 'America/Santiago');
    // The clocks went from 23:59:59 on the 10th straight to 01:00 on the 11th.
    assert.equal(dayStart('2022-09-11'), utc('2022-09-11T04:00:00'));
    assert.equal(nextDayStart('2022-09-10'), utc('2022-09-11T04:00:00'));
    const entries = [entry({ ts: utc('2022-09-11T03:59:59') }), entry({ ts: utc('2022-09-11T04:00:00') })];
    assert.deepEqual(
      filterEntries(entries, { ...defaultFilter(), since: '2022-09-11', until: '2022-09-11' }).map((e) => e.ts),
      [utc('2022-09-11T04:00:00')],
    );
  });

  test('dates and times are written from the local clock, with four-digit years', (t) => {
    inZone(t, 'Europe/Berlin');
    const cases = [
      ['2024-03-31T00:59:59', '2024-03-31', '01:59:59'],
      ['2024-03-31T01:00:00', '2024-03-31', '03:00:00'],
      ['2024-12-31T23:00:00', '2025-01-01', '00:00:00'],
      ['0099-06-01T12:00:00', '0099-06-01', '12:53:28'], // local mean time before time zones
    ];
    for (const [when, date, time] of cases) {
      assert.equal(localDate(utc(when)), date, when);
      assert.equal(localTime(utc(when)), time, when);
    }
    assert.equal(dayStart('0099-06-01'), utc('0099-05-31T23:06:32'));
    for (const bad of ['', '2024-1-01', '24-01-01', '2024-01-01T00:00', 'yesterday']) assert.equal(dayStart(bad), null, bad);
  });
});

describe('week', () => {
  test('counts moves and put-backs of the last seven days, and all of Staging', () => {
    const now = 1_700_000_000.5;
    const week = 604800;
    const entries = [
      entry({ ts: now - 3600 }),
      entry({ ts: Math.ceil(now - week), kind: 'renamed' }), // just inside
      entry({ ts: Math.floor(now - week) }), // half a second too old
      entry({ ts: now - 8 * 86400 }), // eight days ago: in no count
      entry({ ts: now - 60, undone: true }),
      entry({ ts: now - 10 * 86400, undone: true }),
      entry({ ts: now - 30 * 86400, kind: 'staged' }), // a month in Staging still counts
      entry({ ts: now - 60, kind: 'staged' }),
      entry({ ts: now - 60, kind: 'staged', purged: true }),
      entry({ ts: now - 60, kind: 'staged', undone: true }),
    ];
    assert.deepEqual(weekCounts(entries, now), { moved: 2, putBack: 2, staging: 2 });
    assert.deepEqual(weekCounts([], now), { moved: 0, putBack: 0, staging: 0 });
  });

  test('a count stands for its state since the local date a week ago; Staging for all of it', (t) => {
    inZone(t, 'Europe/Berlin');
    const now = utc('2024-11-03T00:30:00'); // 01:30 on 3 November, a week after a day of 25 hours
    assert.deepEqual(weekFilter('moved', now), { ...defaultFilter(), state: 'moved', since: '2024-10-27' });
    assert.deepEqual(weekFilter('put_back', now), { ...defaultFilter(), state: 'put_back', since: '2024-10-27' });
    assert.deepEqual(weekFilter('staging', now), { ...defaultFilter(), state: 'staging' });
  });
});

describe('CSV', () => {
  test('cells: formula starts get an apostrophe and quotes; commas, quotes and line breaks are quoted', () => {
    const cases = [
      ['plain.pdf', 'plain.pdf'],
      ['', ''],
      ['=1+1.pdf', `"'=1+1.pdf"`],
      ['+33 call.txt', `"'+33 call.txt"`],
      ['-draft.md', `"'-draft.md"`],
      ['@SUM(A1)', `"'@SUM(A1)"`],
      ['\t=cmd', `"'\t=cmd"`],
      ['\r=cmd', `"'\r=cmd"`],
      ['=HYPERLINK("http://x","y")', `"'=HYPERLINK(""http://x"",""y"")"`],
      ['a,b.pdf', '"a,b.pdf"'],
      ['say "hi".pdf', '"say ""hi"".pdf"'],
      ['two\nlines', '"two\nlines"'],
      ['cr\rinside', '"cr\rinside"'],
      ['x=1', 'x=1'],
      ['/home/u/=a', '/home/u/=a'],
      ["l'été.pdf", "l'été.pdf"],
      ['ملف.pdf', 'ملف.pdf'],
    ];
    for (const [text, cell] of cases) assert.equal(csvCell(text), cell, JSON.stringify(text));
  });

  test('the text: a byte-order mark, the English header, one CR LF row per entry in the given order', (t) => {
    inZone(t, 'Europe/Berlin');
    const entries = [
      entry({ ts: utc('2024-03-31T01:00:00'), from: '/home/u/Downloads/=1+1.pdf', to: '/home/u/Documents/=1+1.pdf' }),
      entry({ ts: utc('2024-01-02T03:04:05'), rule: 'My "best", ever', kind: 'staged', from: '/home/u/a,b/x.png', to: '/s/x.png' }),
      entry({ ts: utc('2024-01-02T03:04:05'), undone: true, from: 'bare.txt', to: '/t/bare.txt' }),
      entry({ ts: utc('2024-01-02T03:04:05'), kind: 'staged', purged: true, from: '/d/gone.tmp', to: '/s/gone.tmp' }),
    ];
    const csv = logbookCsv(entries, (rule) => `<${rule}>`, (state) => state.toUpperCase());
    assert.ok(csv.startsWith(BOM));
    assert.ok(csv.endsWith('\r\n') && !csv.endsWith('\r\n\r\n'));
    assert.equal(
      csv,
      BOM +
        'date,time,file,from,to,recipe,state\r\n' +
        `2024-03-31,03:00:00,"'=1+1.pdf",/home/u/Downloads/=1+1.pdf,/home/u/Documents/=1+1.pdf,<Papers>,MOVED\r\n` +
        '2024-01-02,04:04:05,x.png,"/home/u/a,b/x.png",/s/x.png,"<My ""best"", ever>",STAGING\r\n' +
        '2024-01-02,04:04:05,bare.txt,bare.txt,/t/bare.txt,<Papers>,PUT_BACK\r\n' +
        '2024-01-02,04:04:05,gone.tmp,/d/gone.tmp,/s/gone.tmp,<Papers>,GONE\r\n',
    );
    assert.deepEqual(parseCsv(csv.slice(1))[0], CSV_HEADER);
    assert.equal(logbookCsv([], String, String), `${BOM}date,time,file,from,to,recipe,state\r\n`);
  });

  test('in French the header stays English while recipe names and states are French', () => {
    const fr = backEndTable('fr');
    theme.setLanguage('fr');
    const stateText = (state) => theme.translate(STATE_TEXT_KEYS[state]);
    const shipped = backEndTable('en')['recipe.sort_screenshots.name'] ?? Object.entries(backEndTable('en')).find(([k]) => /^recipe\.[a-z_]+\.name$/.test(k))[1];
    const entries = [entry({ rule: shipped }), entry({ rule: 'Mine', undone: true }), entry({ kind: 'staged' }), entry({ kind: 'staged', purged: true })];
    const rows = parseCsv(logbookCsv(entries, theme.localRecipeName, stateText).slice(1));
    assert.deepEqual(rows[0], CSV_HEADER);
    assert.notEqual(theme.localRecipeName(shipped), shipped);
    assert.deepEqual(
      rows.slice(1).map((row) => [row[5], row[6]]),
      [
        [theme.localRecipeName(shipped), fr['logbook.state.moved']],
        ['Mine', fr['logbook.state.put_back']],
        ['Papers', fr['logbook.state.staging']],
        ['Papers', fr['activity.deleted']],
      ],
    );
  });

  test('a spreadsheet reads every name as text, non-ASCII included, and runs none as a formula', () => {
    const names = [
      'café.pdf',
      '=1+1',
      '+1',
      '-1',
      '@SUM(1)',
      '=HYPERLINK("evil.invalid","x")',
      '\t=1+1',
      '\r=1+1',
      'a,b.pdf',
      'say "hi".pdf',
      'two\nlines.pdf',
      'ملف الضرائب.pdf',
      'Straße 😀.png',
      '文件.txt',
    ];
    // Gnumeric guesses the separator from the first quoted cell of the file
    // and the cell after the next comma; the first row quotes only its recipe
    // and follows it with a word, so the guess is the comma the file uses.
    const entries = names.map((name, i) => entry({ ts: 1700000000 + i, rule: i === 0 ? 'Tri "rapide", été' : 'Papiers', from: `/home/u/Téléchargements/${name}`, to: `/home/u/Documents/${name}` }));
    const csv = logbookCsv(entries, (rule) => rule, () => 'Déplacé');
    const rows = readInSpreadsheet(Buffer.from(csv, 'utf8'));
    assert.equal(rows.length, names.length + 1);
    assert.deepEqual(rows[0].map((cell) => cell.text), [...CSV_HEADER]);
    names.forEach((name, i) => {
      const [date, time, ...rest] = rows[i + 1];
      assert.equal(date.kind, 'number', `${name}: the date is a date`);
      assert.equal(time.kind, 'number', `${name}: the time is a time`);
      assert.deepEqual(
        rest,
        [name, `/home/u/Téléchargements/${name}`, `/home/u/Documents/${name}`, i === 0 ? 'Tri "rapide", été' : 'Papiers', 'Déplacé'].map((text) => ({ kind: 'text', text })),
        JSON.stringify(name),
      );
    });

    // The same names without the guard would have been run: the reading is not blind to formulas.
    const naked = `date,time,file\r\n2024-01-01,00:00:00,=1+1\r\n2024-01-01,00:00:00,+1\r\n`;
    const unguarded = readInSpreadsheet(Buffer.from(naked, 'utf8'));
    assert.deepEqual([unguarded[1][2].kind, unguarded[2][2].kind], ['formula', 'number']);
  });
});
