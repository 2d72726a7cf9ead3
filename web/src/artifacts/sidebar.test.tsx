import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ITEMS_PER_FRAME } from "../kit/frame-pacing";
import { clearToasts, visibleToasts } from "../kit/toast";
import type { ConversationMessage, MessagePart } from "../engine/message-model";
import type { WorkspaceFileNode } from "./file-tree";
import { createPreviewTabs } from "./preview-tabs";
import { endRoom } from "./tab-strip";
import { TAB_LIST_LABEL } from "./PreviewTabList";
import { PreviewTabStrip } from "./PreviewTabStrip";
import { artifactPreviews } from "./previews";
import { RightSidebar } from "./RightSidebar";
import { useRightSidebar } from "./sidebar-controller";
import { readSidebarWidth, SIDEBAR_WIDTH_KEY } from "./sidebar-width";
import { WorkspaceFileList } from "./WorkspaceFileList";

const native = vi.hoisted(() => ({
  stat: vi.fn(async (path: string) => {
    if (path.includes("gone")) throw new Error("No such file or directory");
    return { isFile: true };
  }),
  reveal: vi.fn(async (_path: string) => null),
}));
vi.mock("../shell/native", () => ({
  files: { stat: native.stat, watch: vi.fn() },
  opener: { revealItemInDir: native.reveal },
}));

afterEach(async () => {
  cleanup();
  clearToasts();
  localStorage.clear();
  // The tabs drawn in one frame count until the next: each case starts in a frame of its own.
  await new Promise((resolve) => requestAnimationFrame(resolve));
});

describe("the stored sidebar width", () => {
  it.each([
    ["900", 640],
    ["320", 320],
    ["100", 250],
    ["0", 250],
    ["-5", 250],
    ["wide", 250],
    ["", 250],
    [null, 250],
  ])("%s opens the sidebar at %i px", (stored, width) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_WIDTH_KEY, stored);
    expect(readSidebarWidth()).toBe(width);
  });

  it("a refused storage gives the default", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readSidebarWidth(refusing)).toBe(250);
  });
});

function sidebarWith(paths: string[], fullscreen = false) {
  const tabs = createRoot(() => createPreviewTabs());
  tabs.openPreviews("s", paths);
  const collapsed: string[] = [];
  const [shownFull, setShownFull] = createSignal(fullscreen);
  // The task view that holds the sidebar, hidden while another page is shown.
  const [viewShown, setViewShown] = createSignal(true);
  render(() => (
    <div hidden={!viewShown()}>
      <RightSidebar
        collapsed={false}
        fullscreen={shownFull()}
        sessionId="s"
        room={1200}
        tabs={tabs}
        onCollapse={(source) => collapsed.push(source)}
        onToggleFullscreen={() => setShownFull((on) => !on)}
      />
    </div>
  ));
  return { tabs, collapsed, fullscreen: shownFull, setViewShown };
}

describe("the right sidebar", () => {
  it("shows the hint without tabs and collapses by its button", () => {
    const { collapsed } = sidebarWith([]);
    expect(screen.getByText("点击工作区文件以预览")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "收起右侧边栏" }));
    expect(collapsed).toEqual(["sidebar_button"]);
  });

  it("closing the last tab collapses the sidebar; a missing file's tab says so and still activates", async () => {
    const { tabs, collapsed } = sidebarWith(["/w/a.csv", "/w/gone.pdf"]);
    fireEvent.click(screen.getByRole("tab", { name: "a.csv" }));
    await waitFor(() => expect(screen.getByRole("tab", { name: "a.csv" }).getAttribute("aria-selected")).toBe("true"));
    fireEvent.click(screen.getByRole("tab", { name: "gone.pdf" }));
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toContain("文件不存在，可能已被移动或删除"));
    expect(tabs.previewState("s").activePath).toBe("/w/gone.pdf");
    fireEvent.click(screen.getByRole("button", { name: "关闭 gone.pdf" }));
    expect(collapsed).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "关闭 a.csv" }));
    expect(collapsed).toEqual(["preview_close"]);
  });

  it("Escape leaves full screen, but not while it closes a menu of the preview", async () => {
    const { fullscreen } = sidebarWith(["/w/a.csv"], true);
    const user = userEvent.setup();
    screen.getByRole("button", { name: "退出全屏预览" }).focus();
    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    document.body.append(menu);
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(true);
    menu.remove();
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(false);
    expect(screen.getByRole("button", { name: "全屏预览" })).toBeTruthy();
    // Out of full screen Escape has nothing more to leave.
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(false);
  });

  it("Escape from a tab's close button leaves full screen with the focus on the full-screen button", async () => {
    const { fullscreen } = sidebarWith(["/w/a.csv", "/w/b.csv"], true);
    const user = userEvent.setup();
    screen.getByRole("button", { name: "关闭 b.csv" }).focus();
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "全屏预览" }));
  });

  it("Escape pressed on another page leaves the hidden preview in full screen", async () => {
    const { fullscreen, setViewShown } = sidebarWith(["/w/a.csv"], true);
    const user = userEvent.setup();
    setViewShown(false);
    const settingsField = document.body.appendChild(document.createElement("input"));
    settingsField.focus();
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(true);
    settingsField.remove();
    // Back in the task view, Escape leaves full screen again.
    setViewShown(true);
    await user.keyboard("{Escape}");
    expect(fullscreen()).toBe(false);
  });
});

describe("the preview tabs from the keyboard", () => {
  it("the focus reaches the active tab; the arrows, Home and End move to another tab and show it", async () => {
    const { tabs } = sidebarWith(["/w/a.csv", "/w/b.csv", "/w/c.csv"]);
    tabs.activateTab("s", "/w/b.csv");
    const user = userEvent.setup();
    const tab = (name: string) => screen.getByRole("tab", { name });
    expect(["a.csv", "b.csv", "c.csv"].map((name) => tab(name).tabIndex)).toEqual([-1, 0, -1]);
    tab("b.csv").focus();
    // Each key, then the tab shown and focused.
    const steps: Array<[string, string]> = [
      ["{ArrowRight}", "c.csv"],
      ["{ArrowRight}", "a.csv"],
      ["{ArrowLeft}", "c.csv"],
      ["{Home}", "a.csv"],
      ["{End}", "c.csv"],
    ];
    for (const [key, name] of steps) {
      await user.keyboard(key);
      await waitFor(() => expect(tabs.previewState("s").activePath, key).toBe(`/w/${name}`));
      expect(document.activeElement, key).toBe(tab(name));
      expect(tab(name).tabIndex).toBe(0);
    }
  });

  it("closing the shown tab from the keyboard goes on at the tab shown next", async () => {
    const { tabs } = sidebarWith(["/w/a.csv", "/w/b.csv", "/w/c.csv"]);
    tabs.activateTab("s", "/w/b.csv");
    screen.getByRole("button", { name: "关闭 b.csv" }).focus();
    await userEvent.setup().keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("tab", { name: "b.csv" })).toBeNull());
    const shown = screen.getAllByRole("tab").find((tab) => tab.getAttribute("aria-selected") === "true");
    expect(shown).toBeTruthy();
    expect(document.activeElement).toBe(shown);
  });

  it("each tab controls its panel, and the shown panel is named by its tab", () => {
    const { tabs } = sidebarWith(["/w/a.csv", "/w/b b.csv"]);
    tabs.activateTab("s", "/w/b b.csv");
    for (const name of ["a.csv", "b b.csv"]) {
      const tab = screen.getByRole("tab", { name });
      const panel = document.getElementById(tab.getAttribute("aria-controls") ?? "");
      expect(panel?.getAttribute("role"), name).toBe("tabpanel");
      expect(panel?.getAttribute("aria-labelledby"), name).toBe(tab.id);
      expect(panel?.hidden, name).toBe(name !== "b b.csv");
    }
    expect(screen.getByRole("tabpanel", { name: "b b.csv" })).toBeTruthy();
  });
});

describe("dragging preview tabs", () => {
  // Three 100-px tabs side by side in a 300-px strip, 40 px high.
  function stripOf(paths: string[]) {
    const tabs = createRoot(() => createPreviewTabs());
    tabs.openPreviews("s", paths);
    const activated: string[] = [];
    render(() => (
      <PreviewTabStrip
        tabs={tabs.previewState("s").tabs}
        activePath={tabs.previewState("s").activePath}
        onActivate={(tab) => activated.push(tab.path)}
        onClose={() => {}}
        onMove={(path, index) => tabs.moveTab("s", path, index)}
      />
    ));
    const strip = screen.getByRole("tablist");
    Object.defineProperty(strip, "scrollWidth", { value: 300 });
    // A tab's place on screen moves with the strip's scrolling.
    const place = (element: Element, left: number, width: number, scrolls: boolean) =>
      vi
        .spyOn(element, "getBoundingClientRect")
        .mockImplementation(() => new DOMRect(left - (scrolls ? strip.scrollLeft : 0), 0, width, 40));
    place(strip, 0, 300, false);
    strip.querySelectorAll("[data-tab-path]").forEach((tab, index) => place(tab, index * 100, 100, true));
    const order = () => tabs.previewState("s").tabs.map((tab) => tab.path.slice(3));
    return { strip, activated, order, tabs };
  }
  const tabOf = (name: string) => screen.getByRole("tab", { name }).parentElement as HTMLElement;

  it("a name cut to fit keeps its extension, so that tabs of one name and two kinds stay apart", async () => {
    // Characters 7 px wide, in names 100 px wide.
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({
      font: "",
      measureText: (text: string) => ({ width: Array.from(text).length * 7 }),
    } as never);
    vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(100);
    vi.spyOn(Element.prototype, "scrollWidth", "get").mockReturnValue(300);
    stripOf(["/w/quarterly-report.docx", "/w/quarterly-report.pdf"]);
    await waitFor(() =>
      expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["quar...rt.docx", "quart...rt.pdf"]),
    );
    // The whole path stays the tooltip.
    expect(screen.getAllByRole("tab").map((tab) => tab.querySelector("[title]")?.getAttribute("title"))).toEqual([
      "/w/quarterly-report.docx",
      "/w/quarterly-report.pdf",
    ]);
  });

  it("a name cut while the strip had no room asks for its whole width again, so it is drawn whole once room comes", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({
      font: "",
      measureText: (text: string) => ({ width: Array.from(text).length * 7 }),
    } as never);
    // Mounted while the panel had no room (as when it opens, or on switching back to a task):
    // the names are cut to nothing.
    vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(0);
    vi.spyOn(Element.prototype, "scrollWidth", "get").mockReturnValue(300);
    stripOf(["/w/quarterly-report.docx", "/w/a.pdf"]);
    const names = () =>
      screen.getAllByRole("tab").map((tab) => tab.querySelector<HTMLElement>("[title]") as HTMLElement);
    // Each name asks for the width of its whole text (7 px a character, rounded up by a pixel),
    // which the strip gives it, up to 150 px, whenever it has the room.
    await waitFor(() => expect(names().map((name) => name.style.width)).toEqual(["148px", "36px"]));
    expect(names()[0]?.textContent).not.toBe("quarterly-report.docx");
  });

  const indicator = () => document.querySelector<HTMLElement>("[data-drop-indicator]");

  it.each([
    // name, dragged tab, pointer path (x, y), order after, indicator while over the last point
    [
      "a drop past the last tab's middle moves it to the end",
      "a",
      [
        [250, 20],
        [280, 20],
      ],
      ["b", "c", "a"],
      "298px",
    ],
    [
      "a drop left of a tab's middle moves it before that tab",
      "c",
      [
        [150, 20],
        [60, 20],
      ],
      ["a", "c", "b"],
      "96px",
    ],
    ["a drop in its own place does nothing", "a", [[120, 20]], ["a", "b", "c"], null],
    ["a drop on its right neighbour's left half does nothing", "b", [[140, 20]], ["a", "b", "c"], null],
    [
      "a drop more than 8 px below the strip does nothing",
      "a",
      [
        [250, 20],
        [250, 49],
      ],
      ["a", "b", "c"],
      null,
    ],
    ["a drop within 8 px below the strip counts", "a", [[250, 48]], ["b", "c", "a"], "298px"],
  ] as const)("%s", (_name, dragged, points, after, shown) => {
    const { order } = stripOf(["/w/a", "/w/b", "/w/c"]);
    const tab = tabOf(dragged);
    const start = ({ a: 50, b: 150, c: 250 } as const)[dragged];
    fireEvent.pointerDown(tab, { pointerId: 1, button: 0, clientX: start, clientY: 20 });
    for (const [x, y] of points) fireEvent.pointerMove(document, { pointerId: 1, clientX: x, clientY: y });
    expect(indicator()?.style.left ?? null).toBe(shown);
    fireEvent.pointerUp(document, { pointerId: 1 });
    expect(order()).toEqual(after);
    expect(indicator()).toBeNull();
  });

  it("a press moved less than 5 px is a click; the click that ends a drag is swallowed; the close button never drags", () => {
    const { activated, order } = stripOf(["/w/a", "/w/b", "/w/c"]);
    fireEvent.pointerDown(tabOf("b"), { pointerId: 1, button: 0, clientX: 150, clientY: 20 });
    fireEvent.pointerMove(document, { pointerId: 1, clientX: 154, clientY: 17 });
    fireEvent.pointerUp(document, { pointerId: 1 });
    fireEvent.click(screen.getByRole("tab", { name: "b" }));
    expect(activated).toEqual(["/w/b"]);

    fireEvent.pointerDown(tabOf("b"), { pointerId: 2, button: 0, clientX: 150, clientY: 20 });
    fireEvent.pointerMove(document, { pointerId: 2, clientX: 290, clientY: 20 });
    fireEvent.pointerUp(document, { pointerId: 2 });
    fireEvent.click(screen.getByRole("tab", { name: "b" }));
    expect(activated).toEqual(["/w/b"]);
    expect(order()).toEqual(["a", "c", "b"]);

    fireEvent.pointerDown(screen.getByRole("button", { name: "关闭 a" }), { pointerId: 3, button: 0, clientX: 40 });
    fireEvent.pointerMove(document, { pointerId: 3, clientX: 290, clientY: 20 });
    fireEvent.pointerUp(document, { pointerId: 3 });
    expect(order()).toEqual(["a", "c", "b"]);
  });

  it("an active tab rests wholly in view at the nearest tab start, with room after the last tab to rest there too", () => {
    const { strip, tabs } = stripOf(["/w/a", "/w/b", "/w/c"]);
    Object.defineProperty(strip, "clientWidth", { value: 120 });
    // Each step: where the wheel left the 120-px strip (null: where the last step did), the tab
    // activated, then where the strip rests.
    const steps: Array<[number | null, string, number]> = [
      [null, "/w/a", 0],
      [null, "/w/c", 200],
      [null, "/w/b", 100],
      [null, "/w/b", 100],
      [null, "/w/a", 0],
      // b lies in view from 90, but there the strip's edge would show only a's close button.
      [90, "/w/b", 100],
      [190, "/w/a", 0],
      [10, "/w/c", 200],
    ];
    for (const [wheeled, path, left] of steps) {
      if (wheeled !== null) strip.scrollLeft = wheeled;
      tabs.activateTab("s", path);
      expect(strip.scrollLeft, `${wheeled} ${path}`).toBe(left);
    }
    expect(document.querySelector<HTMLElement>("[data-end-room]")?.style.width).toBe("20px");
  });

  it("a tab chosen by the arrow keys rests wholly in view at once, before its activation lands", async () => {
    // The strip's activation here never lands by itself, as one waiting on the file system.
    const { strip, tabs, activated } = stripOf(["/w/a", "/w/b", "/w/c"]);
    Object.defineProperty(strip, "clientWidth", { value: 120 });
    tabs.activateTab("s", "/w/a");
    screen.getByRole("tab", { name: "a" }).focus();
    const user = userEvent.setup();
    // Each key, the tab chosen, then where the strip rests.
    const steps: Array<[string, string, number]> = [
      ["{ArrowRight}", "/w/b", 100],
      ["{End}", "/w/c", 200],
      ["{ArrowLeft}", "/w/b", 100],
      ["{Home}", "/w/a", 0],
      ["{ArrowLeft}", "/w/c", 200],
    ];
    for (const [key, path, left] of steps) {
      await user.keyboard(key);
      expect(activated.at(-1), key).toBe(path);
      expect(strip.scrollLeft, key).toBe(left);
      expect(document.activeElement, key).toBe(screen.getByRole("tab", { name: path.slice(3) }));
      // The activation landing later leaves the strip where it rests.
      tabs.activateTab("s", path);
      expect(strip.scrollLeft, key).toBe(left);
    }
  });

  it.each([
    // case, tabs as [left, right], strip width, room after the last tab
    [
      "every tab fits",
      [
        [0, 100],
        [100, 200],
      ],
      200,
      0,
    ],
    [
      "the last tab and a half fit",
      [
        [0, 100],
        [100, 200],
        [200, 300],
      ],
      150,
      50,
    ],
    [
      "the last two of unequal tabs fit",
      [
        [0, 100],
        [100, 150],
        [150, 300],
      ],
      210,
      10,
    ],
    [
      "the last tab is wider than the strip",
      [
        [0, 100],
        [100, 300],
      ],
      150,
      0,
    ],
    ["no tabs", [], 150, 0],
  ] as const)("the room after the last tab: %s", (_case, spans, width, room) => {
    expect(
      endRoom(
        spans.map(([left, right]) => ({ left, right })),
        width,
      ),
    ).toBe(room);
  });

  it("shows at either side whether more tabs lie beyond it", () => {
    const { strip } = stripOf(["/w/a", "/w/b", "/w/c"]);
    Object.defineProperty(strip, "clientWidth", { value: 120 });
    const marks = () =>
      Array.from(document.querySelectorAll("[data-more-tabs]"), (mark) => mark.getAttribute("data-more-tabs"));
    // Each scroll position, then the sides with more tabs.
    const steps: Array<[number, string[]]> = [
      [0, ["after"]],
      [90, ["before", "after"]],
      [180, ["before"]],
    ];
    for (const [left, sides] of steps) {
      strip.scrollLeft = left;
      fireEvent.scroll(strip);
      expect(marks(), String(left)).toEqual(sides);
    }
  });

  it("the wheel scrolls an overflowing strip sideways by its larger delta", () => {
    const { strip } = stripOf(["/w/a", "/w/b", "/w/c"]);
    Object.defineProperty(strip, "clientWidth", { value: 120 });
    fireEvent.wheel(strip, { deltaX: 0, deltaY: 40 });
    expect(strip.scrollLeft).toBe(40);
    fireEvent.wheel(strip, { deltaX: -30, deltaY: 10 });
    expect(strip.scrollLeft).toBe(10);
  });
});

describe("many tabs at once", () => {
  it("the automatic preview of 200 files draws a few tabs a frame, each in its place meanwhile, until all are tabs", async () => {
    const tabs = createRoot(() => createPreviewTabs());
    const paths = Array.from({ length: 200 }, (_, i) => `/w/报表-${String(i + 1).padStart(3, "0")}.csv`);
    tabs.openPreviews("s", paths, "artifact_auto_preview");
    render(() => (
      <PreviewTabStrip
        tabs={tabs.previewState("s").tabs}
        activePath={tabs.previewState("s").activePath}
        onActivate={() => {}}
        onClose={() => {}}
        onMove={() => {}}
      />
    ));
    const places = () =>
      Array.from(document.querySelectorAll("[data-tab-path]"), (e) => e.getAttribute("data-tab-path"));
    expect(screen.queryAllByRole("tab").length).toBeLessThanOrEqual(ITEMS_PER_FRAME);
    expect(places()).toEqual(paths);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(screen.queryAllByRole("tab").length).toBeLessThanOrEqual(2 * ITEMS_PER_FRAME);
    await waitFor(() => expect(screen.getAllByRole("tab").map((tab) => tab.title)).toEqual(paths), { timeout: 20_000 });
    expect(places()).toEqual(paths);
    expect(screen.getByRole("tab", { selected: true }).title).toBe("/w/报表-200.csv");
  });
});

describe("the list of every open tab", () => {
  const opener = () => screen.queryByRole("button", { name: TAB_LIST_LABEL });

  it("shows, outside the strip, only while the tabs do not all fit, and opens any tab in one step from the keyboard", async () => {
    const files = ["/w/季度报表-001.csv", "/w/季度报表-002.csv", "/w/季度报表-003.csv", "/w/汇总.xlsx"];
    const { tabs } = sidebarWith(files);
    const strip = screen.getByRole("tablist");
    const sized = (clientWidth: number, scrollWidth: number) => {
      Object.defineProperty(strip, "clientWidth", { value: clientWidth, configurable: true });
      Object.defineProperty(strip, "scrollWidth", { value: scrollWidth, configurable: true });
      fireEvent.scroll(strip);
    };
    sized(400, 400);
    expect(opener()).toBeNull();

    sized(120, 400);
    const trigger = opener() as HTMLElement;
    expect(trigger).toBeTruthy();
    // Not in the strip's header: the tabs keep all their room.
    expect(strip.parentElement?.parentElement?.contains(trigger)).toBe(false);

    const user = userEvent.setup();
    trigger.focus();
    await user.keyboard("{Enter}");
    // Every open tab, in the strip's order, the shown one marked and holding the focus.
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-checked")).toBe("true"));
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((item) => item.getAttribute("title"))).toEqual(files);
    expect(items.map((item) => item.getAttribute("aria-checked"))).toEqual(["false", "false", "false", "true"]);
    expect(document.activeElement).toBe(items[3]);

    // The first tab, far beyond the strip's edge: Home, then Enter.
    await user.keyboard("{Home}{Enter}");
    await waitFor(() => expect(tabs.previewState("s").activePath).toBe(files[0]));
    expect(screen.getByRole("tab", { name: "季度报表-001.csv" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tabpanel", { name: "季度报表-001.csv" })).toBeTruthy();
    // The list closed; the person goes on at the tab now shown.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("tab", { name: "季度报表-001.csv" })));

    // Closed down to tabs that fit, the panels need no list.
    for (const path of files.slice(1)) tabs.closePreview("s", path);
    sized(120, 120);
    expect(opener()).toBeNull();
  });
});

describe("the workspace file list", () => {
  const tree: WorkspaceFileNode[] = [
    {
      id: 0,
      name: "out",
      type: "folder",
      path: "/w/out",
      expanded: false,
      children: [{ id: 1, name: "report.docx", type: "file", path: "/w/out/report.docx", lang: "docx" }],
    },
    { id: 2, name: "bundle.zip", type: "file", path: "/w/bundle.zip", lang: "zip" },
  ];

  it("toggles folders, previews files and reveals archives", () => {
    const [nodes, setNodes] = createSignal(tree);
    const previewed: string[] = [];
    render(() => (
      <WorkspaceFileList
        tree={nodes()}
        sessionId="s"
        onToggleFolder={(path, expanded) =>
          setNodes((list) => list.map((n) => (n.path === path ? { ...n, expanded } : n)))
        }
        onPreview={(path) => previewed.push(path)}
      />
    ));
    expect(screen.queryByText("report.docx")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /out/ }));
    fireEvent.click(screen.getByRole("button", { name: /report\.docx/ }));
    fireEvent.click(screen.getByRole("button", { name: /bundle\.zip/ }));
    expect(previewed).toEqual(["/w/out/report.docx"]);
    expect(native.reveal).toHaveBeenCalledWith("/w/bundle.zip");
  });

  it("draws folder and file names with direction controls as escapes, never applied", () => {
    const folder = "rep\u202eslx.exe";
    const nodes: WorkspaceFileNode[] = [
      { id: 0, name: folder, type: "folder", path: `/w/${folder}`, expanded: false, children: [] },
      { id: 1, name: "a\u202etxt.sh", type: "file", path: "/w/a\u202etxt.sh", lang: "sh" },
    ];
    render(() => <WorkspaceFileList tree={nodes} sessionId="s" onToggleFolder={() => {}} onPreview={() => {}} />);
    const names = screen.getAllByRole("button").map((button) => button.textContent ?? "");
    expect(names).toEqual(["rep\\u202eslx.exe", "a\\u202etxt.sh"]);
    expect(names.join("")).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
  });

  it("an empty directory says so", () => {
    render(() => <WorkspaceFileList tree={[]} sessionId="s" onToggleFolder={() => {}} onPreview={() => {}} />);
    expect(screen.getByText("暂无")).toBeTruthy();
  });
});

describe("opening the sidebar by itself", () => {
  const reply = (sessionId: string, paths: string[]): ConversationMessage[] => [
    { info: { id: "u", sessionID: sessionId, role: "user", time: { created: 1 } }, parts: [] },
    {
      info: { id: "a", sessionID: sessionId, role: "assistant", time: { created: 2 } },
      parts: paths.map((path, i) => ({
        id: `a_${i}`,
        sessionID: sessionId,
        messageID: "a",
        type: "text",
        text: `\`\`\`velquor-output-artifact\n${path}\n\`\`\``,
      })) as MessagePart[],
    },
  ];
  function shownTask(width: number) {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    const [sessionId, setSessionId] = createSignal<string | null>("plain");
    const [messages, setMessages] = createSignal<readonly ConversationMessage[]>([]);
    let sidebar!: ReturnType<typeof useRightSidebar>;
    render(() => {
      sidebar = useRightSidebar({ sessionId, messages });
      return null;
    });
    return { sidebar, setSessionId, setMessages };
  }
  afterEach(() => {
    artifactPreviews.resetAllPreviews();
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1024 });
  });

  it.each([
    [1200, false],
    [950, false],
    [900, true],
  ])("in a %i px window, a task with tabs and an automatic preview leave it collapsed: %s", async (width, stays) => {
    artifactPreviews.tabs.openPreview("with-tabs", "/w/report.pdf");
    const { sidebar, setSessionId, setMessages } = shownTask(width);
    setSessionId("with-tabs");
    expect(sidebar.collapsed()).toBe(stays);

    setSessionId("plain");
    expect(sidebar.collapsed()).toBe(true);
    setMessages(reply("plain", []));
    setMessages(reply("plain", ["/w/out.docx"]));
    // The automatic preview first asks whether the path is a folder.
    await vi.waitFor(() => expect(artifactPreviews.tabs.previewState("plain").activePath).toBe("/w/out.docx"));
    expect(sidebar.collapsed()).toBe(stays);
  });

  it("the user's own preview opens it in a narrow window too", () => {
    const { sidebar } = shownTask(900);
    sidebar.preview("/w/notes.md");
    expect(sidebar.collapsed()).toBe(false);
  });
});

describe("a sidebar in a small window", () => {
  // The conversation frame: the task list (260 px while open), the conversation and the sidebar.
  function frame(windowWidth: number, storedWidth: number, taskListOpen = true) {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: windowWidth });
    localStorage.setItem(SIDEBAR_WIDTH_KEY, String(storedWidth));
    const [taskList, setTaskList] = createSignal(taskListOpen);
    const [sessionId, setSessionId] = createSignal<string | null>("s");
    let sidebar!: ReturnType<typeof useRightSidebar>;
    render(() => {
      sidebar = useRightSidebar({
        sessionId,
        messages: () => [],
        taskListWidth: () => (taskList() ? 260 : 0),
        foldTaskList: () => setTaskList(false),
      });
      return (
        <RightSidebar
          collapsed={sidebar.collapsed()}
          fullscreen={sidebar.fullscreen()}
          sessionId={sessionId()}
          room={sidebar.room()}
          tabs={artifactPreviews.tabs}
          onCollapse={(source) => sidebar.collapseBy(source)}
          onToggleFullscreen={() => sidebar.toggleFullscreen()}
        />
      );
    });
    const shownWidth = () =>
      sidebar.collapsed() ? 0 : parseFloat((screen.getByLabelText("右侧边栏") as HTMLElement).style.width);
    const conversationWidth = () => windowWidth - (taskList() ? 260 : 0) - shownWidth();
    const resize = (width: number) => {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
      windowWidth = width;
      window.dispatchEvent(new Event("resize"));
    };
    return { sidebar, taskList, setTaskList, setSessionId, shownWidth, conversationWidth, resize };
  }
  afterEach(() => {
    artifactPreviews.resetAllPreviews();
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1024 });
  });

  it.each([
    // window, stored width, task list open: shown width, task list still open
    [1400, 640, true, 640, true],
    [1200, 640, true, 580, true],
    [900, 640, true, 280, true],
    [900, 250, true, 250, true],
    [760, 640, true, 400, false],
    [760, 250, true, 250, false],
    [760, 640, false, 400, false],
  ])(
    "a preview opened in a %i px window with a stored width of %i (task list open: %s) is %i px wide",
    (windowWidth, stored, taskListOpen, width, taskListStays) => {
      const view = frame(windowWidth, stored, taskListOpen);
      view.sidebar.preview("/w/report.pdf");
      expect(view.shownWidth()).toBe(width);
      expect(view.taskList()).toBe(taskListStays);
      expect(view.conversationWidth()).toBeGreaterThanOrEqual(360);
      expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe(String(stored));
    },
  );

  it("a task list opened beside a preview with no room for both closes the preview; with room it narrows it", () => {
    const small = frame(760, 640, false);
    small.sidebar.preview("/w/report.pdf");
    small.setTaskList(true);
    expect(small.sidebar.collapsed()).toBe(true);
    cleanup();

    const wide = frame(1000, 640, false);
    wide.sidebar.preview("/w/report.pdf");
    expect(wide.shownWidth()).toBe(640);
    wide.setTaskList(true);
    expect(wide.sidebar.collapsed()).toBe(false);
    expect(wide.shownWidth()).toBe(380);
  });

  it("leaving full screen with a task list opened meanwhile and no room for both folds the task list", () => {
    const small = frame(860, 640, false);
    small.sidebar.preview("/w/report.pdf");
    small.sidebar.toggleFullscreen();
    small.setTaskList(true);
    expect([small.sidebar.collapsed(), small.taskList()]).toEqual([false, true]);
    small.sidebar.toggleFullscreen();
    expect([small.sidebar.collapsed(), small.taskList()]).toEqual([false, false]);
    expect(small.conversationWidth()).toBeGreaterThanOrEqual(360);
    cleanup();

    // With room for both, the task list stays.
    const wide = frame(1200, 640, false);
    wide.sidebar.preview("/w/report.pdf");
    wide.sidebar.toggleFullscreen();
    wide.setTaskList(true);
    wide.sidebar.toggleFullscreen();
    expect([wide.sidebar.collapsed(), wide.taskList()]).toEqual([false, true]);
    expect(wide.conversationWidth()).toBeGreaterThanOrEqual(360);
  });

  it("a preview the window's shrinking closed opens again when the window is widened; one closed otherwise stays closed", () => {
    const view = frame(1200, 640);
    view.sidebar.preview("/w/report.pdf");
    view.resize(900);
    expect(view.sidebar.collapsed()).toBe(true);
    view.resize(800);
    view.resize(1200);
    expect(view.sidebar.collapsed()).toBe(false);
    expect(view.shownWidth()).toBe(580);

    view.sidebar.collapseBy("sidebar_button");
    view.resize(900);
    view.resize(1200);
    expect(view.sidebar.collapsed()).toBe(true);

    view.sidebar.expandByButton();
    view.resize(900);
    view.sidebar.collapse(); // a new task
    view.resize(1200);
    expect(view.sidebar.collapsed()).toBe(true);
  });
});
