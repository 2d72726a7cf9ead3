// Renders Markdown (agent replies, Markdown files) as sanitised HTML with copy buttons on code
// blocks, highlighted code and links that open outside the window. A text's HTML is made once
// and remembered; while the text streams, only its last block is rebuilt, at most once per
// animation frame.
import { createEffect, createMemo, type JSX, on, onCleanup, onMount } from "solid-js";
import { render } from "solid-js/web";
import { openAgentLink } from "./agent-links";
import { CopyButton } from "./CopyButton";
import { highlightCached, highlightLater } from "./highlight";
import { cachedMarkdownHtml, markdownBlocks, renderMarkdownHtml } from "./markdown-html";

export type MarkdownTone = "light" | "dark";

export interface MarkdownContentProps {
  content: string;
  tone?: MarkdownTone;
  /** The text is still growing: its last code block is left plain until it is complete. */
  streaming?: boolean;
}

const HANDLED = "highlighted";

function languageOf(code: Element): string | undefined {
  for (const name of Array.from(code.classList)) if (name.startsWith("language-")) return name.slice(9);
  return undefined;
}

export function highlightCodeElement(code: HTMLElement): void {
  if (code.dataset[HANDLED]) return;
  code.dataset[HANDLED] = "1";
  const text = code.textContent ?? "";
  const language = languageOf(code);
  const write = (html: string) => {
    if (code.isConnected) code.innerHTML = html;
  };
  const html = highlightCached(text, language) ?? highlightLater(text, language, write);
  if (html !== null) write(html);
}

const nextFrame = (run: () => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

/** The nodes that a piece of HTML makes. */
function nodesOf(html: string): ChildNode[] {
  const template = document.createElement("template");
  template.innerHTML = html;
  return Array.from(template.content.childNodes);
}

export function MarkdownContent(props: MarkdownContentProps): JSX.Element {
  let container!: HTMLDivElement;
  let alive = true;
  const buttons = new Map<Element, () => void>();
  let cancelFrame: (() => void) | null = null;
  // What the block holds: the whole text rendered at once, or, while the text streams, the
  // blocks that are complete (`settled`, their source joined) followed by the last block (`tail`),
  // the only one that later text can still change.
  let whole: string | null = null;
  let settled = "";
  let tail: { text: string; nodes: ChildNode[] } = { text: "", nodes: [] };
  // Whether the text streams; only a change of the value counts, though the property is
  // recomputed with every piece of a streaming reply.
  const streaming = createMemo(() => props.streaming === true);

  const unmountButtons = (all: boolean) => {
    for (const [slot, dispose] of buttons) {
      if (!all && slot.isConnected) continue;
      dispose();
      buttons.delete(slot);
    }
  };

  /** Copy buttons on the code blocks of `nodes`, and their code highlighted unless `plain`. */
  function decorate(nodes: readonly ChildNode[], plain: boolean) {
    if (!alive) return;
    const within = (selector: string) =>
      nodes.flatMap((node) =>
        node instanceof Element && node.isConnected
          ? [...(node.matches(selector) ? [node] : []), ...Array.from(node.querySelectorAll<HTMLElement>(selector))]
          : [],
      ) as HTMLElement[];
    for (const slot of within(".code-copy-slot")) {
      if (buttons.has(slot)) continue;
      const text = slot.getAttribute("data-code") ?? "";
      buttons.set(
        slot,
        render(() => <CopyButton text={text} title="复制代码" ariaLabel="复制代码" />, slot),
      );
    }
    if (!plain) for (const code of within("pre > code")) highlightCodeElement(code);
  }

  function showWhole(content: string) {
    if (whole === content) return;
    whole = content;
    settled = "";
    tail = { text: "", nodes: [] };
    container.innerHTML = cachedMarkdownHtml(content);
    unmountButtons(true);
    const nodes = Array.from(container.childNodes);
    queueMicrotask(() => decorate(nodes, false));
  }

  // A streaming text only grows: the blocks before its last one stay as they are, and code is
  // highlighted once its block is complete.
  function showStreaming(content: string) {
    if (whole !== null || !content.startsWith(settled)) {
      whole = null;
      settled = "";
      tail = { text: "", nodes: [] };
      container.textContent = "";
      unmountButtons(true);
    }
    const blocks = markdownBlocks(content.slice(settled.length));
    const last = blocks.pop() ?? "";
    const added: ChildNode[] = [];
    if (blocks.length > 0) {
      const done = blocks.join("");
      for (const node of tail.nodes) node.remove();
      tail = { text: "", nodes: [] };
      added.push(...nodesOf(cachedMarkdownHtml(done)));
      container.append(...added);
      settled += done;
    }
    if (last !== tail.text) {
      for (const node of tail.nodes) node.remove();
      tail = { text: last, nodes: nodesOf(renderMarkdownHtml(last)) };
      container.append(...tail.nodes);
    }
    unmountButtons(false);
    const tailNodes = tail.nodes;
    queueMicrotask(() => {
      decorate(added, false);
      decorate(tailNodes, true);
    });
  }

  const show = () => {
    if (!alive) return;
    if (streaming()) showStreaming(props.content);
    else showWhole(props.content);
  };

  createEffect(
    on(
      () => props.content,
      () => {
        if (cancelFrame) return;
        cancelFrame = nextFrame(() => {
          cancelFrame = null;
          show();
        });
      },
      { defer: true },
    ),
  );
  // The stream ended: the text shows as one whole, its last code block highlighted.
  createEffect(
    on(
      streaming,
      () => {
        cancelFrame?.();
        cancelFrame = null;
        show();
      },
      { defer: true },
    ),
  );
  onMount(show);

  const onClick = (event: MouseEvent) => {
    const target = event.target as Element | null;
    const anchor = target?.closest?.("a[href]");
    if (!anchor || !container.contains(anchor)) return;
    event.preventDefault();
    event.stopPropagation();
    void openAgentLink(anchor.getAttribute("href") ?? "");
  };

  onCleanup(() => {
    alive = false;
    cancelFrame?.();
    unmountButtons(true);
  });

  return (
    <div
      ref={container}
      data-markdown=""
      class={`markdown-content prose prose-sm max-w-none break-words ${
        props.tone === "dark" ? "markdown-dark" : "text-gray-slate-11"
      }`}
      onClick={onClick}
    />
  );
}
