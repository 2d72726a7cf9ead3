// What the preview panel of a file shows, once it shows something; null while loading.
// arguments: [fileName]
const [name] = arguments;
const panel = document.querySelector(`section[aria-label="预览 ${name}"]`);
if (!panel) return null;
const text = (e) => (e ? e.textContent.trim() : null);
const notice = panel.querySelector('[role=status] p');
if (notice && !panel.querySelector('[role=grid], canvas, iframe, .cm-editor')) return { notice: text(notice) };
const frameText = (title) => {
  const frame = panel.querySelector(`iframe[title="${title}"]`);
  const body = frame && frame.contentDocument && frame.contentDocument.body;
  return body && body.textContent.trim() ? body.textContent.replace(/\s+/g, ' ').trim() : null;
};
const extension = name.split('.').pop();
switch (extension) {
  case 'csv':
  case 'xlsx': {
    const cells = Array.from(panel.querySelectorAll('[role=columnheader], [role=gridcell]')).map((c) => c.textContent);
    const tabs = Array.from(panel.querySelectorAll('[role=tab]')).map((t) => t.textContent);
    return cells.length > 1 ? { cells, tabs } : null;
  }
  case 'pdf': {
    const canvases = Array.from(panel.querySelectorAll('canvas')).filter((c) => c.width > 0);
    if (canvases.length === 0) return null;
    // A drawn page has pixels other than white.
    const c = canvases[0];
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200) ink++;
    return ink > 100 ? { pages: panel.querySelectorAll('[aria-label^="PDF 第"]').length, ink } : null;
  }
  case 'docx': {
    const t = frameText('Word 预览');
    return t ? { text: t } : null;
  }
  case 'pptx': {
    const t = frameText('PowerPoint 预览');
    return t ? { text: t } : null;
  }
  case 'md': {
    const h = panel.querySelector('h1');
    return h ? { heading: text(h) } : null;
  }
  case 'html': {
    const frame = panel.querySelector(`iframe[title="HTML 预览：${name}"]`);
    const doc = frame && frame.contentDocument;
    const h = doc && doc.querySelector('h1');
    return h
      ? { heading: text(h), sandbox: frame.getAttribute('sandbox'), ran: window.__previewScriptRan || null }
      : null;
  }
  default: {
    const viewer = panel.querySelector('[aria-label^="源代码预览："]');
    return viewer && text(viewer) ? { code: viewer.textContent, label: viewer.getAttribute('aria-label') } : null;
  }
}
