// Frames that hold rendered Word and presentation documents: sandboxed without scripts, with
// the previewer's style sheet and link handling bound once per document.
import { track } from "../../analytics/analytics";
import { LINK_OPEN_FAILED_TEXT, openUrlOrTell } from "../../shell/open-url";
import { anchorTarget, FRAME_SANDBOX } from "../html-preview";

export { FRAME_SANDBOX };

/** Every link click is taken over: anchors scroll the frame, web links open the browser. */
export function bindPreviewLinks(document: Document) {
  const root = document.documentElement;
  if (root.hasAttribute("data-preview-links-bound")) return;
  root.setAttribute("data-preview-links-bound", "");
  document.addEventListener("click", (event) => {
    const link = (event.target as Element | null)?.closest?.("a[href], area[href]");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href") ?? "";
    const anchor = anchorTarget(href);
    if (anchor !== null) {
      const target = anchor === "" ? root : (document.getElementById(anchor) ?? document.getElementsByName(anchor)[0]);
      target?.scrollIntoView();
      return;
    }
    const scheme = /^(https?):/i.exec(href.trim())?.[1]?.toLowerCase();
    if (!scheme) return;
    track("external_browser_opened", { source: "artifact_preview", url_type: scheme });
    void openUrlOrTell(href.trim(), LINK_OPEN_FAILED_TEXT, "preview");
  });
}

/** Adds the style sheet and link handling to a frame's document, once. */
export function prepareFrame(document: Document, css: string) {
  const root = document.documentElement;
  if (root.hasAttribute("data-preview-frame")) return;
  root.setAttribute("data-preview-frame", "");
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  bindPreviewLinks(document);
}

/**
 * The frame's document to fill. The frame has no address of its own, so its first, empty document
 * is the one it keeps: nothing loads later and replaces what was drawn into it.
 */
export function frameDocument(frame: HTMLIFrameElement): Promise<Document> {
  const document = frame.contentDocument;
  if (!document) return Promise.reject(new Error("preview frame unavailable"));
  if (!document.head) document.documentElement.prepend(document.createElement("head"));
  if (!document.body) document.documentElement.append(document.createElement("body"));
  return Promise.resolve(document);
}

const SYMBOL_BULLETS: Record<number, string> = {
  61623: "\u2022",
  61607: "\u25AA",
  61608: "\u25A1",
  61656: "\u27A2",
  61692: "\u2713",
  61558: "\u2756",
  61618: "\u25A0",
};

/** Bullets drawn from symbol fonts' private-use characters, as ordinary characters. */
export function replaceSymbolBullets(text: string): string {
  return text.replace(/[\uF000-\uF0FF]/g, (char) => SYMBOL_BULLETS[char.charCodeAt(0)] ?? "\u2022");
}

/**
 * Replaces symbol-font bullets in the text drawn under `root`, now and as more is drawn (slides
 * are drawn a few at a time), and lets the element that holds one fall back to the text's font.
 * Answers a function that stops watching.
 */
export function watchSymbolBullets(root: Element): () => void {
  const replace = (node: Node) => {
    const document = root.ownerDocument;
    const walker = document.createTreeWalker(node, 4 /* NodeFilter.SHOW_TEXT */);
    for (let text = walker.currentNode as Node | null; text; text = walker.nextNode()) {
      if (text.nodeType !== 3 || !/[\uF000-\uF0FF]/.test(text.nodeValue ?? "")) continue;
      text.nodeValue = replaceSymbolBullets(text.nodeValue ?? "");
      (text.parentElement as HTMLElement | null)?.style.removeProperty("font-family");
    }
  };
  replace(root);
  // The page's own observer: the frame runs no scripts, so one made there would never be called.
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "characterData") replace(record.target);
      else record.addedNodes.forEach(replace);
    }
  });
  observer.observe(root, { childList: true, subtree: true, characterData: true });
  return () => observer.disconnect();
}
