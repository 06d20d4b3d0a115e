// The notice's body as the engine drew it: read by the page tests (chromium)
// and by the program test (the notice window's WebKit), which both run the
// one function expression below inside the notice's page.
//
// It answers the body's characters in their order, each with the line it is
// drawn on (counted from the body's top), its left edge, and whether it shows
// inside the body's box; null while the page has no body.
(function drawnBody() {
  const body = document.getElementById('pill-body');
  if (!body) return null;
  const box = body.getBoundingClientRect();
  const lineHeight = parseFloat(getComputedStyle(body).lineHeight);
  const chars = [];
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i += 1) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = [...range.getClientRects()].find((r) => r.width > 0 || r.height > 0);
      const middle = rect ? (rect.top + rect.bottom) / 2 : Infinity;
      chars.push({
        c: node.data[i],
        line: rect ? Math.floor((middle - box.top) / lineHeight) : -1,
        x: rect ? rect.left : 0,
        shown: rect !== undefined && middle > box.top && middle < box.bottom &&
          rect.left >= box.left - 1 && rect.right <= box.right + 1,
      });
    }
  }
  return { text: body.textContent, chars };
})
