// What the accessibility tests share: a host with a recipe of the test's
// own beside the shipped ones, a logbook with moved and staged files whose
// files exist, and the page's drawing waited for.

import path from 'node:path';

import { rule } from './pagehost.mjs';
import { hostWith, logEntry, makeFile } from './tabs_support.mjs';

const DAY = 86400;

export const papers = (fields = {}) =>
  rule('custom-1', 'Papers', { enabled: false, conditions: { extensions: ['pdf'] }, action: { kind: 'move_to', dest: '{documents}/Papers' }, ...fields });

/**
 * A logbook of two passes that can be undone (their files are where the
 * logbook says) and three staged files, the oldest ready to clear.
 */
export function logbook(host) {
  const now = Math.floor(Date.now() / 1000);
  const moved = (n, name, ts, run) => {
    const to = path.join(host.home, 'Documents/Papers', name);
    makeFile(to);
    return logEntry({ id: `m-${n}`, ts, run, rule: 'Keep Downloads clean', kind: 'moved', from: path.join(host.home, 'Downloads', name), to });
  };
  const staged = (n, name, age) => {
    const to = path.join(host.data, 'staging', '2024-01-01', name);
    makeFile(to);
    return logEntry({ id: `s-${n}`, ts: now - age, kind: 'staged', rule: 'Clear out', from: path.join(host.home, 'Downloads', name), to });
  };
  return [
    staged(1, 'old.tmp', 40 * DAY),
    staged(2, 'middle.tmp', 3 * DAY),
    staged(3, 'new.tmp', 60),
    moved(1, 'Invoice 2024-031.pdf', now - 2 * DAY),
    moved(2, 'Tax return.pdf', now - 2 * DAY, 'm-1'),
    moved(3, 'holiday.pdf', now - 30),
  ];
}

/** Runs the body with a host holding the Papers recipe, the logbook and a PDF in Downloads. */
export function a11yHost({ language = 'en', theme = 'system', rules = [papers()] } = {}, body) {
  return hostWith({ language, theme, rules, logbook, files: { 'Downloads/report.pdf': 'x' } }, body);
}

/** Resolves after the page has drawn two more frames. */
export function frames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}
