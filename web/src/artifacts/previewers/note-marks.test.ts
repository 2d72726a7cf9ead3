import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { formatNoteNumber, NOTE_MARK_CLASS, noteFormats, numberNotes } from "./note-marks";
import { correctDocument, ENDNOTE_REFERENCE_CLASS, FOOTNOTE_REFERENCE_CLASS } from "./word-document";
import { ENDNOTES_CLASS, paginateSections, placeEndnotes } from "./word-pages";
import { RENDER_OPTIONS } from "./WordPreview";

/** The fixture drawn as the preview draws it, up to its pages. */
async function drawFixture(name: string): Promise<HTMLElement> {
  const renderer = await import("docx-preview");
  const bytes = readFileSync(join(__dirname, "../../../../tests/fixtures/office", name));
  const parsed = await renderer.parseAsync(bytes, RENDER_OPTIONS);
  const endnotes = correctDocument(parsed);
  vi.stubGlobal("requestAnimationFrame", () => 0);
  const root = document.createElement("div");
  root.append(...(await renderer.renderDocument(parsed, RENDER_OPTIONS)));
  vi.unstubAllGlobals();
  placeEndnotes(root, endnotes);
  numberNotes(root, noteFormats(parsed));
  paginateSections(root);
  return root;
}

const marksIn = (root: ParentNode, runClass: string) =>
  Array.from(root.querySelectorAll(`.${runClass} > sup`), (sup) => sup.textContent);
const notesOf = (list: Element | null | undefined) =>
  Array.from(list?.children ?? [], (note) => ({
    mark: note.querySelector(`.${NOTE_MARK_CLASS}`)?.textContent,
    text: note.textContent?.trim(),
  }));

describe("Word note marks", () => {
  it("mark a footnote 1 and endnotes i, ii, in the text and beside each note", async () => {
    // One paragraph citing a footnote, then two endnotes; the settings number endnotes lower-roman.
    const root = await drawFixture("note-marks.docx");
    const page = root.querySelector("section.docx")!;
    expect(page.querySelector("article > p")?.textContent).toBe("收入按区域统计1，成本按季度统计i，利润按月统计ii。");
    expect(marksIn(root, FOOTNOTE_REFERENCE_CLASS)).toEqual(["1"]);
    expect(marksIn(root, ENDNOTE_REFERENCE_CLASS)).toEqual(["i", "ii"]);
    const footnotes = Array.from(page.children).find((child) => child.tagName === "OL");
    expect(notesOf(footnotes)).toEqual([{ mark: "1", text: "1 区域口径见附表。" }]);
    expect(notesOf(root.querySelector(`.${ENDNOTES_CLASS}`))).toEqual([
      { mark: "i", text: "i 季度按自然季度划分。" },
      { mark: "ii", text: "ii 月份按公历划分。" },
    ]);
    // The marks are the notes' own: no list numbers beside them as well.
    expect((footnotes as HTMLElement).style.listStyleType).toBe("none");
    expect((root.querySelector(`.${ENDNOTES_CLASS}`) as HTMLElement).style.listStyleType).toBe("none");
  });

  it("number footnotes on through the document, each sheet's notes beside their references", () => {
    // The renderer counts footnotes again from 1 on each sheet it draws.
    const root = document.createElement("div");
    root.innerHTML = [1, 1]
      .map(
        (shown, sheet) =>
          `<section class="docx"><article><p>正文${sheet}<span class="${FOOTNOTE_REFERENCE_CLASS}"><sup>${shown}</sup></span></p></article>` +
          `<ol><li><p>注${sheet}</p></li></ol></section>`,
      )
      .join("");
    numberNotes(root, { footnote: "decimal", endnote: "lowerRoman" });
    expect(marksIn(root, FOOTNOTE_REFERENCE_CLASS)).toEqual(["1", "2"]);
    expect(Array.from(root.querySelectorAll("ol"), (list) => notesOf(list)[0]?.text)).toEqual(["1注0", "2注1"]);
  });
});

describe("note number formats", () => {
  const xml = (section: string) =>
    new DOMParser().parseFromString(
      `<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>` +
        `<w:p/><w:sectPr>${section}<w:pgSz w:w="11906"/></w:sectPr></w:body></w:document>`,
      "application/xml",
    );
  const settings = (footnote?: string, endnote?: string) => ({
    settings: { footnoteProps: { nummeringFormat: footnote }, endnoteProps: { nummeringFormat: endnote } },
  });

  it.each([
    ["nothing said: footnotes 1, 2, 3 and endnotes i, ii, iii", {}, { footnote: "decimal", endnote: "lowerRoman" }],
    [
      "the settings' formats",
      { settingsPart: settings("upperRoman", "decimal") },
      { footnote: "upperRoman", endnote: "decimal" },
    ],
    [
      "the section's formats over the settings'",
      {
        settingsPart: settings("upperRoman", "decimal"),
        documentPart: { _xmlDocument: xml('<w:footnotePr><w:numFmt w:val="chicago"/></w:footnotePr>') },
      },
      { footnote: "chicago", endnote: "decimal" },
    ],
    [
      "the settings' where the section names no format",
      {
        settingsPart: settings(undefined, "upperLetter"),
        documentPart: { _xmlDocument: xml('<w:endnotePr><w:numStart w:val="1"/></w:endnotePr>') },
      },
      { footnote: "decimal", endnote: "upperLetter" },
    ],
  ])("follow %s", (_name, source, formats) => expect(noteFormats(source)).toEqual(formats));

  it.each([
    ["decimal", [1, 2, 10, 27], ["1", "2", "10", "27"]],
    ["lowerRoman", [1, 2, 4, 9, 14, 40, 1999], ["i", "ii", "iv", "ix", "xiv", "xl", "mcmxcix"]],
    ["upperRoman", [3, 49], ["III", "XLIX"]],
    ["lowerLetter", [1, 26, 27, 53], ["a", "z", "aa", "aaa"]],
    ["upperLetter", [2, 28], ["B", "BB"]],
    ["chicago", [1, 2, 3, 4, 5, 8], ["*", "†", "‡", "§", "**", "§§"]],
    ["a format of another script", [3], ["3"]],
  ])("write %s", (format, values, written) =>
    expect(values.map((value) => formatNoteNumber(value, format))).toEqual(written),
  );
});
