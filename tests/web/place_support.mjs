// What the tests of the user's place across a redraw share: the page as the
// window's engine lays it out, and where an element stands once the late
// drawings are done.

import { frames } from './a11y_support.mjs';
import { waitFor } from './pagehost.mjs';

// Text may be laid out a pixel apart between drawings; an item that moved is off by a row or more.
export const SLACK = 3;

/**
 * Opens the page as the window's engine shows it: with no scroll anchoring of
 * its own (chromium would hide a moved list by scrolling after it).
 */
export async function unanchored(page) {
  await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
  return page;
}

export const topOf = (page, selector) => page.evaluate((sel) => document.querySelector(sel).getBoundingClientRect().top, selector);

/** Where the element's top is once it stayed put over a few frames (rows coming into sight are laid out a frame late). */
export async function steadyTop(page, selector) {
  let last = null;
  let same = 0;
  await waitFor(async () => {
    await frames(page);
    const top = await topOf(page, selector);
    same = last !== null && Math.abs(top - last) < 1 ? same + 1 : 0;
    last = top;
    return same >= 3;
  }, `${selector} to stay put`);
  return last;
}
