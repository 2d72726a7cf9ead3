// Corrections to a parsed Word document before it is drawn, where the renderer would draw it
// otherwise than the office suites do.

/** A parsed document's body element, as far as page breaks are concerned. */
interface ParsedElement {
  type: string;
  children?: ParsedElement[];
  sectionProps?: SectionProps;
  /** Of a run: raised or lowered text. */
  verticalAlign?: string;
  break?: string;
  /** Of a drawing's shapes: the shape's own style, and its picture. */
  tagName?: string;
  cssStyleText?: string;
  attrs?: Record<string, string>;
}

/** A reference to a header or footer part, of one kind: "default", "first" or "even". */
interface PartReference {
  id: string;
  type: string;
}

interface SectionProps {
  type?: string;
  headerRefs?: PartReference[];
  footerRefs?: PartReference[];
}

/**
 * A section without a header or footer of some kind shows the previous section's ("linked to
 * previous", as a section added by a script is unless given its own): each kind is inherited on
 * its own, as the office suites do.
 */
export function inheritHeadersAndFooters(body: { children?: ParsedElement[]; props?: SectionProps }) {
  const sections = (body.children ?? []).flatMap((element) =>
    element.type === "paragraph" && element.sectionProps ? [element.sectionProps] : [],
  );
  if (body.props) sections.push(body.props);
  const inherit = (previous: PartReference[] | undefined, own: PartReference[] | undefined) => {
    const kept = [...(own ?? [])];
    for (const reference of previous ?? [])
      if (!kept.some((mine) => mine.type === reference.type)) kept.push(reference);
    return kept.length ? kept : undefined;
  };
  sections.forEach((section, index) => {
    const previous = sections[index - 1];
    if (!previous) return;
    section.headerRefs = inherit(previous.headerRefs, section.headerRefs);
    section.footerRefs = inherit(previous.footerRefs, section.footerRefs);
  });
}

/**
 * A note reference in a raised run: the renderer draws such a run's content twice (once discarded),
 * which counts each reference twice, numbering the references 2, 4… and listing each note twice.
 * The reference is drawn raised on its own, so the run need not be.
 */
export function unraiseNoteReferences(element: ParsedElement) {
  for (const child of element.children ?? []) {
    if (
      child.type === "run" &&
      child.verticalAlign &&
      child.children?.some((part) => part.type === "footnoteReference" || part.type === "endnoteReference")
    )
      delete child.verticalAlign;
    else unraiseNoteReferences(child);
  }
}

/**
 * A section that starts on a new page (any but a continuous one) ends the page before it. The
 * renderer keeps such a section on the page of the one before when the page size changes, which
 * would draw a landscape section on the portrait page ahead of it: a page break at the end of the
 * section before says where the new page begins.
 */
export function breakBeforeNewSections(body: { children?: ParsedElement[]; props?: SectionProps }) {
  const elements = body.children ?? [];
  const ends = elements.filter((element) => element.type === "paragraph" && element.sectionProps);
  ends.forEach((end, index) => {
    const next = index + 1 < ends.length ? ends[index + 1]?.sectionProps : body.props;
    if (!next || next.type === "continuous") return;
    end.children = [...(end.children ?? []), { type: "run", children: [{ type: "break", break: "page" }] }];
  });
}

/** Calls `visit` with each shape of the fallback drawings inside `element`. */
function eachFallbackShape(element: ParsedElement, visit: (shape: ParsedElement) => void) {
  for (const child of element.children ?? []) {
    if (child.type === "vmlPicture") (child.children ?? []).forEach(visit);
    else eachFallbackShape(child, visit);
  }
}

/**
 * A picture or text box stored with a fallback drawing is drawn from the fallback, whose shape is
 * placed absolutely, relative to nothing the preview lays out: over the text around it (notes at
 * the page's foot too) and cut at the page's edge. Placed on its own line where its paragraph
 * begins (as one with text above and below it is), it stands where the office suite shows it.
 */
export function placeFallbackPictures(element: ParsedElement) {
  eachFallbackShape(element, (shape) => {
    // A shape filled with a picture becomes the picture itself.
    const picture = shape.tagName === "image" || shape.children?.some((part) => part.tagName === "image");
    const textBox = shape.children?.some((part) => part.tagName === "foreignObject");
    if ((picture || textBox) && shape.cssStyleText && /position\s*:\s*absolute/i.test(shape.cssStyleText))
      shape.cssStyleText = `${shape.cssStyleText.replace(/position\s*:\s*absolute\s*;?/gi, "")};display:block`;
  });
}

/**
 * The fallback of a text box is a shape of a preset type holding the box's text, which the
 * renderer draws as a group of that text alone, without the box's fill and line. A rectangle
 * under the text draws them: it takes the fill and line the group carries.
 */
export function drawTextBoxes(element: ParsedElement) {
  eachFallbackShape(element, (shape) => {
    if (shape.tagName !== "g" || !shape.children?.some((part) => part.tagName === "foreignObject")) return;
    const box: ParsedElement = {
      type: "vmlElement",
      tagName: "rect",
      attrs: { width: "100%", height: "100%" },
      children: [],
    };
    shape.children = [box, ...shape.children];
  });
}

/** The class of a header's or footer's page-number field result, numbered once pages are cut. */
export const PAGE_FIELD_CLASS = "velquor-page-field";
/** The class of a header's or footer's page-count field result, counted once pages are cut. */
export const PAGE_COUNT_FIELD_CLASS = "velquor-page-count-field";

interface ParsedRun extends ParsedElement {
  className?: string;
  fieldRun?: boolean;
  charType?: string;
  text?: string;
}

/**
 * Marks the results of the page-number and page-count fields of headers and footers. The file
 * keeps one stored result per field, the number of whatever page the office suite laid out last
 * and the count of its pages, and the renderer draws those on every page; marked, each page's
 * copy gets its own number and the count of the pages the preview shows.
 */
export function markPageFields(parts: ReadonlyArray<{ rootElement?: { type: string; children?: readonly object[] } }>) {
  const visit = (element: ParsedElement) => {
    let instruction: string | null = null;
    let inResult = false;
    for (const child of (element.children ?? []) as ParsedRun[]) {
      if (child.type !== "run") {
        visit(child);
        continue;
      }
      for (const part of (child.children ?? []) as ParsedRun[]) {
        if (part.type === "complexField" && part.charType === "begin") {
          instruction = "";
          inResult = false;
        } else if (part.type === "instruction" && instruction !== null) instruction += part.text ?? "";
        else if (part.type === "complexField" && part.charType === "separate") inResult = instruction !== null;
        else if (part.type === "complexField" && part.charType === "end") {
          instruction = null;
          inResult = false;
        }
      }
      const field = /^\s*(PAGE|NUMPAGES)(\s|$)/.exec(instruction ?? "")?.[1];
      if (!child.fieldRun && inResult && field) {
        const mark = field === "PAGE" ? PAGE_FIELD_CLASS : PAGE_COUNT_FIELD_CLASS;
        child.className = child.className ? `${child.className} ${mark}` : mark;
      }
    }
  };
  for (const part of parts) {
    const root = part.rootElement;
    if (root && (root.type === "header" || root.type === "footer")) visit(root as ParsedElement);
  }
}

/** The class of a run that holds a footnote reference, so that its note follows it to its page. */
export const FOOTNOTE_REFERENCE_CLASS = "velquor-footnote-ref";

/** The class of a run that holds an endnote reference. */
export const ENDNOTE_REFERENCE_CLASS = "velquor-endnote-ref";

/**
 * Marks the runs that hold a reference (of `kind`, "footnoteReference" or "endnoteReference") to
 * one of the document's notes `noteIds` with `className`. The renderer lists a sheet's notes at
 * its foot in the order of their references, leaving out references to notes the file lacks;
 * marked alike, the two lists pair up.
 */
export function markNoteReferences(
  element: ParsedElement,
  kind: string,
  noteIds: ReadonlySet<string>,
  className: string,
) {
  for (const child of (element.children ?? []) as ParsedRun[]) {
    if (child.type !== "run") {
      markNoteReferences(child, kind, noteIds, className);
      continue;
    }
    const cites = (child.children ?? []).some(
      (part) => part.type === kind && noteIds.has(String((part as { id?: unknown }).id)),
    );
    if (cites) child.className = child.className ? `${child.className} ${className}` : className;
  }
}

/** Marks the runs that hold a reference to one of the document's footnotes `noteIds`. */
export function markFootnoteReferences(element: ParsedElement, noteIds: ReadonlySet<string>) {
  markNoteReferences(element, "footnoteReference", noteIds, FOOTNOTE_REFERENCE_CLASS);
}

/** How many references to notes of `noteIds` the element holds (of "footnoteReference" or "endnoteReference"). */
export function countNoteReferences(element: ParsedElement, kind: string, noteIds: ReadonlySet<string>): number {
  let count = 0;
  for (const child of element.children ?? []) {
    if (child.type === kind && noteIds.has(String((child as { id?: unknown }).id))) count += 1;
    else count += countNoteReferences(child, kind, noteIds);
  }
  return count;
}

/** The parts of a parsed document that the corrections read or change. */
export interface ParsedWordDocument {
  documentPart: { body: { children?: ParsedElement[]; props?: SectionProps } };
  parts: ReadonlyArray<{ rootElement?: { type: string; children?: readonly object[] } }>;
  footnotesPart?: { notes?: ReadonlyArray<{ id: unknown }> } | null;
  endnotesPart?: { notes?: ReadonlyArray<{ id: unknown }> } | null;
}

/** Applies every correction to a parsed document; answers the number of endnote references. */
export function correctDocument(parsed: ParsedWordDocument): number {
  const body = parsed.documentPart.body as ParsedElement & { props?: SectionProps };
  inheritHeadersAndFooters(body);
  breakBeforeNewSections(body);
  unraiseNoteReferences(body);
  placeFallbackPictures(body);
  drawTextBoxes(body);
  const ids = (part: ParsedWordDocument["footnotesPart"]) =>
    new Set((part?.notes ?? []).map((note) => String(note.id)));
  markFootnoteReferences(body, ids(parsed.footnotesPart));
  markNoteReferences(body, "endnoteReference", ids(parsed.endnotesPart), ENDNOTE_REFERENCE_CLASS);
  markPageFields(parsed.parts);
  return countNoteReferences(body, "endnoteReference", ids(parsed.endnotesPart));
}
