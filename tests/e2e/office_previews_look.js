// What the preview of an office file shows: its drawn pages, slides, rows or lines, the part at
// the top of its view and the percentage on the zoom button; null while it is loading.
// arguments: [fileName]
const [name] = arguments;
const panel = document.querySelector(`section[aria-label="预览 ${name}"]`);
if (!panel) return null;
const zoomButton = panel.querySelector('button[aria-label="缩放"], button[title="缩放"]');
const percent = zoomButton ? Number.parseInt(zoomButton.textContent, 10) : null;
const box = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
const round = (n) => Math.round(n * 1000) / 1000;
const center = (element) => {
  const r = element.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
};
// The block at the top of a scrolling view and how far into it the view begins.
const topOf = (blocks, viewTop) => {
  let index = 0;
  for (let i = 0; i < blocks.length; i++) if (blocks[i].getBoundingClientRect().top <= viewTop + 0.5) index = i;
  const r = blocks[index].getBoundingClientRect();
  return { index, fraction: round(Math.max(0, Math.min(1, (viewTop - r.top) / r.height))) };
};
const privateUse = (root) => {
  const found = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('style, script')) continue;
    for (const ch of n.nodeValue)
      if (ch.charCodeAt(0) >= 0xf000 && ch.charCodeAt(0) <= 0xf0ff)
        found.push({ char: ch.charCodeAt(0).toString(16), font: getComputedStyle(n.parentElement).fontFamily });
  }
  return found;
};

const extension = name.split('.').pop();
switch (extension) {
  case 'docx': {
    const frame = panel.querySelector('iframe[title="Word 预览"]');
    const doc = frame && frame.contentDocument;
    if (!doc || frame.classList.contains('invisible')) return null;
    const pages = Array.from(doc.querySelectorAll('section.docx'));
    if (pages.length === 0) return null;
    const body = doc.body;
    const frameBox = frame.getBoundingClientRect();
    // The drawn width of the first page in view: found by hit testing across the frame, which sees
    // the page as it is drawn whatever its zoom; a page wider than the frame is looked at with the
    // frame scrolled to its left and then its right end.
    const visible = pages.find((p) => p.getBoundingClientRect().bottom > 10) || pages[0];
    const y = Math.max(10, Math.min(frameBox.height - 10, visible.getBoundingClientRect().top + 20));
    const edges = () => {
      let first = null;
      let last = null;
      for (let x = 0; x < frameBox.width; x += 0.5) {
        const hit = doc.elementFromPoint(x, y);
        if (hit && hit.closest('section.docx')) {
          if (first === null) first = x;
          last = x;
        }
      }
      return [first, last];
    };
    const keptLeft = body.scrollLeft;
    body.scrollLeft = 0;
    const [left] = edges();
    body.scrollLeft = body.scrollWidth;
    const [, lastSeen] = edges();
    const right = lastSeen === null ? null : lastSeen + body.scrollLeft;
    body.scrollLeft = keptLeft;
    return {
      percent,
      frameWidth: frameBox.width,
      drawnLeft: left,
      drawnWidth: left === null || right === null ? 0 : right - left + 0.5,
      // The pages' own size, unzoomed, from their styles.
      pages: pages.map((p) => ({
        width: p.style.width,
        minHeight: p.style.minHeight,
        header: p.querySelector(':scope > header')?.textContent.trim() ?? null,
        footer: p.querySelector(':scope > footer')?.textContent.trim() ?? null,
        text: p.textContent.slice(0, 60),
        endnotes: Array.from(p.querySelectorAll('.velquor-endnotes > li')).map((li) => li.textContent.trim()),
        // The text of its articles set in more than one column, the numbers of the footnotes at its
        // foot, and the fill and line of the shapes drawn on it.
        columnText: Array.from(p.querySelectorAll(':scope > article'))
          .filter((a) => Number(getComputedStyle(a).columnCount) > 1)
          .map((a) => a.textContent)
          .join(''),
        notes: Array.from(p.querySelectorAll(':scope > ol > li')).map((li) => li.value),
        shapes: Array.from(p.querySelectorAll('svg rect')).map((r) => ({
          fill: getComputedStyle(r).fill,
          stroke: getComputedStyle(r).stroke,
        })),
      })),
      scrollWidth: body.scrollWidth,
      clientWidth: body.clientWidth,
      top: topOf(pages, 0),
      scrollTop: body.scrollTop,
      scrollHeight: body.scrollHeight,
      center: center(frame),
      // Text and style rules (list bullets are drawn from the rules) with a symbol font's character.
      privateUse: privateUse(body).concat(
        Array.from(doc.styleSheets)
          .flatMap((sheet) => Array.from(sheet.cssRules))
          .filter((rule) => rule.style && /[\uF000-\uF0FF]/.test(rule.style.getPropertyValue('content')))
          .map((rule) => ({ rule: rule.selectorText })),
      ),
    };
  }
  case 'pdf': {
    const pages = Array.from(panel.querySelectorAll('[aria-label^="PDF 第"]'));
    const canvases = Array.from(panel.querySelectorAll('canvas')).filter((c) => c.width > 0);
    if (pages.length === 0 || canvases.length === 0) return null;
    const scroller = pages[0].parentElement.parentElement;
    const view = scroller.getBoundingClientRect();
    return {
      percent,
      view: box(view),
      clientWidth: scroller.clientWidth,
      scrollWidth: scroller.scrollWidth,
      scrollTop: scroller.scrollTop,
      pages: pages.map((p) => box(p.getBoundingClientRect())),
      top: topOf(pages, view.top),
      center: center(scroller),
    };
  }
  case 'pptx': {
    const frame = panel.querySelector('iframe[title="PowerPoint 预览"]');
    const doc = frame && frame.contentDocument;
    const list = doc && doc.querySelector('.preview-list');
    if (!list || frame.classList.contains('invisible') || !list.textContent.trim()) return null;
    const scroller = doc.querySelector('.preview-scroll');
    const slides = Array.from(list.children);
    return {
      percent,
      slides: slides.length,
      text: list.textContent.replace(/\s+/g, ' ').slice(0, 200),
      privateUse: privateUse(list),
      // The slides' charts as drawn (kind, label, the words and numbers drawn, size on screen),
      // and the boxes of those not drawn.
      charts: Array.from(list.querySelectorAll('[data-slide-chart]')).map((chart) => {
        const r = chart.getBoundingClientRect();
        return {
          kind: chart.getAttribute('data-slide-chart'),
          label: chart.getAttribute('aria-label'),
          texts: Array.from(chart.querySelectorAll('text'), (t) => t.textContent),
          width: Math.round(r.width),
          height: Math.round(r.height),
        };
      }),
      placeholders: Array.from(list.querySelectorAll('[data-chart-placeholder]')).map((box) => {
        const r = box.getBoundingClientRect();
        return { text: box.textContent.replace(/\s+/g, ' ').trim(), width: Math.round(r.width), height: Math.round(r.height) };
      }),
      top: topOf(slides, scroller.getBoundingClientRect().top),
      scrollTop: scroller.scrollTop,
      center: center(frame),
    };
  }
  case 'csv':
  case 'xlsx': {
    const grid = panel.querySelector('[role=grid]');
    if (!grid || !grid.querySelector('[role=gridcell]')) return null;
    const view = grid.getBoundingClientRect();
    const header = grid.querySelector('[role=row][aria-rowindex="1"]').getBoundingClientRect();
    // The first row whose lower half lies below the sticky header.
    const rows = Array.from(grid.querySelectorAll('[role=row]'))
      .filter((r) => r.getAttribute('aria-rowindex') !== '1')
      .map((r) => ({ r: r.getBoundingClientRect(), n: Number(r.querySelector('[role=rowheader]').textContent) }))
      .filter((x) => x.r.top + x.r.height / 2 > header.bottom)
      .sort((a, b) => a.r.top - b.r.top);
    // The texts of the rows drawn, by row number.
    const cells = Object.fromEntries(
      Array.from(grid.querySelectorAll('[role=row]'))
        .filter((r) => r.getAttribute('aria-rowindex') !== '1')
        .map((r) => [
          r.querySelector('[role=rowheader]').textContent,
          Array.from(r.querySelectorAll('[role=gridcell]')).map((c) => c.textContent),
        ]),
    );
    const tabs = Array.from(panel.querySelectorAll('[role=tab]')).map((t) => t.textContent);
    return { percent, topRow: rows.length ? rows[0].n : null, scrollTop: grid.scrollTop, center: center(grid), cells, tabs };
  }
  default: {
    const editor = panel.querySelector('.cm-editor');
    if (!editor || !editor.querySelector('.cm-line')) return null;
    const scroller = editor.querySelector('.cm-scroller');
    const view = scroller.getBoundingClientRect();
    const lines = Array.from(editor.querySelectorAll('.cm-content .cm-line'));
    const numbers = Array.from(editor.querySelectorAll('.cm-lineNumbers .cm-gutterElement')).filter(
      (g) => g.textContent.trim() !== '' && g.getBoundingClientRect().height > 0,
    );
    // Each drawn line beside the number drawn at its height.
    const pairs = lines.map((line) => {
      const r = line.getBoundingClientRect();
      const number = numbers.find((g) => Math.abs(g.getBoundingClientRect().top - r.top) < r.height / 2);
      return { text: line.textContent, top: round(r.top), height: round(r.height), number: number ? Number(number.textContent) : null };
    });
    const inView = pairs.filter((p) => p.top + p.height / 2 > view.top);
    return {
      percent,
      pairs,
      numbers: numbers.map((g) => Number(g.textContent)),
      topLine: inView.length ? inView[0].number : null,
      scrollTop: scroller.scrollTop,
      center: center(scroller),
    };
  }
}
