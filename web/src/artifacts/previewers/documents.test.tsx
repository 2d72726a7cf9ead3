import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PdfPages, type PdfDocumentLike, type PdfPageLike } from "./PdfPages";
import { fitPercent, outputScale, pageColumn, pdfScale, readPageSizes, widestPage } from "./pdf-layout";
import { replaceSymbolBullets } from "./preview-frame";
import { decodeSourceText, findCodeLanguage } from "./source-text";
import { fallBackToSerif, fixSymbolBullets, SERIF_FALLBACK } from "./WordPreview";
import {
  breakBeforeNewSections,
  correctDocument,
  drawTextBoxes,
  FOOTNOTE_REFERENCE_CLASS,
  markFootnoteReferences,
  markPageFields,
  PAGE_COUNT_FIELD_CLASS,
  PAGE_FIELD_CLASS,
  placeFallbackPictures,
} from "./word-document";
import { cssLength, ENDNOTES_CLASS, numberPages, paginateSections, placeEndnotes } from "./word-pages";
import { noteFormats, numberNotes } from "./note-marks";
import { offsetOf, placeAt } from "./zoom-place";

afterEach(cleanup);

describe("source text", () => {
  it("decodes UTF-16 by its byte-order mark and UTF-8 otherwise", () => {
    const le = new Uint8Array([0xff, 0xfe, 0x2d, 0x4e, 0x41, 0x00]); // 中A
    const be = new Uint8Array([0xfe, 0xff, 0x4e, 0x2d, 0x00, 0x41]);
    expect(decodeSourceText(le)).toBe("中A");
    expect(decodeSourceText(be)).toBe("中A");
    expect(decodeSourceText(new TextEncoder().encode("print('你好')"))).toBe("print('你好')");
  });

  it.each([
    ["an executable", new Uint8Array([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x01, 0x00]), "binary file"],
    ["GBK text", new Uint8Array(Array.from({ length: 40 }, (_, i) => (i % 2 ? 0xd0 : 0xd6))), "unsupported encoding"],
  ])("refuses %s", (_name, bytes, message) => expect(() => decodeSourceText(bytes)).toThrow(message));

  it("tolerates a few bad sequences in a long text", () => {
    const text = new Uint8Array([...new TextEncoder().encode("x".repeat(2000)), 0xff, 0xfe, 0xff]);
    expect(decodeSourceText(text)).toMatch(/^x{2000}/);
  });

  it.each([
    ["main.py", "Python"],
    ["Dockerfile", "Dockerfile"],
    ["App.TSX", "TSX"],
    ["notes.txt", null],
    ["Makefile", null],
  ])("%s is highlighted as %s", (name, language) => expect(findCodeLanguage(name)?.name ?? null).toBe(language));
});

describe("symbol-font bullets", () => {
  it("become ordinary characters, and the rule loses its symbol font", () => {
    expect(replaceSymbolBullets("\uF0B7 \uF0A7 \uF0A8 \uF0D8 \uF0FC \uF076 \uF0B2 \uF020")).toBe("• ▪ □ ➢ ✓ ❖ ■ •");
    const style = document.createElement("style");
    style.textContent = `p::before{content:"\uF0A7";font-family:Wingdings} q::before{content:"x";font-family:Serif}`;
    document.head.append(style);
    fixSymbolBullets(document);
    const rules = Array.from(style.sheet?.cssRules ?? []) as CSSStyleRule[];
    expect(rules[0]?.style.getPropertyValue("content")).toContain("▪");
    expect(rules[0]?.style.getPropertyValue("font-family")).toBe("");
    expect(rules[1]?.style.getPropertyValue("font-family")).toBe("Serif");
    style.remove();
  });
});

describe("Word fonts", () => {
  it("that the document calls serif fall back to an installed serif face, others as they were", () => {
    const style = document.createElement("style");
    style.textContent = `.docx p{font-family:'Times New Roman', 宋体} .docx h1{font-family:Arial} .docx q{font-family:Georgia, serif}`;
    document.head.append(style);
    const body = document.createElement("div");
    // SimSun is not in the font table: documents name the usual East Asian faces without one.
    body.innerHTML = `<span style="font-family: 宋体">正文</span><span style="font-family: 黑体">标题</span><span style="font-family: SimSun">注</span>`;
    document.body.append(body);
    const fonts = [
      { name: "Times New Roman", family: "roman" },
      { name: "Georgia", family: "roman" },
      { name: "Arial", family: "swiss" },
      { name: "黑体", family: "modern" },
    ];
    fallBackToSerif(document, fonts);
    const rules = Array.from(style.sheet?.cssRules ?? []) as CSSStyleRule[];
    const spans = Array.from(body.querySelectorAll("span"));
    expect([...rules, ...spans].map((item) => item.style.getPropertyValue("font-family"))).toEqual([
      `"Times New Roman", 宋体, ${SERIF_FALLBACK}`,
      "Arial",
      "Georgia, serif",
      `宋体, ${SERIF_FALLBACK}`,
      "黑体",
      `SimSun, ${SERIF_FALLBACK}`,
    ]);
    style.remove();
    body.remove();
  });
});

describe("PDF geometry", () => {
  it.each([
    [1, 1],
    [1.25, 2],
    [2, 2],
    [4, 3],
    [0, 1],
  ])("device pixel ratio %d draws at %d", (ratio, scale) => expect(outputScale(ratio)).toBe(scale));

  it("fits the first page to the width left after the margins", () => {
    expect(pdfScale("fit", 680, { width: 600, height: 800 })).toBe(1);
    expect(pdfScale("fit", 20, { width: 600, height: 800 })).toBe(0.1);
    expect(pdfScale(150, 680, { width: 600, height: 800 })).toBe(1.5);
    expect(fitPercent(380, 600)).toBe(50);
    expect(fitPercent(80, 600)).toBeNull();
  });

  it("fits a document with a landscape page by its widest page", () => {
    const sizes = [
      { width: 595, height: 842 },
      { width: 842, height: 595 },
      { width: 595, height: 842 },
    ];
    expect(widestPage(sizes)).toEqual({ width: 842, height: 595 });
    expect(pdfScale("fit", 80 + 421, widestPage(sizes))).toBe(0.5);
    expect(widestPage([])).toEqual({ width: 1, height: 240 });
  });

  it.each([
    ["the top of the first page", 40, { index: 0, fraction: 0 }],
    ["half-way into the second page", 40 + 842 + 16 + 297.5, { index: 1, fraction: 0.5 }],
    ["the gap below the first page", 40 + 842 + 8, { index: 0, fraction: 1 }],
    ["the end of the last page", 10_000, { index: 2, fraction: 1 }],
  ])("keeps %s as the place at the top across a zoom", (_name, offset, place) => {
    const sizes = [
      { width: 595, height: 842 },
      { width: 842, height: 595 },
      { width: 595, height: 842 },
    ];
    expect(placeAt(pageColumn(sizes, 1), offset)).toEqual(place);
    // At 150 % the same place is further down, by the pages' growth only.
    const again = offsetOf(pageColumn(sizes, 1.5), place);
    const back = placeAt(pageColumn(sizes, 1.5), again);
    expect(back.index).toBe(place.index);
    expect(back.fraction).toBeCloseTo(place.fraction, 2);
    if (place.index === 1) expect(again).toBe(Math.round(40 + 842 * 1.5 + 16 + 595 * 1.5 * 0.5));
  });
});

describe("Word pictures stored with a fallback drawing", () => {
  it("stand in the text where their paragraph begins, not placed absolutely", () => {
    const shape = (tagName: string) => ({
      type: "vmlElement",
      tagName,
      cssStyleText: "position:absolute;margin-left:0pt;margin-top:0pt;width:226.7pt;height:113.3pt",
    });
    const picture = shape("image");
    const drawing = shape("rect");
    const body = {
      type: "body",
      children: [
        {
          type: "paragraph",
          children: [{ type: "run", children: [{ type: "vmlPicture", children: [picture, drawing] }] }],
        },
      ],
    };
    placeFallbackPictures(body);
    expect(picture.cssStyleText).not.toContain("absolute");
    expect(picture.cssStyleText).toContain("display:block");
    expect(picture.cssStyleText).toContain("height:113.3pt");
    // A drawn shape keeps its own placement.
    expect(drawing.cssStyleText).toContain("position:absolute");
  });
});

describe("Word text boxes", () => {
  it("keep the fill and line of the office suite's fallback shape, in the text's flow", async () => {
    const renderer = await import("docx-preview");
    const bytes = readFileSync(join(__dirname, "../../../../tests/fixtures/office/columns.docx"));
    const parsed = await renderer.parseAsync(bytes, { experimental: true });
    placeFallbackPictures(parsed.documentPart.body);
    drawTextBoxes(parsed.documentPart.body);
    // The renderer sizes drawings once laid out, which this document does not do.
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const root = document.createElement("div");
    root.append(...(await renderer.renderDocument(parsed, { experimental: true })));
    vi.unstubAllGlobals();
    const box = root.querySelector("svg g");
    expect(box?.querySelector("foreignObject")?.textContent).toContain("a text box with a fill and a border");
    // Drawn under the text, in the group's fill and line.
    expect(box?.firstElementChild?.tagName).toBe("rect");
    expect([box?.getAttribute("fill"), box?.getAttribute("stroke")]).toEqual(["#fff2cc", "#3465a4"]);
    // In the text's flow, so that it pushes what follows down instead of covering it.
    expect(box?.closest("svg")?.getAttribute("style")).not.toMatch(/absolute/);
  });
});

describe("Word sections", () => {
  const paragraph = (sectionType?: string) => ({
    type: "paragraph",
    children: [],
    ...(sectionType ? { sectionProps: { type: sectionType } } : {}),
  });
  it("start a new page unless they are continuous", () => {
    // Portrait pages, a landscape section starting on a new page, then a continuous section.
    const body = {
      children: [paragraph(), paragraph("nextPage"), paragraph(), paragraph("nextPage"), paragraph()],
      props: { type: "continuous" },
    };
    breakBeforeNewSections(body);
    const breaks = body.children.map((p) => JSON.stringify(p.children).includes('"break":"page"'));
    expect(breaks).toEqual([false, true, false, false, false]);
  });
});

describe("Word footnotes", () => {
  /** Lays blocks out one below the other by their `data-h` heights; a page is at least its `min-height`. */
  function stackLayout() {
    const height = (element: Element): number => {
      const own = (element as HTMLElement).dataset?.h;
      if (own) return Number(own);
      const content = Array.from(element.children).reduce((sum, child) => sum + height(child), 0);
      return element.tagName === "SECTION"
        ? Math.max(content, cssLength((element as HTMLElement).style.minHeight))
        : content;
    };
    const top = (element: Element): number => {
      let at = element.tagName === "SECTION" || !element.parentElement ? 0 : top(element.parentElement);
      for (let before = element.previousElementSibling; before; before = before.previousElementSibling)
        at += height(before);
      return at;
    };
    return vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return new DOMRect(0, top(this), 600, height(this));
    });
  }
  const cite = (n: number) => `<span class="${FOOTNOTE_REFERENCE_CLASS}"><sup>${n}</sup></span>`;

  it("print at the foot of the page where their reference lands, with their own numbers", () => {
    // Notes 1 and 2 would not fit beside the text above the third block, so the third block
    // and its reference go to the next page with note 2; note 3 follows the fourth block.
    const root = document.createElement("div");
    root.innerHTML = `<section class="docx" style="min-height:1000px"><article>
      <p data-h="400">one</p><p data-h="400">two${cite(1)}</p><p data-h="150">three${cite(2)}</p><p data-h="300">four${cite(3)}</p>
      </article><ol><li data-h="60">note 1</li><li data-h="60">note 2</li><li data-h="60">note 3</li></ol><footer data-h="40">foot</footer></section>`;
    const layout = stackLayout();
    paginateSections(root);
    layout.mockRestore();
    const pages = Array.from(root.querySelectorAll("section.docx"));
    expect(pages.map((page) => page.querySelector("article")?.textContent?.replace(/\s+|\d/g, ""))).toEqual([
      "onetwo",
      "threefour",
    ]);
    const notes = pages.map((page) => Array.from(page.querySelectorAll("li")).map((li) => [li.textContent, li.value]));
    expect(notes).toEqual([
      [["note 1", 1]],
      [
        ["note 2", 2],
        ["note 3", 3],
      ],
    ]);
    expect(pages.map((page) => page.lastElementChild?.tagName)).toEqual(["FOOTER", "FOOTER"]);
  });

  it("pair with the runs that cite a note the file holds", () => {
    const cites = (id: string): { type: string; children: { type: string; id: string }[]; className?: string } => ({
      type: "run",
      children: [{ type: "footnoteReference", id }],
    });
    const [first, missing, plain, inTable] = [cites("1"), cites("9"), { type: "run", children: [] }, cites("2")];
    const cell = { type: "cell", children: [{ type: "paragraph", children: [inTable] }] };
    const body = {
      type: "body",
      children: [
        { type: "paragraph", children: [first, missing, plain] },
        { type: "table", children: [{ type: "row", children: [cell] }] },
      ],
    };
    markFootnoteReferences(body, new Set(["1", "2"]));
    expect([first, missing, plain, inTable].map((run) => (run as { className?: string }).className)).toEqual([
      FOOTNOTE_REFERENCE_CLASS,
      undefined,
      undefined,
      FOOTNOTE_REFERENCE_CLASS,
    ]);
  });
});

describe("Word endnotes and inherited headers", () => {
  it("list each endnote once after the last text, numbered as cited, on pages that all have the header and footer", async () => {
    // Written by a script: two endnotes cited in raised runs, and a landscape section linked to
    // the previous one (no header or footer of its own); the footer reads "第 N 页 共 M 页".
    const renderer = await import("docx-preview");
    const bytes = readFileSync(join(__dirname, "../../../../tests/fixtures/office/notes.docx"));
    const options = {
      inWrapper: true,
      breakPages: true,
      renderHeaders: true,
      renderFooters: true,
      renderEndnotes: true,
    };
    const parsed = await renderer.parseAsync(bytes, { ...options, experimental: true });
    const endnotes = correctDocument(parsed);
    expect(endnotes).toBe(2);
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const root = document.createElement("div");
    root.append(...(await renderer.renderDocument(parsed, { ...options, experimental: true })));
    vi.unstubAllGlobals();
    placeEndnotes(root, endnotes);
    numberNotes(root, noteFormats(parsed));
    paginateSections(root);
    numberPages(root);

    const pages = Array.from(root.querySelectorAll("section.docx"));
    expect(pages).toHaveLength(2);
    expect(pages.map((page) => page.querySelector("header")?.textContent)).toEqual(["季度报告 页眉", "季度报告 页眉"]);
    expect(pages.map((page) => page.querySelector("footer")?.textContent)).toEqual([
      "第 1 页 共 2 页",
      "第 2 页 共 2 页",
    ]);
    // The file leaves endnotes at their default numbering: lower-roman.
    expect(Array.from(pages[0]!.querySelectorAll("article sup"), (sup) => sup.textContent)).toEqual(["i", "ii"]);
    const lists = root.querySelectorAll("ol");
    expect(lists).toHaveLength(1);
    const list = lists[0]!;
    expect(list.classList.contains(ENDNOTES_CLASS)).toBe(true);
    expect(Array.from(list.children, (note) => note.textContent?.trim())).toEqual([
      "i 区域口径见附表。",
      "ii 季度按自然季度划分。",
    ]);
    // After the last text of the last page.
    expect(pages[1]!.contains(list)).toBe(true);
    expect(list.previousElementSibling?.textContent).toBe("横向页的正文，最后一段文字。");
    expect(list.nextElementSibling).toBeNull();
  });
});

describe("Word page numbers", () => {
  // A footer "第 6 页 of 6": the office suite stored the last page's number in both fields.
  type Run = { type: string; fieldRun?: boolean; className?: string; children: Array<Record<string, string>> };
  const field = (instruction: string, ...result: string[]): Run[] => [
    { type: "run", fieldRun: true, children: [{ type: "complexField", charType: "begin" }] },
    { type: "run", fieldRun: true, children: [{ type: "instruction", text: instruction }] },
    { type: "run", fieldRun: true, children: [{ type: "complexField", charType: "separate" }] },
    ...result.map((text) => ({ type: "run", children: [{ type: "text", text }] })),
    { type: "run", fieldRun: true, children: [{ type: "complexField", charType: "end" }] },
  ];
  const text = (value: string): Run => ({ type: "run", children: [{ type: "text", text: value }] });

  it("show each page's own number in its header and footer, other fields as stored", () => {
    const footer = {
      type: "footer",
      children: [
        {
          type: "paragraph",
          children: [text("第 "), ...field(" PAGE ", "6"), text(" 页 of "), ...field(" NUMPAGES ", "6")],
        },
      ],
    };
    const body = { type: "document", children: [{ type: "paragraph", children: field(" PAGE ", "6") }] };
    markPageFields([{ rootElement: footer }, { rootElement: body }]);
    const classes = footer.children[0]!.children.map((run) => run.className ?? "");
    expect(classes.filter((c) => c === PAGE_FIELD_CLASS)).toHaveLength(1);
    expect(classes[4]).toBe(PAGE_FIELD_CLASS);
    expect(classes.filter((c) => c === PAGE_COUNT_FIELD_CLASS)).toHaveLength(1);
    expect(JSON.stringify(body)).not.toContain(PAGE_FIELD_CLASS);

    // Three pages as drawn, each with a copy of the footer; a result of two runs shows one number.
    const root = document.createElement("div");
    root.innerHTML = [1, 2, 3]
      .map(
        () =>
          `<section class="docx"><article><p>…</p></article><footer><p>第 <span class="${PAGE_FIELD_CLASS}">6</span>` +
          `<span class="${PAGE_FIELD_CLASS}">0</span> 页 of <span>6</span></p></footer></section>`,
      )
      .join("");
    numberPages(root);
    expect(Array.from(root.querySelectorAll("footer"), (f) => f.textContent)).toEqual([
      "第 1 页 of 6",
      "第 2 页 of 6",
      "第 3 页 of 6",
    ]);
  });
});

/** IntersectionObservers the test moves pages in and out of by hand. */
class Observers {
  static all: Array<{ margin: string; callback: IntersectionObserverCallback; targets: Element[] }> = [];
  static set(target: Element, margin: string, isIntersecting: boolean) {
    for (const o of Observers.all)
      if (o.margin === margin && o.targets.includes(target))
        o.callback([{ target, isIntersecting } as IntersectionObserverEntry], o as unknown as IntersectionObserver);
  }
}
class FakeObserver {
  targets: Element[] = [];
  margin: string;
  constructor(
    public callback: IntersectionObserverCallback,
    options: IntersectionObserverInit,
  ) {
    this.margin = options.rootMargin ?? "";
    Observers.all.push(this as never);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  disconnect() {
    this.targets = [];
  }
}

function fakeDocument() {
  const rendered: number[] = [];
  const cancelled: number[] = [];
  const document: PdfDocumentLike = {
    async getPage(number) {
      const page: PdfPageLike = {
        getViewport: ({ scale }) => ({ width: 600 * scale, height: 800 * scale }),
        render: () => {
          rendered.push(number);
          return { promise: Promise.resolve(), cancel: () => cancelled.push(number) };
        },
        cleanup() {},
      };
      return page;
    },
  };
  return { document, rendered, cancelled };
}

describe("PDF pages", () => {
  it("are laid out at full length, drawn near the view and let go far from it or when hidden", async () => {
    Observers.all = [];
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    const { document: pdf, rendered } = fakeDocument();
    const [visible, setVisible] = createSignal(true);
    const root = document.createElement("div");
    const sizes = Array.from({ length: 300 }, () => ({ width: 600, height: 800 }));
    render(() => <PdfPages document={pdf} sizes={sizes} scale={0.5} outputScale={2} visible={visible()} root={root} />);
    const pages = screen.getAllByRole("img");
    expect(pages).toHaveLength(300);
    expect(pages[299]?.getAttribute("aria-label")).toBe("PDF 第 300 页");
    expect((pages[0] as HTMLElement).style.height).toBe("400px");
    expect(rendered).toEqual([]);

    const first = pages[0] as HTMLElement;
    Observers.set(first, "600px 0px", true);
    await waitFor(() => expect(first.querySelector("canvas")).not.toBeNull());
    const canvas = first.querySelector("canvas") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([600, 800]); // scale 0.5 at twice the pixels
    expect(rendered).toEqual([1]);

    Observers.set(first, "2400px 0px", false);
    await waitFor(() => expect(first.querySelector("canvas")).toBeNull());
    expect([canvas.width, canvas.height]).toEqual([0, 0]);

    Observers.set(first, "600px 0px", true);
    await waitFor(() => expect(first.querySelector("canvas")).not.toBeNull());
    setVisible(false);
    await waitFor(() => expect(first.querySelector("canvas")).toBeNull());
    expect(document.querySelectorAll("canvas")).toHaveLength(0);
  }, 30_000);

  it("stand whole and turned as the file asks, portrait and landscape boxes turned by 90° and 270°", async () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    // The renderer itself, with its worker in the test's own thread.
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import("pdfjs-dist/legacy/build/pdf.worker.mjs");
    const data = new Uint8Array(readFileSync(join(__dirname, "../../../../tests/fixtures/office/turned.pdf")));
    const opened = await pdfjs.getDocument({ data, isEvalSupported: false }).promise;
    try {
      const sizes = await readPageSizes(opened);
      // Boxes: portrait, landscape turned 90° and 270°, portrait turned 90° and 270°, portrait 180°.
      const A4 = [595, 842];
      const shown = sizes.map(({ width, height }) => [Math.round(width), Math.round(height)]);
      expect(shown).toEqual([A4, A4, A4, [842, 595], [842, 595], A4]);
      // Each page's frame and canvas have the shape of the page as shown, the canvas drawn with
      // the page's own turn.
      const viewports: { rotation: number; width: number; height: number }[] = [];
      const pdf: PdfDocumentLike = {
        async getPage(number) {
          const page = await opened.getPage(number);
          return {
            getViewport: (options) => page.getViewport(options),
            render: ({ viewport }) => {
              viewports[number - 1] = viewport as (typeof viewports)[number];
              return { promise: Promise.resolve(), cancel() {} };
            },
            cleanup: () => page.cleanup(),
          };
        },
      };
      render(() => <PdfPages document={pdf} sizes={sizes} scale={0.25} outputScale={2} visible root={document.body} />);
      const frames = screen.getAllByRole("img") as HTMLElement[];
      await waitFor(() => expect(frames.every((frame) => frame.querySelector("canvas"))).toBe(true));
      frames.forEach((frame, index) => {
        const size = sizes[index] as { width: number; height: number };
        const canvas = frame.querySelector("canvas") as HTMLCanvasElement;
        expect(Number.parseFloat(frame.style.width)).toBeCloseTo(size.width / 4, 2);
        expect(Number.parseFloat(frame.style.height)).toBeCloseTo(size.height / 4, 2);
        // A quarter of the size at twice the pixels.
        expect([canvas.width, canvas.height]).toEqual([Math.ceil(size.width / 2), Math.ceil(size.height / 2)]);
        expect(viewports[index]?.rotation).toBe([0, 90, 270, 90, 270, 180][index]);
      });
    } finally {
      await opened.destroy();
    }
  }, 30_000);

  it("shows a page that cannot be drawn on its own", async () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    const pdf: PdfDocumentLike = {
      async getPage(number) {
        if (number === 2) throw new Error("bad page");
        return fakeDocument().document.getPage(number);
      },
    };
    const sizes = [
      { width: 600, height: 800 },
      { width: 600, height: 800 },
    ];
    render(() => <PdfPages document={pdf} sizes={sizes} scale={1} outputScale={1} visible root={document.body} />);
    expect(await screen.findByText("该页面无法渲染")).toBeTruthy();
    expect(screen.getAllByText("该页面无法渲染")).toHaveLength(1);
  });
});
