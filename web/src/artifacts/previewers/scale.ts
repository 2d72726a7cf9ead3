// The preview zoom: a percentage or the document's fit to the panel's width.
export type PreviewScale = 25 | 50 | 75 | 100 | 150 | "fit";
export type LoadResult = boolean | "too-large";

/** Width left to a document inside the panel: 40 px on each side. */
export const FIT_MARGIN = 80;

/** What every previewer gets from the panel. */
export interface PreviewerProps {
  path: string;
  reloadKey: number;
  scale: PreviewScale;
  focused: boolean;
  /** The panel's error notice with this previewer's texts. */
  errorView: () => import("solid-js").JSX.Element;
  loadingView: () => import("solid-js").JSX.Element;
  tooLargeView?: (size: number) => import("solid-js").JSX.Element;
  onResult: (result: LoadResult) => void;
  onFitPercent?: (percent: number) => void;
}

/** The zoom a text view applies: the percentage as a factor; `fit` leaves it unscaled. */
export function zoomFactor(scale: PreviewScale): number {
  return scale === "fit" ? 1 : scale / 100;
}

/**
 * An HTML frame at a zoom: scaled from its top-left corner and made as much larger as it is
 * scaled down (or smaller as it is scaled up), so it still fills the panel.
 */
export function frameZoomStyle(scale: PreviewScale): Record<string, string> {
  const factor = zoomFactor(scale);
  if (factor === 1) return {};
  const size = `${+(100 / factor).toFixed(6)}%`;
  return { transform: `scale(${factor})`, "transform-origin": "0 0", width: size, height: size };
}
