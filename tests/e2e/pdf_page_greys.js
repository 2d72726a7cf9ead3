// The drawn PDF pages of a preview as grids of mean grey levels (0 black, 255 white), each with
// the size of its frame: what the person sees of each page, to compare with a reference rendering
// of the same grid. Pages not drawn yet, or still being drawn, are left out. Null while nothing is
// drawn.
// arguments: [fileName, columns, rows]
const [name, columns, rows] = arguments;
const panel = document.querySelector(`section[aria-label="预览 ${name}"]`);
if (!panel) return null;
const pages = Array.from(panel.querySelectorAll('[aria-label^="PDF 第"]'));
const drawn = [];
pages.forEach((frame, index) => {
  const canvas = frame.querySelector('canvas');
  if (!canvas || canvas.width === 0 || frame.getAttribute('aria-busy') === 'true') return;
  const { width, height } = canvas;
  const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
  // Blank until the renderer has drawn anything: a page still being drawn is left out.
  let inked = false;
  const grid = [];
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      const x0 = Math.floor((column * width) / columns);
      const x1 = Math.floor(((column + 1) * width) / columns);
      const y0 = Math.floor((row * height) / rows);
      const y1 = Math.floor(((row + 1) * height) / rows);
      let total = 0;
      for (let y = y0; y < y1; y++) {
        for (let x = x0; x < x1; x++) {
          const at = (y * width + x) * 4;
          // Transparent pixels are the white page.
          const alpha = pixels[at + 3] / 255;
          const grey = 0.299 * pixels[at] + 0.587 * pixels[at + 1] + 0.114 * pixels[at + 2];
          total += grey * alpha + 255 * (1 - alpha);
        }
      }
      const mean = total / ((x1 - x0) * (y1 - y0));
      if (mean < 250) inked = true;
      grid.push(Math.round(mean));
    }
  }
  const box = frame.getBoundingClientRect();
  if (inked) drawn.push({ index, frame: { width: box.width, height: box.height }, canvas: { width, height }, grid });
});
const zoomButton = panel.querySelector('button[aria-label="缩放"], button[title="缩放"]');
return drawn.length ? { percent: zoomButton ? Number.parseInt(zoomButton.textContent, 10) : null, pages: drawn } : null;
