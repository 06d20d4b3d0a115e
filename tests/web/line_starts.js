// Where the lines of a page's text start, as the engine drew them: read by
// the page tests (chromium) and by the program test (the window's WebKit),
// which both run the one function expression below inside the page.
//
// It walks the text under the roots (a selector) character by character in
// the order the text is written, takes each drawn character's box
// (Range.getClientRects) and counts a new line wherever a character is drawn
// below the one before it in the same block. A line must not start with
// punctuation that belongs to the text before it: a comma, full stop, colon,
// closing bracket or quote… that follows a character other than a breaking
// space; nor inside a year and month or a date as a dated folder is named
// ("2026-12", "2024-01-01"). It answers the number of lines that began after
// a wrap, and each such line that began with that punctuation or inside such
// a date, with the words around it.
(function lineStarts(rootSelector) {
  // Closing and joining punctuation; the opening kinds (brackets, « “ ¿ ¡)
  // may begin a line when a space comes before them.
  const attached = /^[\p{Po}\p{Pe}\p{Pf}\p{Pd}]$/u;
  const opening = /^[¿¡]$/u;
  // Spaces a line may break at; a no-break space binds what follows to what comes before.
  const breaking = /^[\t\n\f\r \u1680\u2000-\u2006\u2008-\u200b\u205f\u3000]$/u;
  const skipped = new Set(['SCRIPT', 'STYLE', 'OPTION', 'SELECT', 'TEXTAREA', 'NOSCRIPT']);
  const dates = /(?<![0-9])[0-9]{4}-[0-9]{2}(?:-[0-9]{2})?(?![0-9])/g;

  const blockOf = (node) => {
    for (let el = node.parentElement; el; el = el.parentElement) {
      const display = getComputedStyle(el).display;
      if (!display.startsWith('inline') && display !== 'contents') return el;
    }
    return document.body;
  };
  const shown = (node) => {
    for (let el = node.parentElement; el; el = el.parentElement) if (skipped.has(el.tagName) || el.hidden) return false;
    return true;
  };

  let wraps = 0;
  const faults = [];
  for (const root of document.querySelectorAll(rootSelector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    // Per block: the text so far, the box of the last character drawn, and
    // where in the text each of its wrapped lines began.
    const blocks = new Map();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!shown(node)) continue;
      if (node.data.trim() === '') {
        const block = blocks.get(blockOf(node));
        if (block) block.text += node.data;
        continue;
      }
      const blockElement = blockOf(node);
      // Text hidden for screen readers only sits in a box a pixel wide.
      if (blockElement.getBoundingClientRect().width < 4) continue;
      if (!blocks.has(blockElement)) blocks.set(blockElement, { text: '', last: null, starts: [] });
      const block = blocks.get(blockElement);
      const range = document.createRange();
      for (let i = 0; i < node.data.length; ) {
        const code = node.data.codePointAt(i);
        const ch = String.fromCodePoint(code);
        const end = i + ch.length;
        const before = block.text.slice(-1);
        block.text += ch;
        range.setStart(node, i);
        range.setEnd(node, end);
        i = end;
        if (breaking.test(ch) || ch === '\u00a0' || ch === '\u202f') continue;
        const box = Array.from(range.getClientRects()).find((r) => r.width > 0 && r.height > 0);
        if (!box) continue;
        const last = block.last;
        block.last = box;
        if (!last || (box.top + box.bottom) / 2 <= last.bottom) continue;
        wraps += 1;
        const at = block.text.length - ch.length;
        block.starts.push(at);
        if (attached.test(ch) && !opening.test(ch) && before !== '' && !breaking.test(before)) {
          faults.push({
            block: block.text.slice(0, 60),
            line: `${block.text.slice(Math.max(0, at - 30), at)}⏎${node.data.slice(i - ch.length, i + 30)}`,
          });
        }
      }
    }
    for (const { text, starts } of blocks.values()) {
      for (const date of text.matchAll(dates)) {
        const end = date.index + date[0].length;
        for (const at of starts.filter((start) => start > date.index && start < end)) {
          faults.push({ block: text.slice(0, 60), line: `${text.slice(Math.max(0, at - 30), at)}⏎${text.slice(at, at + 30)}` });
        }
      }
    }
  }
  return { wraps, faults };
})
