// The read-only code viewer of source previews: line numbers, search, the language's
// highlighting in the page's code colours. Its modules load with the first source file shown.
import { findCodeLanguage } from "./source-text";

export type Viewer = {
  destroy(): void;
  setText(text: string): void;
  requestMeasure(): void;
  /** The number of the line at the top of the view. */
  topLine(): number;
  /** Sets the text's size and line height (the numbers beside the lines take the same). */
  setSize(font: string, line: string): void;
  /** Scrolls line `number` to the top of the view, once the viewer has measured its lines. */
  showLine(number: number): void;
  scrollDOM: HTMLElement;
};

export async function createViewer(parent: HTMLElement, fileName: string, text: string): Promise<Viewer> {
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
    { tag: [tags.operator, tags.punctuation], color: "var(--code-operator)" },
    { tag: [tags.string, tags.regexp, tags.special(tags.string)], color: "var(--code-string, #032f62)" },
    { tag: [tags.number, tags.bool, tags.null], color: "var(--code-constant)" },
    { tag: [tags.typeName, tags.className, tags.namespace], color: "var(--code-type, #6f42c1)" },
    {
      tag: [tags.function(tags.variableName), tags.definition(tags.variableName), tags.propertyName],
      color: "var(--code-function, #6f42c1)",
    },
    { tag: [tags.name, tags.variableName, tags.attributeName], color: "var(--code-variable)" },
    { tag: tags.invalid, color: "var(--code-invalid, #b31d28)" },
  ]);
  // Size changes go through the viewer itself, which then measures every line again; a size the
  // page sets around it would leave the line numbers at the heights measured before.
  const sizing = new state.Compartment();
  const sized = (font: string, line: string) =>
    EditorView.theme({ "&.cm-editor": { fontSize: font }, "&.cm-editor .cm-scroller": { lineHeight: line } });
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
        // A Tab stop although it cannot be edited: the arrows, PageDown and End move through the text.
        EditorView.contentAttributes.of({ "aria-label": `源代码预览：${fileName}`, tabindex: "0" }),
        EditorView.theme({
          "&": { height: "100%" },
          ".cm-scroller": { fontFamily: "var(--font-mono, monospace)" },
          // The page's one focus ring, drawn inside the viewer (its panel clips what lies outside)
          // whenever its text has the focus from the keyboard.
          "&.cm-focused:has(.cm-content:focus-visible), :root[data-input=keyboard] &.cm-focused": {
            outline: "2px solid var(--brand-default)",
            outlineOffset: "-2px",
          },
        }),
        language.syntaxHighlighting(style),
        sizing.of([]),
        ...(support ? [support] : []),
      ],
    }),
  });
  return {
    destroy: () => view.destroy(),
    setText: (next) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: next } }),
    requestMeasure: () => view.requestMeasure(),
    setSize: (font, line) => view.dispatch({ effects: sizing.reconfigure(sized(font, line)) }),
    topLine: () => {
      const top = view.scrollDOM.getBoundingClientRect().top - view.documentTop;
      return view.state.doc.lineAt(view.lineBlockAtHeight(Math.max(0, top)).from).number;
    },
    showLine: (number) => {
      const line = view.state.doc.line(Math.max(1, Math.min(number, view.state.doc.lines)));
      view.dispatch({ effects: EditorView.scrollIntoView(line.from, { y: "start", yMargin: 0 }) });
    },
    scrollDOM: view.scrollDOM,
  };
}
