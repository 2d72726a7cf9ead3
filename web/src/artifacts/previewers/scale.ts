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
