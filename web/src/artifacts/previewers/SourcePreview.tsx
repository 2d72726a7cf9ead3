// Source and plain-text files in a read-only code viewer with line numbers, search and the
// language's highlighting.
import { createEffect, createSignal, type JSX, on, onCleanup, Show } from "solid-js";
import { files } from "../../shell/native";
import type { PreviewerProps } from "./scale";
import { previewLoads } from "./preview-load";
import { createViewer, type Viewer } from "./code-viewer";
import { decodeSourceText } from "./source-text";

const SIZES: Record<string, { font: string; line: string }> = {
  "25": { font: "3px", line: "5px" },
  "50": { font: "6px", line: "10px" },
  "75": { font: "9px", line: "15px" },
  "100": { font: "13px", line: "20px" },
  fit: { font: "13px", line: "20px" },
  "150": { font: "19px", line: "30px" },
};

export function SourcePreview(props: PreviewerProps): JSX.Element {
  let host!: HTMLDivElement;
  const loads = previewLoads(props);
  const [state, setState] = createSignal<"loading" | "ready" | "failed">("loading");
  let viewer: Viewer | null = null;
  onCleanup(() => viewer?.destroy());
  createEffect(
    on([() => props.path, () => props.reloadKey], async ([path]) => {
      const mine = loads.begin();
      try {
        const text = decodeSourceText(await files.readFile(path));
        if (!loads.current(mine)) return;
        const name = path.split(/[/\\]/).pop() ?? path;
        const created = await createViewer(host, name, text);
        // A newer load (or the previewer's end) came while the viewer was made: it is not shown.
        if (!loads.current(mine)) return created.destroy();
        viewer?.destroy();
        viewer = created;
        created.setSize(size().font, size().line);
        created.scrollDOM.addEventListener("scroll", () => (topLine = created.topLine()), { passive: true });
        loads.ready(mine, viewer.scrollDOM, path, () => setState("ready"));
      } catch {
        loads.failed(mine, () => setState("failed"));
      }
    }),
  );
  // The line at the top of the view follows the reader; a new zoom shows it at the top again.
  let topLine = 1;
  createEffect(
    on(
      () => props.scale,
      () => {
        if (!viewer) return;
        const shown = viewer;
        const line = topLine;
        shown.setSize(size().font, size().line);
        // Once the viewer has measured its lines at the new size.
        if (line > 1)
          requestAnimationFrame(() => requestAnimationFrame(() => viewer === shown && shown.showLine(line)));
      },
      { defer: true },
    ),
  );
  const size = () => SIZES[String(props.scale)] ?? { font: "13px", line: "20px" };
  return (
    <div class="relative h-full">
      <Show when={state() === "failed"}>{props.errorView()}</Show>
      <Show when={state() === "loading"}>{props.loadingView()}</Show>
      <div
        ref={host}
        class="h-full"
        classList={{ hidden: state() === "failed" }}
        style={{ "font-size": size().font, "line-height": size().line }}
      />
    </div>
  );
}
