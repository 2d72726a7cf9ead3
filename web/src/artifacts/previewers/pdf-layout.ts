// Sizes of a PDF's pages on screen.
import { FIT_MARGIN, type PreviewScale } from "./scale";

export interface PageSize {
  width: number;
  height: number;
}

/** Canvas pixels per CSS pixel: the device pixel ratio rounded up, between 1 and 3. */
export const outputScale = (devicePixelRatio: number) => Math.min(3, Math.max(1, Math.ceil(devicePixelRatio || 1)));

/** Scale of the pages: the panel's percentage, or the first page fitted to the width left. */
export function pdfScale(scale: PreviewScale, containerWidth: number, firstPage: PageSize): number {
  if (scale !== "fit") return scale / 100;
  const available = Math.max(1, containerWidth - FIT_MARGIN);
  return Math.max(0.1, available / Math.max(1, firstPage.width));
}

/** The percentage `fit` amounts to, once the container is wider than its margin. */
export function fitPercent(containerWidth: number, documentWidth: number): number | null {
  if (containerWidth <= FIT_MARGIN || documentWidth <= 0) return null;
  return Math.round(((containerWidth - FIT_MARGIN) / documentWidth) * 100);
}

/** Pixels within which a page is drawn, and beyond which its canvas is let go again. */
export const RENDER_MARGIN = 600;
export const RELEASE_MARGIN = 2400;
