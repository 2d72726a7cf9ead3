// Renders Markdown (agent replies, Markdown files) as sanitised HTML with copy buttons on code
// blocks, highlighted code and links that open outside the window. While the text streams, the
// HTML is rebuilt at most once per animation frame.
import { createEffect, createSignal, type JSX, on, onCleanup } from "solid-js";
import { render } from "solid-js/web";
import { openAgentLink } from "./agent-links";
import { CopyButton } from "./CopyButton";
import { highlightCached, highlightLater } from "./highlight";
import { renderMarkdownHtml } from "./markdown-html";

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

export function MarkdownContent(props: MarkdownContentProps): JSX.Element {
  let container!: HTMLDivElement;
  let alive = true;
  let disposers: Array<() => void> = [];
  const [html, setHtml] = createSignal(renderMarkdownHtml(props.content));
  let cancelFrame: (() => void) | null = null;

  createEffect(
    on(
      () => props.content,
      (content) => {
        if (cancelFrame) return;
        cancelFrame = nextFrame(() => {
          cancelFrame = null;
          if (alive) setHtml(renderMarkdownHtml(props.content));
        });
        void content;
      },
      { defer: true },
    ),
  );
  // The stream ended: the last code block may be highlighted now.
  createEffect(
    on(
      () => props.streaming,
      () => queueMicrotask(decorate),
      { defer: true },
    ),
  );

  const unmountButtons = () => {
    for (const dispose of disposers) dispose();
    disposers = [];
  };

  function decorate() {
    if (!alive || !container) return;
    for (const slot of Array.from(container.querySelectorAll<HTMLElement>(".code-copy-slot"))) {
      if (slot.childElementCount > 0) continue;
      const text = slot.getAttribute("data-code") ?? "";
      disposers.push(render(() => <CopyButton text={text} title="复制代码" ariaLabel="复制代码" />, slot));
    }
    const codes = Array.from(container.querySelectorAll<HTMLElement>("pre > code"));
    const last = props.streaming ? codes.pop() : undefined;
    void last;
    for (const code of codes) highlightCodeElement(code);
  }

  createEffect(
    on(html, (value) => {
      unmountButtons();
      container.innerHTML = value;
      queueMicrotask(decorate);
    }),
  );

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
    unmountButtons();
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
