// Reading the Logbook's CSV back in the tests: a strict reader of the CSV
// form (quoted cells, doubled quotes, CR LF rows), and a real spreadsheet's
// reading of the file (Gnumeric's importer through ssconvert), which says for
// every cell whether the spreadsheet took it as text, a number or a formula.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';

/** The rows of a CSV text whose rows each end with CR LF; fails on anything else. */
export function parseCsv(text) {
  const rows = [];
  let row = [];
  let i = 0;
  for (;;) {
    let cell = '';
    if (text[i] === '"') {
      i += 1;
      for (;;) {
        const close = text.indexOf('"', i);
        if (close < 0) throw new Error(`an unclosed quote at ${i}`);
        cell += text.slice(i, close);
        i = close + 1;
        if (text[i] !== '"') break;
        cell += '"';
        i += 1;
      }
    } else {
      const end = text.slice(i).search(/[,\r\n"]/);
      const stop = end < 0 ? text.length : i + end;
      if (text[stop] === '"') throw new Error(`a quote inside an unquoted cell at ${stop}`);
      cell = text.slice(i, stop);
      i = stop;
    }
    row.push(cell);
    if (text[i] === ',') {
      i += 1;
      continue;
    }
    if (text.startsWith('\r\n', i)) {
      rows.push(row);
      row = [];
      i += 2;
      if (i === text.length) return rows;
      continue;
    }
    throw new Error(`a cell ends with ${JSON.stringify(text[i] ?? 'the end of the text')} at ${i}, not a comma or CR LF`);
  }
}

// Gnumeric's value types: text, and the numbers its importer makes of dates,
// times and numbers; a cell without a type holds a formula.
const VALUE_TYPES = { 60: 'text', 40: 'number', 30: 'number', 20: 'bool' };

function unescapeXml(text) {
  return text.replace(/&(lt|gt|amp|quot|apos|#(\d+)|#x([0-9a-fA-F]+));/g, (_, name, dec, hex) => {
    if (dec) return String.fromCodePoint(Number(dec));
    if (hex) return String.fromCodePoint(parseInt(hex, 16));
    return { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" }[name];
  });
}

/**
 * The file's bytes as the spreadsheet reads them: rows of { kind, text },
 * kind "text", "number" or "formula", text as the cell holds it.
 */
export function readInSpreadsheet(bytes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'drawlyne-csv-'));
  try {
    const csv = path.join(dir, 'logbook.csv');
    const book = path.join(dir, 'logbook.gnumeric');
    writeFileSync(csv, bytes);
    execFileSync('ssconvert', ['-I', 'Gnumeric_stf:stf_csvtab', csv, book], { stdio: ['ignore', 'ignore', 'pipe'] });
    const xml = gunzipSync(readFileSync(book)).toString('utf8');
    const rows = [];
    for (const m of xml.matchAll(/<gnm:Cell Row="(\d+)" Col="(\d+)"([^>]*)>([^<]*)<\/gnm:Cell>/g)) {
      const type = /ValueType="(\d+)"/.exec(m[3]);
      const kind = type ? VALUE_TYPES[type[1]] ?? `type ${type[1]}` : 'formula';
      (rows[Number(m[1])] ??= [])[Number(m[2])] = { kind, text: unescapeXml(m[4]) };
    }
    return rows;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
