// Sizes of a PDF's pages on screen.
import { FIT_MARGIN, type PreviewScale } from "./scale";
import { type Column, stackedColumn } from "./zoom-place";

export interface PageSize {
  width: number;
  height: number;
}

/** What of an open PDF the sizes are read from. */
export interface PdfSizedDocument {
  numPages: number;
  getPage(number: number): Promise<{ getViewport(options: { scale: number }): PageSize; cleanup(): void }>;
}

/**
 * Every page's size at scale 1 as it is shown: turned as the page asks (its /Rotate), so a page
 * turned by 90° or 270° stands with its box's width and height swapped. Each page is let go
 * right after.
 */
export async function readPageSizes(document: PdfSizedDocument): Promise<PageSize[]> {
  const sizes: PageSize[] = [];
  for (let number = 1; number <= document.numPages; number++) {
    const page = await document.getPage(number);
    const { width, height } = page.getViewport({ scale: 1 });
    sizes.push({ width, height });
    page.cleanup();
  }
  return sizes;
}

/** Canvas pixels per CSS pixel: the device pixel ratio rounded up, between 1 and 3. */
export const outputScale = (devicePixelRatio: number) => Math.min(3, Math.max(1, Math.ceil(devicePixelRatio || 1)));

/**
 * Scale of the pages: the panel's percentage, or the widest page fitted to the width left, so
 * that no page (a landscape one among portrait pages) runs out of the view.
 */
export function pdfScale(scale: PreviewScale, containerWidth: number, widestPage: PageSize): number {
  if (scale !== "fit") return scale / 100;
  const available = Math.max(1, containerWidth - FIT_MARGIN);
  return Math.max(0.1, available / Math.max(1, widestPage.width));
}

/** The widest of the pages (1 × 240 until the sizes are known). */
export function widestPage(sizes: PageSize[]): PageSize {
  return sizes.reduce(
    (widest, size) => (size.width > widest.width ? size : widest),
    sizes[0] ?? { width: 1, height: 240 },
  );
}

/** Space above the first page and below the last, and between pages. */
export const PAGE_PADDING = 40;
export const PAGE_GAP = 16;

/** The pages at `scale` as a column of the scrolling area. */
export function pageColumn(sizes: PageSize[], scale: number): Column {
  return stackedColumn(
    PAGE_PADDING,
    sizes.map((size) => size.height * scale),
    PAGE_GAP,
  );
}

/** The percentage `fit` amounts to, once the container is wider than its margin. */
export function fitPercent(containerWidth: number, documentWidth: number): number | null {
  if (containerWidth <= FIT_MARGIN || documentWidth <= 0) return null;
  return Math.round(((containerWidth - FIT_MARGIN) / documentWidth) * 100);
}

/** Pixels within which a page is drawn, and beyond which its canvas is let go again. */
export const RENDER_MARGIN = 600;
export const RELEASE_MARGIN = 2400;
