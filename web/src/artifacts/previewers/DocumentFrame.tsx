// The sandboxed frame that Word and presentation documents are drawn into, with the
// previewer's loading and error views over it until the document is ready.
import type { JSX } from "solid-js";
import { FRAME_SANDBOX } from "./preview-frame";

export type DocumentFrameState = "loading" | "ready" | "failed";

export function DocumentFrame(props: {
  title: string;
  state: DocumentFrameState;
  errorView: () => JSX.Element;
  loadingView: () => JSX.Element;
  containerRef: (element: HTMLDivElement) => void;
  frameRef: (element: HTMLIFrameElement) => void;
}): JSX.Element {
  const hidden = () => props.state !== "ready";
  return (
    <div ref={props.containerRef} class="relative h-full">
      {props.state === "failed" ? props.errorView() : null}
      {props.state === "loading" ? props.loadingView() : null}
      <iframe
        ref={props.frameRef}
        title={props.title}
        sandbox={FRAME_SANDBOX}
        class="h-full w-full border-0"
        classList={{ invisible: hidden(), absolute: hidden(), "inset-0": hidden() }}
      />
    </div>
  );
}
