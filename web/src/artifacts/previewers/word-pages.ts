// Pages of a rendered Word document. The renderer breaks pages only where the file says so, so a
// document written without page-break hints comes out as one tall sheet per section: here each
// sheet is cut at its page height into pages of the same size, each with the section's header
// and footer.

import { PAGE_FIELD_CLASS } from "./word-document";

/** A length of the renderer's page styles in CSS pixels: points or pixels; 0 when unknown. */
export function cssLength(value: string): number {
  const match = /^([\d.]+)(pt|px)$/.exec(value.trim());
  if (!match) return 0;
  return Number(match[1]) * (match[2] === "pt" ? 96 / 72 : 1);
}

const EPSILON = 0.5;

/**
 * Splits a table at its first row that ends below `limit`; the rows from there on go into a copy
 * of the table placed after it. Answers the copy, or null when not even the first row fits.
 */
function splitTable(table: HTMLTableElement, limit: number): HTMLTableElement | null {
  const rows = Array.from(table.rows);
  const first = rows.findIndex((row) => row.getBoundingClientRect().bottom > limit + EPSILON);
  if (first <= 0) return null;
  const rest = table.cloneNode(false) as HTMLTableElement;
  for (const child of Array.from(table.children)) if (child.tagName === "COLGROUP") rest.append(child.cloneNode(true));
  const body = table.ownerDocument.createElement("tbody");
  rest.append(body);
  for (const row of rows.slice(first)) body.append(row);
  table.after(rest);
  return rest;
}

/** Cuts `page` where its content passes the page height; answers the new page, or null. */
function splitPage(page: HTMLElement): HTMLElement | null {
  const height = cssLength(page.style.minHeight);
  const box = page.getBoundingClientRect();
  if (height <= 0 || box.height <= height + EPSILON) return null;
  const view = page.ownerDocument.defaultView;
  const style = (element: Element) => view?.getComputedStyle(element);
  const footer = Array.from(page.children).find((child) => child.tagName === "FOOTER");
  // The footer stands in the bottom margin, pulled down by its negative margin; what it needs
  // beyond that margin comes off the text's space.
  const footerSpace = footer
    ? Math.max(0, footer.getBoundingClientRect().height + (parseFloat(style(footer)?.marginBottom ?? "") || 0))
    : 0;
  const limit = box.top + height - (parseFloat(style(page)?.paddingBottom ?? "") || 0) - footerSpace;
  const articles = Array.from(page.children).filter((child): child is HTMLElement => child.tagName === "ARTICLE");
  const blocks = articles.flatMap((article) => Array.from(article.children) as HTMLElement[]);
  let cut = blocks.findIndex((block) => block.getBoundingClientRect().bottom > limit + EPSILON);
  if (cut < 0) return null;
  const over = blocks[cut]!;
  if (over instanceof HTMLTableElement || over.tagName === "TABLE") {
    const rest = splitTable(over as HTMLTableElement, limit);
    if (rest) blocks.splice(++cut, 0, rest);
  }
  // A block taller than a page stays where it begins.
  if (cut === 0) cut = 1;
  if (cut >= blocks.length) return null;
  const next = page.cloneNode(false) as HTMLElement;
  const header = Array.from(page.children).find((child) => child.tagName === "HEADER");
  if (header) next.append(header.cloneNode(true));
  const moved = new Map<HTMLElement, HTMLElement>();
  for (const block of blocks.slice(cut)) {
    const article = block.parentElement as HTMLElement;
    let copy = moved.get(article);
    if (!copy) {
      copy = article.cloneNode(false) as HTMLElement;
      moved.set(article, copy);
      next.append(copy);
    }
    copy.append(block);
  }
  if (footer) next.append(footer.cloneNode(true));
  page.after(next);
  return next;
}

/** Cuts every sheet of a rendered document into pages of its page height. */
export function paginateSections(root: ParentNode) {
  for (const section of Array.from(root.querySelectorAll<HTMLElement>("section.docx"))) {
    let page: HTMLElement | null = section;
    // Each cut moves at least one block to the next page, so the loop ends.
    while (page) page = splitPage(page);
  }
}

/**
 * Writes each page's number into the page-number fields of its header and footer (marked by
 * `markPageFields`): a field whose result spans several runs shows the number in its first.
 */
export function numberPages(root: ParentNode) {
  Array.from(root.querySelectorAll<HTMLElement>("section.docx")).forEach((page, index) => {
    for (const field of Array.from(page.querySelectorAll<HTMLElement>(`.${PAGE_FIELD_CLASS}`))) {
      const continues = field.previousElementSibling?.classList.contains(PAGE_FIELD_CLASS) ?? false;
      field.textContent = continues ? "" : String(index + 1);
    }
  });
}
