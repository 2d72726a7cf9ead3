// Pages of a rendered Word document. The renderer breaks pages only where the file says so, so a
// document written without page-break hints comes out as one tall sheet per section: here each
// sheet is cut at its page height into pages of the same size, each with the section's header
// and footer.

import { FOOTNOTE_REFERENCE_CLASS, PAGE_COUNT_FIELD_CLASS, PAGE_FIELD_CLASS } from "./word-document";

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

/**
 * The footnotes of one sheet: its list of notes, and the reference each note belongs to (the
 * renderer numbers the references in order and lists their notes in the same order).
 */
interface Footnotes {
  list: HTMLElement;
  references: Map<HTMLLIElement, Element>;
}

function footnotesOf(page: HTMLElement): Footnotes | null {
  const references = Array.from(page.querySelectorAll(`.${FOOTNOTE_REFERENCE_CLASS}`));
  const list = Array.from(page.children).find(
    (child) => child.tagName === "OL" && !child.classList.contains(ENDNOTES_CLASS),
  ) as HTMLElement | undefined;
  if (references.length === 0 || !list) return null;
  const notes = Array.from(list.children) as HTMLLIElement[];
  if (notes.length !== references.length) return null;
  const map = new Map<HTMLLIElement, Element>();
  notes.forEach((note, index) => {
    const reference = references[index]!;
    map.set(note, reference);
    // The note keeps its reference's number on whichever page it lands.
    const number = Number(reference.textContent);
    if (Number.isInteger(number) && number > 0) note.value = number;
  });
  return { list, references: map };
}

interface Page {
  page: HTMLElement;
  footnotes: Footnotes | null;
}

/** Cuts a page where its content passes the page height; answers the new page, or null. */
function splitPage({ page, footnotes }: Page): Page | null {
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
  const cutAbove = (space: number) =>
    blocks.findIndex((block) => block.getBoundingClientRect().bottom > limit - space + EPSILON);
  let cut = cutAbove(0);
  if (footnotes) {
    // The notes of the references that stay on this page take their space at its foot, which
    // may move the cut up, and with it some of those references and their notes.
    const notes = Array.from(footnotes.references);
    const noteHeight = (note: HTMLLIElement) => note.getBoundingClientRect().height;
    const listOwn =
      footnotes.list.getBoundingClientRect().height - notes.reduce((sum, [note]) => sum + noteHeight(note), 0);
    for (let round = 0; round < 4; round++) {
      const staying = blocks.slice(0, cut < 0 ? blocks.length : cut);
      const kept = notes.filter(([, reference]) => staying.some((block) => block.contains(reference)));
      const space = kept.length ? listOwn + kept.reduce((sum, [note]) => sum + noteHeight(note), 0) : 0;
      const earlier = cutAbove(space);
      if (earlier < 0 || (cut >= 0 && earlier >= cut)) break;
      cut = earlier;
    }
  }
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
  // Each footnote goes with its reference.
  let nextFootnotes: Footnotes | null = null;
  if (footnotes) {
    const leaving = Array.from(footnotes.references).filter(([, reference]) => next.contains(reference));
    if (leaving.length) {
      const list = footnotes.list.cloneNode(false) as HTMLElement;
      for (const [note] of leaving) {
        footnotes.references.delete(note);
        list.append(note);
      }
      next.append(list);
      nextFootnotes = { list, references: new Map(leaving) };
      if (footnotes.references.size === 0) footnotes.list.remove();
    }
  }
  if (footer) next.append(footer.cloneNode(true));
  page.after(next);
  return { page: next, footnotes: nextFootnotes };
}

/** Cuts every sheet of a rendered document into pages of its page height. */
export function paginateSections(root: ParentNode) {
  for (const section of Array.from(root.querySelectorAll<HTMLElement>("section.docx"))) {
    let page: Page | null = { page: section, footnotes: footnotesOf(section) };
    // Each cut moves at least one block to the next page, so the loop ends.
    while (page) page = splitPage(page);
  }
}

/**
 * Writes each page's number into the page-number fields of its header and footer (marked by
 * `markPageFields`): a field whose result spans several runs shows the number in its first.
 */
export function numberPages(root: ParentNode) {
  const pages = Array.from(root.querySelectorAll<HTMLElement>("section.docx"));
  pages.forEach((page, index) => {
    for (const [mark, value] of [
      [PAGE_FIELD_CLASS, index + 1],
      [PAGE_COUNT_FIELD_CLASS, pages.length],
    ] as const) {
      for (const field of Array.from(page.querySelectorAll<HTMLElement>(`.${mark}`))) {
        const continues = field.previousElementSibling?.classList.contains(mark) ?? false;
        field.textContent = continues ? "" : String(value);
      }
    }
  });
}

/** The class of the list of a document's endnotes. */
export const ENDNOTES_CLASS = "velquor-endnotes";

/**
 * The renderer lists the endnotes at the foot of the last sheet, below the text of every section
 * drawn on it; they belong after the last text, which is where they go, as a block of the text's
 * flow (before the sheet is cut into pages, so that they take their place on the last page).
 * `endnoteCount` is the number of endnote references drawn; the endnotes list is the last list of
 * the last sheet.
 */
export function placeEndnotes(root: ParentNode, endnoteCount: number) {
  if (endnoteCount === 0) return;
  const sheets = root.querySelectorAll<HTMLElement>("section.docx");
  const last = sheets[sheets.length - 1];
  if (!last) return;
  const lists = Array.from(last.children).filter((child) => child.tagName === "OL");
  const list = lists[lists.length - 1] as HTMLElement | undefined;
  const articles = Array.from(last.children).filter((child) => child.tagName === "ARTICLE");
  const article = articles[articles.length - 1];
  if (!list || !article || list.children.length !== endnoteCount) return;
  list.classList.add(ENDNOTES_CLASS);
  article.append(list);
}
