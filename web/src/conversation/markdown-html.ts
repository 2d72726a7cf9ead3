// Agent Markdown to sanitised HTML. Agent output is untrusted: raw HTML in it goes through the
// same sanitiser as the renderer's own output, so every rule here goes by value, never by origin.
import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";
import footnotes from "markdown-it-footnote";
import { linkAction } from "./agent-links";

const ALLOWED_TAGS = [
  "p",
  "br",
  "strong",
  "em",
  "sup",
  "u",
  "s",
  "code",
  "pre",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "ul",
  "ol",
  "li",
  "blockquote",
  "a",
  "img",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
  "hr",
  "button",
  "div",
  "span",
  "svg",
  "rect",
  "path",
];
const ALLOWED_ATTR = [
  "href",
  "src",
  "alt",
  "title",
  "class",
  "data-code",
  "xmlns",
  "width",
  "height",
  "viewBox",
  "fill",
  "stroke",
  "stroke-width",
  "stroke-linecap",
  "stroke-linejoin",
  "d",
  "x",
  "y",
  "rx",
  "ry",
];

/** The classes that the fence rule writes; a class attribute survives only when made of these. */
const RENDERER_CLASSES: ReadonlySet<string> = new Set([
  "code-block-wrapper",
  "relative",
  "w-full",
  "code-copy-slot",
  "not-prose",
  "absolute",
  "top-dt-5",
  "right-4.5",
  "z-10",
  "overflow-x-auto",
]);
const LANGUAGE_CLASS = /^language-[\w+#.-]+$/;

export function isRendererClass(value: string): boolean {
  const tokens = value.split(/\s+/).filter(Boolean);
  return tokens.length > 0 && tokens.every((t) => RENDERER_CLASSES.has(t) || LANGUAGE_CLASS.test(t));
}

/** Agent images load only from the page itself (data and blob addresses), never from a remote host. */
export function isLocalImageSource(src: string | null): boolean {
  return src !== null && /^(data|blob):/i.test(src.trim());
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

const markdown = new MarkdownIt({ html: true, breaks: true, linkify: true }).use(footnotes);
// Footnotes ("[^1]" and "[^1]: text") as a numbered list after a rule at the end, each reference a
// raised number; a note that nothing cites is listed too, so that no text of the file is lost.
// Their links (to anchors of the page) would be refused by the sanitiser, so none are written.
markdown.renderer.rules.footnote_ref = (tokens, index) => `<sup>${Number(tokens[index]?.meta?.id ?? 0) + 1}</sup>`;
markdown.renderer.rules.footnote_block_open = () => "<hr>\n<ol>\n";
markdown.renderer.rules.footnote_block_close = () => "</ol>\n";
markdown.renderer.rules.footnote_open = () => "<li>";
markdown.renderer.rules.footnote_close = () => "</li>\n";
markdown.renderer.rules.footnote_anchor = () => "";
markdown.core.ruler.before("footnote_tail", "footnote_uncited", (state) => {
  const notes = state.env?.footnotes as { refs?: Record<string, number>; list?: { label?: string; count: number }[] };
  if (!notes?.refs) return;
  for (const [key, id] of Object.entries(notes.refs)) {
    if (id >= 0) continue;
    notes.list ??= [];
    notes.refs[key] = notes.list.length;
    notes.list.push({ label: key.slice(1), count: 0 });
  }
});
markdown.renderer.rules.fence = (tokens, index) => {
  const token = tokens[index];
  if (!token) return "";
  const language = token.info.trim().split(/\s+/)[0] ?? "";
  const code = escapeHtml(token.content);
  const languageClass = language ? ` class="language-${escapeHtml(language)}"` : "";
  return (
    `<div class="code-block-wrapper relative w-full">` +
    `<div class="code-copy-slot not-prose absolute top-dt-5 right-4.5 z-10" data-code="${code}"></div>` +
    `<pre class="overflow-x-auto"><code${languageClass}>${code}</code></pre></div>\n`
  );
};

const purifier = DOMPurify();
purifier.addHook("uponSanitizeAttribute", (_node, data) => {
  if (data.attrName === "class" && !isRendererClass(data.attrValue)) data.keepAttr = false;
  // The sanitiser's address check refuses blob addresses; images of the page's own blobs stay.
  if (data.attrName === "src" && /^blob:/i.test(data.attrValue.trim())) data.forceKeepAttr = true;
});
/** A link that a click would open or copy; any other address (a script, a local file, a relative
 *  or the program's own address) is refused and drawn as plain text. */
export function isFollowedLink(href: string | null): boolean {
  return href !== null && linkAction(href).kind !== "ignore";
}

purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node.nodeName === "IMG" && !isLocalImageSource(node.getAttribute("src"))) node.remove();
  if (node.nodeName === "A" && !isFollowedLink(node.getAttribute("href"))) {
    const text = node.ownerDocument.createElement("span");
    text.append(...Array.from(node.childNodes));
    node.replaceWith(text);
  }
});

/** Each drawing with no shape left in it (its circles, texts and the like are not kept) becomes
 *  its text: an empty drawing would hold a blank box of 300 by 150 pixels. */
function drawingsWithoutShapesAsText(html: string): string {
  if (!/<svg/i.test(html)) return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  const empty = Array.from(template.content.querySelectorAll("svg")).filter((svg) => !svg.querySelector("rect, path"));
  if (empty.length === 0) return html;
  for (const svg of empty) svg.replaceWith(svg.textContent?.trim() ?? "");
  return template.innerHTML;
}

/** Sanitises HTML with the renderer's tag and attribute lists. */
export function sanitizeMarkdownHtml(html: string): string {
  return drawingsWithoutShapesAsText(
    purifier.sanitize(html, {
      ALLOWED_TAGS,
      ALLOWED_ATTR,
      ALLOW_DATA_ATTR: false,
      ALLOW_ARIA_ATTR: false,
    }),
  );
}

/** Sanitises highlighter output: spans with their colours and classes, nothing else. */
export function sanitizeHighlightedHtml(html: string): string {
  return purifier.sanitize(html, {
    ALLOWED_TAGS: ["span"],
    ALLOWED_ATTR: ["style", "class"],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    KEEP_CONTENT: true,
  });
}

/** The characters (texts and their HTML) that the cache of rendered Markdown holds at most. */
export const MARKDOWN_CACHE_CHARS = 8 * 1024 * 1024;
const rendered = new Map<string, string>();
let renderedChars = 0;

/**
 * `renderMarkdownHtml` remembered by text: a row drawn again (scrolled back into view, the
 * same reply shown once more) does not parse its text again. The oldest entries go first.
 */
export function cachedMarkdownHtml(content: string): string {
  const known = rendered.get(content);
  if (known !== undefined) return known;
  const html = renderMarkdownHtml(content);
  const size = content.length + html.length;
  if (size > MARKDOWN_CACHE_CHARS) return html;
  for (const [key, value] of rendered) {
    if (renderedChars + size <= MARKDOWN_CACHE_CHARS) break;
    rendered.delete(key);
    renderedChars -= key.length + value.length;
  }
  rendered.set(content, html);
  renderedChars += size;
  return html;
}

/**
 * Splits Markdown into its top-level blocks (paragraphs, lists, fences, tables...), each with the
 * blank lines after it, so that the pieces joined give the text back and each renders as it does
 * within the whole. Line ends are normalised to "\n" first, as the renderer does.
 */
export function markdownBlocks(content: string): string[] {
  const text = content.includes("\r") ? content.replace(/\r\n?/g, "\n") : content;
  const starts: number[] = [];
  for (const token of markdown.parse(text, {})) {
    if (token.level === 0 && token.nesting !== -1 && token.map) starts.push(token.map[0]);
  }
  if (starts.length <= 1) return text ? [text] : [];
  const lineOffsets = [0];
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) lineOffsets.push(i + 1);
  const cuts = starts.slice(1).map((line) => lineOffsets[line] ?? text.length);
  const blocks: string[] = [];
  let from = 0;
  for (const cut of cuts) {
    if (cut > from) blocks.push(text.slice(from, cut));
    from = Math.max(from, cut);
  }
  blocks.push(text.slice(from));
  return blocks;
}

/**
 * Markdown to sanitised HTML; when parsing throws the content is shown escaped in a `pre`
 * block.
 */
export function renderMarkdownHtml(content: string): string {
  if (!content) return "";
  try {
    return sanitizeMarkdownHtml(markdown.render(content));
  } catch (error) {
    console.error("Markdown parsing error:", error);
    return `<pre>${escapeHtml(content)}</pre>`;
  }
}
