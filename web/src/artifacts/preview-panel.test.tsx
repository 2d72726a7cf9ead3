import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { utils, write } from "@e965/xlsx";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { anchorTarget, prepareHtml } from "./html-preview";
import { PreviewPanel } from "./PreviewPanel";
import { choosePreviewer, sizeInMb } from "./previewer-choice";
import { FRAME_POLL_MS } from "./previewers/scroll-keeper";
import { zipClaiming } from "./previewers/zip-fixture";
import { files, opener } from "../shell/native";
import { artifactPreviews } from "./previews";
import { reportNoAnimations } from "../kit/jsdom-animations";

const disk = vi.hoisted(() => ({
  entries: new Map<string, { isFile: boolean; size: number; text?: string; bytes?: Uint8Array }>(),
  reads: [] as string[],
  track: vi.fn(),
}));
vi.mock("../analytics/analytics", () => ({ track: disk.track }));
vi.mock("../shell/bridge", () => ({ isDesktopShell: () => true, invoke: vi.fn(async () => []), listen: vi.fn() }));
vi.mock("../shell/native", () => ({
  appWindow: { isFocused: async () => true, onFocusChanged: async () => () => {} },
  assetUrl: (p: string) => p,
  files: {
    stat: vi.fn(async (path: string) => {
      const entry = disk.entries.get(path);
      if (!entry) throw new Error("No such file or directory");
      return { isFile: entry.isFile, size: entry.size, mtime: 1 };
    }),
    readTextFile: vi.fn(async (path: string) => {
      disk.reads.push(path);
      return disk.entries.get(path)?.text ?? "";
    }),
    readFile: vi.fn(async (path: string) => {
      disk.reads.push(path);
      const entry = disk.entries.get(path);
      return entry?.bytes ?? new TextEncoder().encode(entry?.text ?? "");
    }),
    watch: vi.fn(async () => async () => {}),
  },
  opener: { openPath: vi.fn(), revealItemInDir: vi.fn(), openUrl: vi.fn(async () => {}) },
}));

beforeEach(() => {
  disk.entries = new Map();
  disk.reads = [];
  disk.track.mockClear();
});
afterEach(cleanup);

describe("choosing a previewer", () => {
  it.each([
    ["/w/report.CSV", "csv"],
    ["/w/data.tsv", "csv"],
    ["/w/book.xls", "spreadsheet"],
    ["/w/book.XLSX", "spreadsheet"],
    ["/w/deck.pptx", "presentation"],
    ["/w/letter.docx", "word"],
    ["/w/paper.pdf", "pdf"],
    ["/w/notes.TXT", "source"],
    ["/w/Makefile", "source"],
    ["/w/.gitignore", "source"],
    ["/w/main.py", "source"],
    // Names and extensions the code viewer's language list knows, and none it does not.
    ["/w/Dockerfile", "source"],
    ["/w/CMakeLists.txt", "source"],
    ["/w/Gemfile", "source"],
    ["/w/nginx-site.conf", "source"],
    ["/w/query.cql", "source"],
    ["/w/analysis.R", "source"],
    ["/w/view.hbs", "source"],
    ["/w/dockerfile.bak", "unsupported"],
    ["/w/build.log", "unsupported"],
    ["/w/Readme", "unsupported"],
    ["/w/page.HTML", "html"],
    ["/w/readme.md", "markdown"],
    ["/w/photo.png", "unsupported"],
    ["/w/logo.svg", "unsupported"],
    ["/w/icon.SVG", "unsupported"],
    ["/w/layout.xml", "source"],
    ["/w/data.zip", "unsupported"],
    ["/w/slides.ppt", "unsupported"],
    ["/w/old.doc", "unsupported"],
  ])("%s → %s", (path, kind) => expect(choosePreviewer(path).kind).toBe(kind));

  it.each([
    [150 * 1024 * 1024, "150"],
    [104_857_601, "100.1"],
    [1, "0.1"],
  ])("%i bytes read as %s MB", (bytes, text) => expect(sizeInMb(bytes)).toBe(text));
});

describe("preparing HTML for its frame", () => {
  it("keeps anchors in the frame, web links for the browser and disables every other address", () => {
    const prepared = new DOMParser().parseFromString(
      prepareHtml(
        `<a id="a1" href="#top" target="_blank">t</a><a id="a2" href="https://x.test/">w</a>` +
          `<a id="a3" href="javascript:alert(1)">j</a><a id="a4" href="file:///etc/passwd">f</a><a id="a5" href="other.html">o</a>`,
      ),
      "text/html",
    );
    const link = (id: string) => prepared.getElementById(id) as HTMLAnchorElement;
    expect(link("a1").getAttribute("href")).toBe("about:srcdoc#top");
    expect(link("a1").hasAttribute("target")).toBe(false);
    expect(link("a2").getAttribute("href")).toBe("https://x.test/");
    for (const id of ["a3", "a4", "a5"]) {
      expect(link(id).hasAttribute("href")).toBe(false);
      expect(link(id).getAttribute("data-disabled-href")).not.toBeNull();
    }
  });

  it("answers the text itself when nothing changes", () => {
    const text = "<p>plain <a href='https://x.test'>x</a></p>";
    expect(prepareHtml(text)).toBe(text);
  });

  it.each([
    ["#sec%201", "sec 1"],
    ["about:srcdoc#x", "x"],
    ["#", ""],
    ["#%E0%A4%A", "%E0%A4%A"],
    ["https://x.test/#a", null],
  ])("the anchor of %s is %s", (href, target) => expect(anchorTarget(href)).toBe(target));
});

const panel = (path: string, active = true) =>
  render(() => <PreviewPanel owner="s" path={path} refreshVersion={1} openSource="artifact_preview" active={active} />);

describe("the preview panel", () => {
  it("shows a hostile HTML file in a frame that runs no script", async () => {
    disk.entries.set("/w/evil.html", {
      isFile: true,
      size: 80,
      text: `<script>parent.x=1</script><img src=x onerror="parent.x=2"><a href="javascript:parent.x=3">go</a>`,
    });
    panel("/w/evil.html");
    const frame = (await screen.findByTitle("HTML 预览：evil.html")) as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    const shown = new DOMParser().parseFromString(frame.getAttribute("srcdoc") ?? "", "text/html");
    expect(shown.querySelector("a")?.hasAttribute("href")).toBe(false);
  });

  it("keeps the reader's place in an HTML file read again, also after a change while hidden", async () => {
    const page = (version: number) =>
      `<h1 id="v${version}">版本 ${version}</h1><a href="https://x.test/a">web</a>${"<p>段落</p>".repeat(80)}`;
    disk.entries.set("/w/page.html", { isFile: true, size: 100, text: page(1) });
    const [version, setVersion] = createSignal(1);
    const [active, setActive] = createSignal(true);
    render(() => (
      <PreviewPanel owner="s" path="/w/page.html" refreshVersion={version()} openSource="chat" active={active()} />
    ));
    const frame = (await screen.findByTitle("HTML 预览：page.html")) as HTMLIFrameElement;
    const shown = () => frame.getAttribute("srcdoc") ?? "";
    const content = frame.contentDocument as Document;
    // The frame draws a new document for each new srcdoc; it starts at the top.
    const load = async () => {
      content.documentElement.scrollTop = 0;
      frame.dispatchEvent(new Event("load"));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    };
    await load();
    content.documentElement.scrollTop = 700;
    await new Promise((resolve) => setTimeout(resolve, FRAME_POLL_MS * 2));

    disk.entries.set("/w/page.html", { isFile: true, size: 100, text: page(2) });
    setVersion(2);
    await waitFor(() => expect(shown()).toContain("版本 2"));
    await load();
    expect(content.documentElement.scrollTop).toBe(700);

    // A hidden tab keeps its frame; the new text is shown, in place, once the tab is active.
    setActive(false);
    disk.entries.set("/w/page.html", { isFile: true, size: 100, text: page(3) });
    setVersion(3);
    await waitFor(() => expect(disk.reads).toHaveLength(3));
    expect(shown()).toContain("版本 2");
    setActive(true);
    await waitFor(() => expect(shown()).toContain("版本 3"));
    await load();
    expect(content.documentElement.scrollTop).toBe(700);
    // Three documents of one file are one preview of it.
    expect(disk.track.mock.calls.filter(([name]) => name === "html_artifact_previewed")).toHaveLength(1);

    // The loaded document's links are taken over: a web link goes to the browser.
    content.body.innerHTML = new DOMParser().parseFromString(shown(), "text/html").body.innerHTML;
    (content.querySelector("a") as HTMLAnchorElement).click();
    expect(opener.openUrl).toHaveBeenCalledWith("https://x.test/a");
  });

  it.each([
    ["a pipe announced as output", { isFile: false, size: 0 }, "无法读取该文件"],
    ["a missing file", undefined, "无法读取该文件"],
    ["a file over its ceiling", { isFile: true, size: 150 * 1024 * 1024 }, "文件过大，已暂停预览"],
  ])("%s is never read and shows its notice", async (_name, entry, title) => {
    if (entry) disk.entries.set("/w/big.csv", entry);
    panel("/w/big.csv");
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getByRole("button", { name: "用外部应用打开" })).toBeTruthy();
    expect(disk.reads).toEqual([]);
  });

  it.each([
    ["/w/big.csv", 150, 100],
    ["/w/big.xlsx", 101, 100],
    ["/w/trace.py", 30, 20],
    ["/w/page.html", 21, 20],
    ["/w/notes.md", 25, 20],
    ["/w/deck.pptx", 120, 100],
    ["/w/scan.pdf", 250, 200],
  ])("names the size of %s (%i MB) and the ceiling of its previewer (%i MB)", async (path, mb, limit) => {
    disk.entries.set(path, { isFile: true, size: mb * 1024 * 1024 });
    panel(path);
    expect(await screen.findByText(`文件大小为 ${mb} MB，超过 ${limit} MB。`, { exact: false })).toBeTruthy();
    expect(disk.reads).toEqual([]);
  });

  it("previews Markdown and source text, and says a picture is not supported", async () => {
    disk.entries.set("/w/readme.md", { isFile: true, size: 10, text: "# 标题" });
    disk.entries.set("/w/main.py", { isFile: true, size: 10, text: "print('hi')" });
    panel("/w/readme.md");
    expect(await screen.findByRole("heading", { name: "标题" })).toBeTruthy();
    cleanup();
    panel("/w/main.py");
    expect((await screen.findByLabelText("源代码预览：main.py")).textContent).toContain("print('hi')");
    cleanup();
    panel("/w/photo.png");
    await waitFor(() => expect(screen.getByText("该文件格式暂不支持内置预览")).toBeTruthy());
  });

  it.each([
    ["Markdown", "/w/slow.md", files.readTextFile],
    ["a table", "/w/slow.csv", files.readFile],
  ])("shows a spinner beside 加载中... while %s is read", async (_kind, path, read) => {
    disk.entries.set(path, { isFile: true, size: 10, text: "a,b\n1,2\n" });
    vi.mocked(read).mockImplementationOnce(() => new Promise<never>(() => {}));
    panel(path);
    const status = await screen.findByRole("status");
    await waitFor(() => expect(status.textContent).toBe("加载中..."));
    expect(status.getAttribute("aria-live")).toBe("polite");
    // The spinner is the drawing before the text, hidden from screen readers.
    expect(status.firstElementChild?.tagName.toLowerCase()).toBe("svg");
    expect(status.firstElementChild?.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("the zoom of an HTML file", () => {
  // (The Markdown view zooms with CSS `zoom`, which the test document does not keep.)
  it.each([
    ["25%", "scale(0.25)", "400%"],
    ["50%", "scale(0.5)", "200%"],
    ["75%", "scale(0.75)", "133.333333%"],
    ["150%", "scale(1.5)", "66.666667%"],
    ["适应宽度", "", ""],
  ])("at %s scales the frame from its corner and sizes it to fill the panel", async (choice, transform, size) => {
    disk.entries.set("/w/page.html", { isFile: true, size: 20, text: "<p>hello</p>" });
    panel("/w/page.html");
    const frame = (await screen.findByTitle("HTML 预览：page.html")) as HTMLIFrameElement;
    expect(frame.style.transform).toBe("");
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "缩放" }));
    await user.click(await screen.findByRole("menuitemradio", { name: choice }));
    await waitFor(() => expect(frame.style.transform).toBe(transform));
    expect([frame.style.width, frame.style.height]).toEqual([size, size]);
    expect(frame.style.transformOrigin).toBe(transform ? "0 0" : "");
  });
});

describe("the zoom menu", () => {
  // A closed menu leaves the document once its (absent) closing animation is over.
  beforeEach(reportNoAnimations);
  afterEach(() => vi.mocked(window.getComputedStyle).mockRestore());

  it("opens on, and marks, the zoom in force, from the pointer and from the keyboard", async () => {
    disk.entries.set("/w/page.html", { isFile: true, size: 20, text: "<p>hello</p>" });
    panel("/w/page.html");
    await screen.findByTitle("HTML 预览：page.html");
    const user = userEvent.setup();
    const trigger = await screen.findByRole("button", { name: "缩放" });
    const inForce = async (name: string) => {
      const marked = screen
        .getAllByRole("menuitemradio")
        .filter((item) => item.getAttribute("aria-checked") === "true");
      expect(marked.map((item) => item.textContent)).toEqual([name]);
      await waitFor(() => expect(document.activeElement).toBe(marked[0]));
    };
    await user.click(trigger);
    await inForce("100%");
    await user.click(screen.getByRole("menuitemradio", { name: "50%" }));
    await waitFor(() => expect(document.activeElement).toBe(trigger));
    await user.keyboard("{Enter}");
    await inForce("50%");
    await user.keyboard("{End}{Enter}");
    await waitFor(() => expect(trigger.textContent).toBe("100%"));
    await user.click(trigger);
    await inForce("适应宽度");
  });
});

describe("table previews in the panel", () => {
  const book = (sheets: Record<string, unknown[][]>) => {
    const workbook = utils.book_new();
    for (const [name, rows] of Object.entries(sheets))
      utils.book_append_sheet(workbook, utils.aoa_to_sheet(rows), name);
    return new Uint8Array(write(workbook, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
  };
  const file = (path: string, content: string | Uint8Array) =>
    disk.entries.set(path, {
      isFile: true,
      size: typeof content === "string" ? content.length : content.length,
      ...(typeof content === "string" ? { text: content } : { bytes: content }),
    });

  it("shows a CSV with its first row as header and numbered body rows", async () => {
    file("/w/report.csv", "名称,数量\n苹果,3\n梨,5\n");
    panel("/w/report.csv");
    expect(await screen.findByRole("columnheader", { name: "名称" })).toBeTruthy();
    expect(screen.getByRole("gridcell", { name: "苹果" })).toBeTruthy();
    expect(screen.getAllByRole("rowheader").map((cell) => cell.textContent)).toEqual(["1", "2"]);
  });

  it("says an empty CSV has nothing to show", async () => {
    file("/w/empty.csv", "");
    panel("/w/empty.csv");
    expect(await screen.findByText("该文件没有可展示的内容")).toBeTruthy();
  });

  it("shows a workbook's sheets as tabs and switches between them", async () => {
    file("/w/book.xlsx", book({ 销售: [["a1"]], 库存: [["b1"]], 汇总: [["c1"]] }));
    panel("/w/book.xlsx");
    expect(await screen.findByRole("gridcell", { name: "a1" })).toBeTruthy();
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["销售", "库存", "汇总"]);
    tabs[1]?.click();
    expect(await screen.findByRole("gridcell", { name: "b1" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "库存" }).getAttribute("aria-selected")).toBe("true");
  });

  it("fits a wide CSV to the panel's width under 适应宽度 and says at what percentage", async () => {
    const wide = "x".repeat(60);
    file("/w/wide.csv", `a,b,c,d\n${[wide, wide, wide, wide].join(",")}\n`);
    panel("/w/wide.csv");
    const header = await screen.findByRole("columnheader", { name: "a" });
    expect(header.style.width).toBe("360px");
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "缩放" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "适应宽度" }));
    // The test document's grid is 800 px wide: 56 + 4 × 360 px at 100 % become 53 %.
    await waitFor(() => expect(screen.getByRole("button", { name: "缩放" }).textContent).toBe("53%"));
    const widths = screen.getAllByRole("columnheader").map((cell) => Number.parseFloat(cell.style.width));
    expect(widths.reduce((sum, width) => sum + width, 0)).toBeLessThanOrEqual(800);
    expect(widths.reduce((sum, width) => sum + width, 0)).toBeGreaterThan(780);
  });

  // A workbook of three long sheets is parsed and drawn again at each step: slow on a busy machine.
  it("keeps each sheet's scroll position through switches and a reload", async () => {
    const rows = (name: string) => Array.from({ length: 300 }, (_, i) => [`${name}${i + 1}`]);
    file("/w/long.xlsx", book({ 销售: rows("a"), 库存: rows("b"), 汇总: rows("c") }));
    const [version, setVersion] = createSignal(1);
    render(() => <PreviewPanel owner="s" path="/w/long.xlsx" refreshVersion={version()} openSource="chat" active />);
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await screen.findByRole("gridcell", { name: "a1" });
    await frame();
    const grid = screen.getByRole("grid");
    const scrollTo = (top: number) => {
      grid.scrollTop = top;
      grid.dispatchEvent(new Event("scroll"));
    };
    const show = async (sheet: string, firstCell: string) => {
      const tab = screen.getByRole("tab", { name: sheet });
      await waitFor(() => expect((tab as HTMLButtonElement).disabled).toBe(false));
      tab.click();
      await screen.findByRole("gridcell", { name: firstCell });
      await frame();
    };
    // Each step: where the reader goes, then the position shown there.
    const steps: Array<[string, () => Promise<unknown> | void, number]> = [
      ["scrolls the first sheet", () => scrollTo(640), 640],
      ["opens the second sheet at its top", () => show("库存", "b1"), 0],
      ["scrolls the second sheet", () => scrollTo(160), 160],
      ["returns to the first sheet", () => show("销售", "a1"), 640],
      ["opens the third sheet at its top", () => show("汇总", "c1"), 0],
      ["returns to the second sheet", () => show("库存", "b1"), 160],
    ];
    for (const [name, act, top] of steps) {
      await act();
      expect(grid.scrollTop, name).toBe(top);
    }
    // The file read again shows the same sheet at the same place.
    setVersion(2);
    await waitFor(() => expect(disk.reads).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole("tab", { name: "库存" }).getAttribute("aria-selected")).toBe("true"));
    await frame();
    await frame();
    expect(grid.scrollTop).toBe(160);
  }, 30_000);

  it("offers the refresh bar beside the notice of a file that fails again on a reload; a reload that works clears it", async () => {
    // A binary file under a source name, which the code viewer refuses with its notice.
    file("/w/tool.py", new Uint8Array([0x7f, 0x45, 0x4c, 0x46, 0, 1, 2]));
    artifactPreviews.watch.watchPreviewFile("s", "/w/tool.py");
    panel("/w/tool.py");
    expect(await screen.findByText("无法预览该源代码文件")).toBeTruthy();
    artifactPreviews.watch.requestReload("s", "/w/tool.py");
    await waitFor(() => expect(artifactPreviews.watch.previewWatchEntry("s", "/w/tool.py")?.failed).toBe(true));
    expect(screen.getByText("无法预览该源代码文件")).toBeTruthy();
    const bar = await screen.findByRole("button", { name: "刷新以查看最新内容" });

    // Fixed on disk: the person presses the bar, the reload shows the text, and the hint keeps
    // to the header on one line.
    file("/w/tool.py", "print('hi')");
    await userEvent.click(bar);
    const hint = await screen.findByText("已更新至最新版本");
    expect(hint.className).toContain("whitespace-nowrap");
    expect(hint.className).not.toContain("top-[52px]");
    expect(screen.queryByText("刷新以查看最新内容")).toBeNull();
    artifactPreviews.watch.unwatchPreviewFile("s", "/w/tool.py");
  });

  it.each([
    ["/w/bomb.xlsx", "无法预览该表格文件"],
    ["/w/bomb.docx", "无法预览该 Word 文档"],
  ])("refuses %s whose archive would expand past its limits", async (path, title) => {
    file(path, zipClaiming([{ name: "word/document.xml", size: 3 * 1024 ** 3, zip64: true }]));
    panel(path);
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getByRole("button", { name: "用外部应用打开" })).toBeTruthy();
  });
});
