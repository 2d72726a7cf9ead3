import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";
import { clearToasts, visibleToasts } from "../kit/toast";
import { artifactIdentity } from "./artifact-identity";
import { applicationsCache, applicationsKey, createApplicationsCache } from "./compatible-applications";
import { createGeneratedArtifacts, MAX_MESSAGES } from "./generated-artifacts";
import { OutputArtifactCard } from "./OutputArtifactCard";
import { files } from "../shell/native";

// Files on the fake disk: a regular file, a pipe; anything else is missing.
const fake = vi.hoisted(() => ({
  entries: new Map<string, { isFile: boolean; isDirectory?: boolean; birthtime?: number; mtime?: number }>(),
  openPath: vi.fn(async (_path: string) => null),
  reveal: vi.fn(async (_path: string) => null),
  invoke: vi.fn(async (_name: string, _args?: unknown): Promise<unknown> => []),
  track: vi.fn(),
}));
vi.mock("../analytics/analytics", () => ({ track: fake.track }));
vi.mock("../shell/bridge", () => ({ isDesktopShell: () => true, invoke: fake.invoke, listen: vi.fn() }));
vi.mock("../shell/native", () => ({
  appWindow: { isFocused: async () => true, onFocusChanged: async () => () => {} },
  assetUrl: (p: string) => `asset://localhost/${encodeURIComponent(p)}`,
  files: {
    stat: vi.fn(async (path: string) => {
      const entry = fake.entries.get(path);
      if (!entry) throw new Error("No such file or directory");
      return { isDirectory: false, size: 1, mtime: 1, ctime: 1, atime: 1, ...entry };
    }),
    watch: vi.fn(async () => async () => {}),
  },
  opener: { openPath: fake.openPath, revealItemInDir: fake.reveal },
}));

const toasts = () => visibleToasts().map((t) => t.message);

beforeEach(() => {
  fake.entries = new Map([
    ["/w/report.docx", { isFile: true }],
    ["/w/pipe.csv", { isFile: false }],
  ]);
  fake.invoke.mockReset().mockResolvedValue([]);
  fake.openPath.mockReset().mockResolvedValue(null);
  fake.reveal.mockReset().mockResolvedValue(null);
  applicationsCache.invalidate();
});
afterEach(() => {
  cleanup();
  clearToasts();
});

function draw(path: string, onPreview?: (path: string) => void) {
  render(() => (
    <OutputArtifactCard
      path={path}
      taskId="s"
      messageId="msg_1"
      generatedWhileStreaming={false}
      onPreview={onPreview}
    />
  ));
}

function card(path: string, onPreview?: (path: string) => void) {
  draw(path, onPreview);
  return screen.getByRole("button", { name: `预览 ${path.split("/").pop()}` });
}

describe("the artifact card", () => {
  it.each([
    ["a regular file previews", "/w/report.docx", ["/w/report.docx"], null],
    ["a pipe counts as missing", "/w/pipe.csv", [], "文件不存在，可能已被移动或删除"],
    ["a relative path counts as missing", "out/report.docx", [], "文件不存在，可能已被移动或删除"],
    ["a vanished file counts as missing", "/w/gone.pdf", [], "文件不存在，可能已被移动或删除"],
  ])("%s", async (_name, path, previewed, message) => {
    const seen: string[] = [];
    fireEvent.click(card(path, (p) => seen.push(p)));
    await waitFor(() => expect(seen.length > 0 || toasts().length > 0).toBe(true));
    expect(seen).toEqual(previewed);
    expect(toasts()).toEqual(message ? [message] : []);
  });

  it.each([
    ["made and written at once", { birthtime: 5_000, mtime: 5_000 }, false],
    ["whose writing took milliseconds", { birthtime: 5_000, mtime: 5_009 }, false],
    ["whose writing took up to three seconds", { birthtime: 5_000, mtime: 8_000 }, false],
    ["changed seconds after it was made", { birthtime: 5_000, mtime: 8_001 }, true],
    ["with a change time before its making", { birthtime: 9_000, mtime: 5_000 }, false],
    ["on a file system that records no birth", { mtime: 9_000 }, false],
  ])("a file %s shows the synced badge: %s", async (_name, times, badge) => {
    fake.entries.set("/w/made.pdf", { isFile: true, ...times });
    card("/w/made.pdf");
    await waitFor(() => expect(files.stat).toHaveBeenCalledWith("/w/made.pdf"));
    await new Promise((resolve) => setTimeout(resolve, 0)); // the answer reaches the card
    expect(screen.queryByText("已同步成最新版") !== null).toBe(badge);
  });

  it("names its 打开方式 with its file, so cards side by side are told apart", () => {
    draw("/w/report.docx");
    draw("/w/报告.xlsx");
    expect(screen.getByRole("button", { name: "打开方式 report.docx" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "打开方式 报告.xlsx" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "report.docx" })).toBeTruthy();
  });

  it("a failed open or reveal says the file could not be opened, not that it is missing", async () => {
    fake.openPath.mockRejectedValue(new Error("no handler"));
    fake.reveal.mockRejectedValue(new Error("no file manager"));
    fireEvent.click(card("/w/report.docx"));
    await waitFor(() => expect(toasts()).toEqual(["无法打开该文件"]));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: /^打开方式 / }));
    await user.click(screen.getByRole("menuitem", { name: "打开文件所在位置" }));
    await waitFor(() => expect(toasts()).toContain("无法打开文件所在位置"));
    expect(toasts()).not.toContain("文件不存在，可能已被移动或删除");
  });

  it("opens the file with a chosen application, and says so when that fails", async () => {
    fake.invoke.mockImplementation(async (name: string) =>
      name === "artifact_compatible_applications"
        ? [{ name: "Writer", path: "/usr/share/applications/writer.desktop", iconPath: null, isDefault: true }]
        : Promise.reject(new Error("exec failed")),
    );
    card("/w/report.docx");
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: /^打开方式 / }));
    // At most 420 px high, or the room left below the card when that is less.
    expect(screen.getByRole("menu").style.maxHeight).toBe("min(420px, var(--kb-popper-content-available-height))");
    await user.click(await screen.findByRole("menuitem", { name: "Writer" }));
    await waitFor(() => expect(toasts()).toEqual(["无法使用该应用打开文件"]));
    expect(fake.invoke).toHaveBeenCalledWith("open_artifact_with_application", {
      path: "/w/report.docx",
      applicationPath: "/usr/share/applications/writer.desktop",
    });
  });

  it("gives a folder a folder's card that opens it in the file manager and never previews it", async () => {
    fake.entries.set("/w/charts/", { isFile: false, isDirectory: true });
    const previewed: string[] = [];
    draw("/w/charts/", (p) => previewed.push(p));
    const open = await screen.findByRole("button", { name: "打开文件夹 charts" });
    expect(screen.queryByRole("button", { name: /^打开方式 / })).toBeNull();
    fireEvent.click(open);
    await waitFor(() => expect(fake.openPath).toHaveBeenCalledWith("/w/charts/"));
    fake.openPath.mockRejectedValue(new Error("no file manager"));
    fireEvent.click(open);
    await waitFor(() => expect(toasts()).toEqual(["无法打开该文件夹"]));
    fake.entries.delete("/w/charts/");
    fireEvent.click(open);
    await waitFor(() => expect(toasts()).toContain("文件不存在，可能已被移动或删除"));
    expect(previewed).toEqual([]);
  });

  it("draws a folder's card again as a folder's card at once, before the path is looked at again", async () => {
    fake.entries.set("/w/drawn-again/", { isFile: false, isDirectory: true });
    draw("/w/drawn-again/");
    await screen.findByRole("button", { name: "打开文件夹 drawn-again" });
    cleanup();
    draw("/w/drawn-again/");
    expect(screen.getByRole("button", { name: "打开文件夹 drawn-again" })).toBeTruthy();
  });

  it("shows a name's direction controls as escapes, so the real extension reads last", async () => {
    const path = "/w/rtl\u202etxt.sh";
    fake.entries.set(path, { isFile: true });
    const previewed: string[] = [];
    draw(path, (p) => previewed.push(p));
    const button = screen.getByRole("button", { name: "预览 rtl\\u202etxt.sh" });
    expect(button.textContent).toBe("rtl\\u202etxt.sh");
    expect(button.querySelector("[title]")?.getAttribute("title")).toBe("rtl\\u202etxt.sh");
    fireEvent.click(button);
    await waitFor(() => expect(previewed).toEqual([path]));
  });

  it("shows that the application list could not be read", async () => {
    fake.invoke.mockRejectedValue(new Error("no list"));
    card("/w/report.docx");
    await userEvent.setup().click(screen.getByRole("button", { name: /^打开方式 / }));
    expect(await screen.findByText("无法获取应用列表")).toBeTruthy();
  });
});

describe("a card in a narrow row", () => {
  // Resize observers the test calls by hand, as the window does when a size changes.
  const observers: Array<() => void> = [];
  beforeEach(() => {
    observers.length = 0;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  const sized = (element: Element, property: "clientWidth" | "scrollWidth", value: number) =>
    Object.defineProperty(element, property, { configurable: true, value });

  it("puts the name above the badge and menu when the one line does not fit, and back when it does", async () => {
    const name = card("/w/quarterly-sales-summary.xlsx");
    const line = screen.getByTestId("artifact-card-one-line");
    const box = line.closest("[data-layout]") as HTMLElement;
    // The card's padding is 12 px either side: 226 px of room in a 250 px card.
    box.style.padding = "8px 12px";
    for (const [cardWidth, lineWidth, layout] of [
      [480, 300, "one-line"],
      [250, 300, "stacked"],
      [250, 226, "one-line"],
      [250, 227, "stacked"],
      [400, 300, "one-line"],
    ] as const) {
      sized(box, "clientWidth", cardWidth);
      sized(line, "scrollWidth", lineWidth);
      for (const observe of observers) observe();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      expect([cardWidth, lineWidth, box.getAttribute("data-layout")]).toEqual([cardWidth, lineWidth, layout]);
    }
    // Stacked or not, the name stays in full, with the badge and menu after it.
    expect(name.textContent).toContain("quarterly-sales-summary.xlsx");
    expect(name.compareDocumentPosition(screen.getByRole("button", { name: /^打开方式 / }))).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );
  });
});

describe("the card's exposure", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fake.track.mockClear();
  });
  afterEach(() => vi.useRealTimers());

  it("is reported once per card, however often the card is drawn again", () => {
    const io = installFakeIntersectionObserver();
    const exposures = () => fake.track.mock.calls.filter(([key]) => key === "artifact_card_exposed").map(([, p]) => p);
    const draw = (messageId: string) => {
      const { unmount } = render(() => (
        <OutputArtifactCard path="/w/seen.docx" taskId="s" messageId={messageId} generatedWhileStreaming={false} />
      ));
      for (const element of io.watched()) io.show(element, 1);
      vi.advanceTimersByTime(300);
      unmount();
    };
    // The row scrolls out of view and back three times: one card, one exposure.
    for (let i = 0; i < 3; i++) draw("msg_a");
    expect(exposures()).toEqual([{ ...artifactIdentity("/w/seen.docx"), task_id: "s", message_id: "msg_a" }]);
    // The same file in another message is another card.
    draw("msg_b");
    expect(exposures().map((p) => (p as { message_id: string }).message_id)).toEqual(["msg_a", "msg_b"]);
  });
});

describe("the application list cache", () => {
  it("shares one request and one entry among files of one extension until it ages or is invalidated", async () => {
    let clock = 0;
    const fetch = vi.fn(async (_path: string) => [{ name: "A", path: "/a", iconPath: null, isDefault: true }]);
    const cache = createApplicationsCache(fetch, () => clock);
    await Promise.all([cache.compatibleApplications("/x/a.DOCX"), cache.compatibleApplications("/y/b.docx")]);
    await cache.compatibleApplications("/z/c.docx");
    expect(fetch).toHaveBeenCalledTimes(1);
    clock = 60_000;
    await cache.compatibleApplications("/z/c.docx");
    expect(fetch).toHaveBeenCalledTimes(2);
    cache.invalidate();
    await cache.compatibleApplications("/z/c.docx");
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it("does not keep an answer that arrived after an invalidation", async () => {
    let release: () => void = () => {};
    const fetch = vi.fn(
      (_path: string) =>
        new Promise<never[]>((resolve) => {
          release = () => resolve([]);
        }),
    );
    const cache = createApplicationsCache(fetch, () => 0);
    const pending = cache.compatibleApplications("/a.pdf");
    cache.invalidate("/b.pdf");
    release();
    await pending;
    expect(cache.cached("/a.pdf")).toBeNull();
  });

  it.each([
    ["/w/Report.DOCX", ".docx"],
    ["/w/.bashrc", "/w/.bashrc"],
    ["/w/Makefile", "/w/Makefile"],
  ])("the key of %s is %s", (path, key) => expect(applicationsKey(path)).toBe(key));
});

describe("reporting generated artifacts", () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("reports a regular file once per message and never a pipe", async () => {
    const reports: Array<Record<string, unknown>> = [];
    const generated = createGeneratedArtifacts(
      async (path) => path.endsWith(".docx"),
      (p) => reports.push(p),
    );
    const ids = { sessionID: "s", messageID: "msg_t1" };
    expect(generated.report({ path: "/w/a.docx", ...ids })).toBe(true);
    expect(generated.report({ path: " /w/a.docx ", ...ids })).toBe(false);
    generated.report({ path: "/w/fifo", ...ids });
    expect(generated.report({ path: "/w/a.docx", sessionID: "s", messageID: "" })).toBe(false);
    await flush();
    expect(reports).toEqual([
      {
        ...artifactIdentity("/w/a.docx"),
        task_id: "s",
        turn_id: "t1",
        message_id: "msg_t1",
        artifact_count: 1,
        file_type_list: "docx",
      },
    ]);
  });

  it("holds at most the bounded number of messages", async () => {
    const generated = createGeneratedArtifacts(
      async () => false,
      () => {},
    );
    for (let i = 0; i < MAX_MESSAGES + 20; i++) {
      generated.report({ path: "/w/a", sessionID: "s", messageID: `m${i}` });
      await flush();
    }
    expect(generated.size()).toBe(MAX_MESSAGES);
  });

  it.each([
    ["/w/Data.CSV", "csv"],
    ["/w/README", "unknown"],
    ["/w.d/notes", "unknown"],
  ])("the extension of %s is %s", (path, extension) => expect(artifactIdentity(path).file_extension).toBe(extension));
});
