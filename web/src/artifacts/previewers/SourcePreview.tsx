// Source and plain-text files in a read-only code viewer with line numbers, search and the
// language's highlighting.
import { createEffect, createSignal, type JSX, on, onCleanup, Show } from "solid-js";
import { files } from "../../shell/native";
import type { PreviewerProps } from "./scale";
import { previewLoads } from "./preview-load";
import { decodeSourceText, findCodeLanguage } from "./source-text";

const SIZES: Record<string, { font: string; line: string }> = {
  "25": { font: "3px", line: "5px" },
  "50": { font: "6px", line: "10px" },
  "75": { font: "9px", line: "15px" },
  "100": { font: "13px", line: "20px" },
  fit: { font: "13px", line: "20px" },
  "150": { font: "19px", line: "30px" },
};

type Viewer = { destroy(): void; setText(text: string): void; requestMeasure(): void; scrollDOM: HTMLElement };

async function createViewer(parent: HTMLElement, fileName: string, text: string): Promise<Viewer> {
  const [{ EditorView, lineNumbers, highlightSpecialChars, drawSelection, keymap }, state, language, search, commands] =
    await Promise.all([
      import("@codemirror/view"),
      import("@codemirror/state"),
      import("@codemirror/language"),
      import("@codemirror/search"),
      import("@codemirror/commands"),
    ]);
  const { tags } = await import("@lezer/highlight");
  const style = language.HighlightStyle.define([
    { tag: tags.comment, color: "var(--code-comment, #6a737d)" },
    { tag: [tags.keyword, tags.modifier], color: "var(--code-keyword, #d73a49)" },
    { tag: [tags.operator, tags.punctuation], color: "var(--code-punctuation, #24292e)" },
    { tag: [tags.string, tags.regexp, tags.special(tags.string)], color: "var(--code-string, #032f62)" },
    { tag: [tags.number, tags.bool, tags.null], color: "var(--code-number, #005cc5)" },
    { tag: [tags.typeName, tags.className, tags.namespace], color: "var(--code-type, #6f42c1)" },
    {
      tag: [tags.function(tags.variableName), tags.definition(tags.variableName), tags.propertyName],
      color: "var(--code-function, #6f42c1)",
    },
    { tag: [tags.name, tags.variableName, tags.attributeName], color: "var(--code-name, #24292e)" },
    { tag: tags.invalid, color: "var(--code-invalid, #b31d28)" },
  ]);
  const match = findCodeLanguage(fileName);
  const support = match ? await match.load() : null;
  const view = new EditorView({
    parent,
    state: state.EditorState.create({
      doc: text,
      extensions: [
        state.EditorState.readOnly.of(true),
        EditorView.editable.of(false),
        lineNumbers(),
        highlightSpecialChars(),
        drawSelection(),
        search.search({ top: true }),
        search.highlightSelectionMatches(),
        keymap.of([...search.searchKeymap, ...commands.defaultKeymap]),
        EditorView.contentAttributes.of({ "aria-label": `源代码预览：${fileName}` }),
        EditorView.theme({ "&": { height: "100%" }, ".cm-scroller": { fontFamily: "var(--font-mono, monospace)" } }),
        language.syntaxHighlighting(style),
        ...(support ? [support] : []),
      ],
    }),
  });
  return {
    destroy: () => view.destroy(),
    setText: (next) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: next } }),
    requestMeasure: () => view.requestMeasure(),
    scrollDOM: view.scrollDOM,
  };
}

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
        viewer?.destroy();
        viewer = await createViewer(host, name, text);
        loads.ready(mine, viewer.scrollDOM, path, () => setState("ready"));
      } catch {
        loads.failed(mine, () => setState("failed"));
      }
    }),
  );
  createEffect(
    on(
      () => props.scale,
      () => viewer?.requestMeasure(),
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
