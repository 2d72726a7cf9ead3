// The marks of a Word document's footnotes and endnotes, numbered in the format the document asks
// for: the renderer numbers both kinds 1, 2, 3… alike and lists the notes under list numbers.

import { ENDNOTE_REFERENCE_CLASS, FOOTNOTE_REFERENCE_CLASS } from "./word-document";
import { ENDNOTES_CLASS } from "./word-pages";

const WORD_MAIN = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

/** The number format of each kind of note, as Word names formats ("decimal", "lowerRoman"…). */
export interface NoteFormats {
  footnote: string;
  endnote: string;
}

/** Without a format of their own, footnotes are numbered 1, 2, 3 and endnotes i, ii, iii. */
export const DEFAULT_NOTE_FORMATS: NoteFormats = { footnote: "decimal", endnote: "lowerRoman" };

/** What the note formats are read from: the document's settings and its last section's properties. */
export interface NoteSettingsSource {
  settingsPart?: {
    settings?: { footnoteProps?: { nummeringFormat?: string }; endnoteProps?: { nummeringFormat?: string } };
  } | null;
  documentPart?: { _xmlDocument?: Document } | null;
}

/** The format of `<w:numFmt>` in the last section's `<w:footnotePr>` or `<w:endnotePr>`. */
function sectionFormat(document: Document | undefined, kind: "footnotePr" | "endnotePr"): string | undefined {
  const sections = document?.getElementsByTagNameNS(WORD_MAIN, "sectPr");
  const last = sections?.[sections.length - 1];
  const properties = last ? Array.from(last.children).find((child) => child.localName === kind) : undefined;
  const format = properties ? Array.from(properties.children).find((child) => child.localName === "numFmt") : undefined;
  return format?.getAttributeNS(WORD_MAIN, "val") || undefined;
}

/** The formats a document numbers its notes in: its section's, else its settings', else the defaults. */
export function noteFormats(source: NoteSettingsSource): NoteFormats {
  const settings = source.settingsPart?.settings;
  const xml = source.documentPart?._xmlDocument;
  return {
    footnote:
      sectionFormat(xml, "footnotePr") ?? settings?.footnoteProps?.nummeringFormat ?? DEFAULT_NOTE_FORMATS.footnote,
    endnote: sectionFormat(xml, "endnotePr") ?? settings?.endnoteProps?.nummeringFormat ?? DEFAULT_NOTE_FORMATS.endnote,
  };
}

const ROMAN: ReadonlyArray<[number, string]> = [
  [1000, "m"],
  [900, "cm"],
  [500, "d"],
  [400, "cd"],
  [100, "c"],
  [90, "xc"],
  [50, "l"],
  [40, "xl"],
  [10, "x"],
  [9, "ix"],
  [5, "v"],
  [4, "iv"],
  [1, "i"],
];

function roman(value: number): string {
  let rest = value;
  let text = "";
  for (const [size, digits] of ROMAN) {
    while (rest >= size) {
      text += digits;
      rest -= size;
    }
  }
  return text;
}

/** a…z, then aa…zz, aaa…: one letter repeated once more on each round. */
function letters(value: number): string {
  return String.fromCharCode(97 + ((value - 1) % 26)).repeat(Math.floor((value - 1) / 26) + 1);
}

const CHICAGO = ["*", "†", "‡", "§"];

/** The note number `value` (from 1) written in the Word number format `format`; unknown formats as decimal. */
export function formatNoteNumber(value: number, format: string): string {
  switch (format) {
    case "lowerRoman":
      return roman(value);
    case "upperRoman":
      return roman(value).toUpperCase();
    case "lowerLetter":
      return letters(value);
    case "upperLetter":
      return letters(value).toUpperCase();
    case "chicago":
      return CHICAGO[(value - 1) % 4]!.repeat(Math.floor((value - 1) / 4) + 1);
    default:
      return String(value);
  }
}

/** The class of the mark drawn at the start of a note. */
export const NOTE_MARK_CLASS = "velquor-note-mark";

/** Gives each note of `list` the mark of its reference, raised at the start of its text. */
function markNotes(list: Element, marks: readonly string[]) {
  (list as HTMLElement).style.listStyleType = "none";
  (list as HTMLElement).style.paddingLeft = "0";
  Array.from(list.children).forEach((note, index) => {
    const mark = marks[index];
    if (mark === undefined) return;
    const sup = note.ownerDocument.createElement("sup");
    sup.className = NOTE_MARK_CLASS;
    sup.textContent = mark;
    const first = note.firstElementChild;
    (first?.tagName === "P" ? first : note).prepend(sup);
  });
}

/**
 * Numbers the drawn notes under `root` (the renderer's sheets, once the endnotes are placed and
 * before the sheets are cut into pages): footnotes through the whole document, each sheet's list
 * paired with that sheet's references in order, and endnotes in their list.
 */
export function numberNotes(root: ParentNode, formats: NoteFormats) {
  let count = 0;
  for (const sheet of Array.from(root.querySelectorAll("section.docx"))) {
    const references = Array.from(sheet.querySelectorAll(`.${FOOTNOTE_REFERENCE_CLASS} > sup`));
    const marks = references.map((sup) => (sup.textContent = formatNoteNumber(++count, formats.footnote)));
    const list = Array.from(sheet.children).find((child) => child.tagName === "OL");
    if (marks.length && list) markNotes(list, marks);
  }
  const references = Array.from(root.querySelectorAll(`.${ENDNOTE_REFERENCE_CLASS} > sup`));
  const marks = references.map((sup, index) => (sup.textContent = formatNoteNumber(index + 1, formats.endnote)));
  const list = root.querySelector(`.${ENDNOTES_CLASS}`);
  if (list) markNotes(list, marks);
}
