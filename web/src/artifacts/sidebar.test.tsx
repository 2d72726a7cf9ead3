import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearToasts, visibleToasts } from "../kit/toast";
import type { WorkspaceFileNode } from "./file-tree";
import { createPreviewTabs } from "./preview-tabs";
import { RightSidebar } from "./RightSidebar";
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

afterEach(() => {
  cleanup();
  clearToasts();
  localStorage.clear();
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

function sidebarWith(paths: string[]) {
  const tabs = createRoot(() => createPreviewTabs());
  tabs.openPreviews("s", paths);
  const collapsed: string[] = [];
  render(() => (
    <RightSidebar
      collapsed={false}
      fullscreen={false}
      sessionId="s"
      tabs={tabs}
      onCollapse={(source) => collapsed.push(source)}
      onToggleFullscreen={() => {}}
    />
  ));
  return { tabs, collapsed };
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

  it("an empty directory says so", () => {
    render(() => <WorkspaceFileList tree={[]} sessionId="s" onToggleFolder={() => {}} onPreview={() => {}} />);
    expect(screen.getByText("暂无")).toBeTruthy();
  });
});
