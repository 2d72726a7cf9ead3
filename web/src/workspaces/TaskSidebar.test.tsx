import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { type Accessor, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePaidGateway, type FakePaidGateway } from "../billing/fake-paid-gateway";
import { PaidFeatureProvider } from "../billing/paid-feature-context";
import type { SessionRecord } from "../engine/engine-client";
import { SessionProvider } from "../engine/session-context";
import type { SessionStore } from "../engine/session-store";
import { installFakeBridge } from "../shell/fake-bridge";
import { createWorkspaceDeletionStore } from "./deletion-store";
import { createSessionTitleStore } from "./session-title-store";
import { createWorkspaceTaskGroupStore, WorkspaceTaskGroupProvider } from "./task-group-store";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { TaskSidebar } from "./TaskSidebar";
import { WorkspaceProvider } from "./workspace-context";
import { createWorkspaceStore } from "./workspace-store";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";

const record = (id: string, title: string, workspacePath: string | null, at: number): SessionRecord => ({
  id,
  directory: null,
  workspacePath,
  title,
  lastUserMessageAt: at,
  time: { created: at, updated: at },
});

function renderSidebar(
  statusOf: (path: string) => string | Promise<string>,
  paid?: { gateway: FakePaidGateway; collapsed: Accessor<boolean> },
  experts?: ExpertStore,
  collapsed?: Accessor<boolean>,
) {
  const calls: Array<[string, unknown]> = [];
  installFakeBridge(async (name, args) => {
    calls.push([name, args]);
    if (name === "check_workspace_directory") return statusOf((args as { path: string }).path);
    if (name === "session_title_list") return { version: 1, sessions: {} };
    return null;
  });
  const [sessions, setSessions] = createSignal<SessionRecord[]>([
    record("a1", "季度汇总", "/w/reports", 30),
    record("a2", "预算说明", "/w/reports/", 20),
    record("t1", "Trip", "/w/travel", 10),
    record("d1", "闲聊", null, 5),
  ]);
  const [selected, setSelected] = createSignal<string | null>(null);
  const [statuses, setStatuses] = createSignal<Record<string, string>>({});
  const [pending, setPending] = createSignal<string[]>([]);
  const roundListeners = new Set<(id: string) => void>();
  const store = {
    sessions,
    setSessions,
    pendingPermissions: () =>
      pending().map((sessionID, index) => ({ id: String(index), sessionID, receivedAt: 100 + index })),
    sessionStatusById: statuses,
    messages: () => [],
    todos: () => [],
    onRoundCompleted: (listener: (id: string) => void) => {
      roundListeners.add(listener);
      return () => roundListeners.delete(listener);
    },
    selectSession: vi.fn(async () => {}),
    setMessages: () => {},
    setTodos: () => {},
    selectedSession: () => null,
  } as unknown as SessionStore;
  const order: string[] = [];
  (store.selectSession as ReturnType<typeof vi.fn>).mockImplementation(async (id: string) => {
    order.push(`select ${id}`);
    setSelected(id);
  });
  const result = render(() => {
    const workspace = createWorkspaceStore();
    const groups = createWorkspaceTaskGroupStore();
    const deletions = createWorkspaceDeletionStore();
    const titles = createSessionTitleStore({ sessions, setSessions });
    return (
      <SessionProvider
        store={store}
        client={() => null}
        selectedSessionId={selected}
        setSelectedSessionId={setSelected}
      >
        <WorkspaceProvider
          value={{
            workspace,
            deletions,
            titles,
            allSessionIds: () => sessions().map((s) => s.id),
            sessionsLoaded: () => true,
          }}
        >
          <WorkspaceTaskGroupProvider store={groups}>
            {paid ? (
              <PaidFeatureProvider
                gateway={paid.gateway}
                getCreditUpgradeConfirmed={() => true}
                markCreditUpgradeConfirmed={() => {}}
                refreshUserInfo={() => {}}
              >
                <TaskSidebar collapsed={paid.collapsed()} onCollapsedChange={() => {}} />
              </PaidFeatureProvider>
            ) : experts ? (
              <ExpertStoreProvider store={experts}>
                <TaskSidebar collapsed={collapsed?.() ?? false} onCollapsedChange={() => {}} />
              </ExpertStoreProvider>
            ) : (
              <TaskSidebar collapsed={false} onCollapsedChange={() => {}} />
            )}
          </WorkspaceTaskGroupProvider>
        </WorkspaceProvider>
      </SessionProvider>
    );
  });
  const completeRound = (id: string) => {
    for (const listener of roundListeners) listener(id);
  };
  return { ...result, calls, order, setSessions, setStatuses, setPending, setSelected, completeRound };
}

/** The expert store's page flag, noting its changes among the selections. */
function expertPage(order: () => string[]) {
  const [pageOpen, setPageOpen] = createSignal(true);
  const store = {
    pageOpen,
    setPageOpen: (open: boolean) => {
      order().push(open ? "open expert page" : "close expert page");
      setPageOpen(open);
    },
    select: () => {},
  };
  return store as unknown as ExpertStore;
}

const tracked = vi.hoisted(() => [] as Array<[string, Record<string, unknown>]>);
vi.mock("../analytics/analytics", () => ({
  track: (key: string, properties: Record<string, unknown> = {}) => tracked.push([key, properties]),
}));
const events = (key: string) => tracked.filter(([name]) => name === key).map(([, properties]) => properties);

vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => {
  localStorage.clear();
  tracked.length = 0;
  reportNoAnimations();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the registration bonus", () => {
  it.each([
    ["the catalogue loads", false, true],
    ["the catalogue fails", true, false],
  ])("is asked for once the sidebar opens: %s", async (_case, fails, shown) => {
    const gateway = createFakePaidGateway();
    if (fails) gateway.failNext.catalog = new Error("offline");
    const [collapsed, setCollapsed] = createSignal(true);
    renderSidebar(() => "available", { gateway, collapsed });
    await Promise.resolve();
    expect(gateway.calls.catalog).toBe(0);
    setCollapsed(false);
    await waitFor(() => expect(gateway.calls.catalog).toBe(1));
    if (shown) {
      const dismiss = await screen.findByRole("button", { name: "关闭注册奖励提示" });
      expect(dismiss.parentElement?.textContent).toContain("新用户注册即送 2000 积分");
    } else {
      await Promise.resolve();
      expect(screen.queryByRole("button", { name: "关闭注册奖励提示" })).toBeNull();
    }
  });
});

describe("the task list", () => {
  it("groups the tasks by workspace, newest first, with the tasks without one under 默认", async () => {
    renderSidebar(() => "available");
    const sections = await screen.findAllByRole("region");
    expect(sections.map((s) => s.getAttribute("aria-label"))).toEqual(["reports", "travel", "默认"]);
    const reports = within(sections[0] as HTMLElement);
    expect(reports.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["季度汇总", "预算说明"]);
  });

  it("names each row's 更多操作 with its task, and 置顶 is an item that is on or off", async () => {
    renderSidebar(() => "available");
    const reports = within(await screen.findByRole("region", { name: "reports" }));
    expect(
      reports.getAllByRole("button", { name: /^更多操作 / }).map((b) => b.getAttribute("aria-labelledby")),
    ).toHaveLength(2);
    expect(reports.getByRole("button", { name: "更多操作 季度汇总" })).toBeTruthy();
    expect(reports.getByRole("button", { name: "更多操作 预算说明" })).toBeTruthy();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "工作区 reports 更多操作" }));
    const pin = await screen.findByRole("menuitemcheckbox", { name: "置顶" });
    expect(pin.getAttribute("aria-checked")).toBe("false");
    expect(pin.hasAttribute("aria-pressed")).toBe(false);
    await user.click(pin);
    await user.click(screen.getByRole("button", { name: "工作区 reports 更多操作" }));
    expect((await screen.findByRole("menuitemcheckbox", { name: "取消置顶" })).getAttribute("aria-checked")).toBe(
      "true",
    );
  });

  it.each([
    ["missing", "该项目文件夹已被删除或移动"],
    ["permissionDenied", "没有权限访问该项目文件夹，请授权或重新选择目录"],
  ])("shows a %s folder's status and refuses new tasks there", async (status, text) => {
    const { calls } = renderSidebar((path) => (path === "/w/travel" ? status : "available"));
    const travel = await screen.findByRole("region", { name: "travel" });
    await waitFor(() => expect(within(travel).getByText(text)).toBeTruthy());
    const button = within(travel).getByRole("button", { name: `在工作区 travel 新建任务，${text}` });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    button.click();
    expect(calls.filter(([name]) => name === "check_workspace_directory")).toHaveLength(2);
    const reports = screen.getByRole("region", { name: "reports" });
    expect(
      within(reports).getByRole("button", { name: "在工作区 reports 新建任务" }).getAttribute("aria-disabled"),
    ).toBeNull();
    await userEvent.setup().click(within(travel).getByRole("button", { name: "工作区 travel 更多操作" }));
    expect(screen.getByRole("menuitem", { name: `在文件夹中打开，${text}` }).getAttribute("aria-disabled")).toBe(
      "true",
    );
    expect(within(travel).getByText("Trip")).toBeTruthy();
  });

  it("draws only the rows near the viewport of 2,000 tasks, and a new task's row at once", async () => {
    const { setSessions } = renderSidebar(() => "available");
    const many = Array.from({ length: 2000 }, (_, i) => record(`m${i}`, `任务 ${i}`, null, 10_000 - i));
    setSessions(many);
    const section = await screen.findByRole("region", { name: "默认" });
    const rows = () => within(section).queryAllByRole("listitem");
    await waitFor(() => expect(rows().length).toBeGreaterThan(10));
    expect(rows().length).toBeLessThan(100);
    expect(rows()[0]?.textContent).toBe("任务 0");
    const list = within(section).getByRole("list");
    // The rows left out stand as space, so the list is as tall as all its rows.
    const drawnHeight = rows().length * 31;
    const space = parseFloat(list.style.paddingTop || "0") + parseFloat(list.style.paddingBottom || "0");
    expect(space + drawnHeight).toBeGreaterThan(2000 * 31 * 0.9);

    setSessions([record("fresh", "新的任务", null, 20_000), ...many]);
    await waitFor(() => expect(rows()[0]?.textContent).toBe("新的任务"));
    expect(rows().length).toBeLessThan(100);

    // Scrolled far down, the rows there are drawn instead.
    const scroller = section.closest<HTMLElement>(".overflow-y-auto");
    if (!scroller) throw new Error("no scrolling list");
    // (jsdom keeps no scroll position of its own.)
    Object.defineProperty(scroller, "scrollTop", { configurable: true, value: 1500 * 31 });
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows().some((row) => row.textContent === "任务 1500")).toBe(true));
    expect(rows().some((row) => row.textContent === "任务 0")).toBe(false);
    expect(rows().length).toBeLessThan(100);
  });

  it("shows the sort button only while the header is hovered, the button is focused or its menu is open", async () => {
    renderSidebar(() => "available");
    const sort = await screen.findByRole("button", { name: "任务分组排序" });
    const header = screen.getByText("任务列表").parentElement as HTMLElement;
    // The button's own box (its wrapper) carries whether it shows.
    const shown = () => getComputedStyle(sort.closest("[style*=opacity]") as HTMLElement).opacity !== "0";
    expect(shown()).toBe(false);
    fireEvent.pointerEnter(header);
    expect(shown()).toBe(true);
    fireEvent.pointerLeave(header);
    expect(shown()).toBe(false);
    fireEvent.focusIn(sort);
    expect(shown()).toBe(true);
    fireEvent.focusOut(sort);
    expect(shown()).toBe(false);
    const user = userEvent.setup();
    fireEvent.pointerEnter(header);
    await user.click(sort);
    fireEvent.pointerLeave(header);
    expect(await screen.findByRole("menu", { name: "任务分组排序" })).toBeTruthy();
    expect(shown()).toBe(true);
    await user.click(screen.getByRole("menuitemradio", { name: "按创建时间" }));
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    // The focus is back on the button, which shows until the focus moves on.
    await waitFor(() => expect(document.activeElement).toBe(sort));
    expect(shown()).toBe(true);
    fireEvent.pointerLeave(header);
    fireEvent.focusOut(sort);
    expect(shown()).toBe(false);
  });
});

describe("menus of the task list", () => {
  it.each([
    { menu: "a group's", trigger: () => screen.getByRole("button", { name: "工作区 travel 更多操作" }) },
    {
      menu: "a task's",
      trigger: () =>
        within(screen.getByRole("list", { name: "travel 的任务" })).getByRole("button", { name: /^更多操作 / }),
    },
  ])("$menu stays open while the task list is read again", async ({ trigger }) => {
    const { setSessions } = renderSidebar(() => "available");
    await screen.findByText("Trip");
    const user = userEvent.setup();
    const button = trigger();
    await user.click(button);
    await screen.findByRole("menu");
    // The same tasks arrive again as new records, as a reload of the list brings them.
    setSessions((list) => list.map((task) => ({ ...task, time: { ...task.time } })));
    expect(button.isConnected).toBe(true);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menu")).toBeTruthy();
  });
});

describe("the user menu from the keyboard", () => {
  it("the arrows reach 积分余额, read with the balance, and choosing it keeps the menu open", async () => {
    renderSidebar(() => "available");
    const user = userEvent.setup();
    screen.getByRole("button", { name: "打开用户菜单" }).focus();
    await user.keyboard("{Enter}");
    const menu = await screen.findByRole("menu", { name: "打开用户菜单" });
    const balance = within(menu).getByRole("menuitem", { name: "积分余额：—" });
    const more = within(menu).getByRole("menuitem", { name: "获取更多积分" });
    await waitFor(() => expect(document.activeElement).toBe(balance));
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(more);
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(balance);
    await user.keyboard("{Enter}");
    expect(screen.getByRole("menu", { name: "打开用户菜单" })).toBe(menu);
    // 获取更多积分 still says the balance it would add to.
    expect(document.getElementById(more.getAttribute("aria-describedby") ?? "")?.textContent).toBe("积分余额：—");
  });
});

describe("renaming a task whose title cannot be saved", () => {
  beforeEach(() => clearToasts());

  it.each([
    {
      failure: "a full disk",
      error: "Failed to replace session title metadata: No space left on device (os error 28)",
      field: "磁盘空间已满，请清理磁盘后重试",
    },
    { failure: "anything else", error: "Failed to replace session title metadata: Permission denied", field: null },
  ])("on $failure keeps the dialog with the failure toast and says why when it can", async ({ error, field }) => {
    renderSidebar(() => "available");
    await screen.findByText("Trip");
    installFakeBridge(async (name) => {
      if (name === "session_title_set_manual") throw new Error(error);
      if (name === "session_title_list") return { version: 1, sessions: {} };
      return name === "check_workspace_directory" ? "available" : null;
    });
    const user = userEvent.setup();
    await user.click(
      within(screen.getByRole("list", { name: "travel 的任务" })).getByRole("button", { name: /^更多操作 / }),
    );
    await user.click(await screen.findByRole("menuitem", { name: "重命名" }));
    const input = (await screen.findByTestId("rename-input")) as HTMLInputElement;
    await user.clear(input);
    await user.type(input, "行程安排");
    await user.click(screen.getByRole("button", { name: "保存" }));
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toEqual(["重命名失败，请重试"]));
    const dialog = screen.getByTestId("rename-dialog");
    expect(input.value).toBe("行程安排");
    if (field) expect(within(dialog).getByText(field)).toBeTruthy();
    else expect(within(dialog).queryByText(/磁盘/)).toBeNull();
    expect((within(dialog).getByRole("button", { name: "保存" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("leaving the expert page", () => {
  it("a click on a task closes the expert page before the task is selected", async () => {
    let steps: string[] = [];
    const experts = expertPage(() => steps);
    const { order } = renderSidebar(() => "available", undefined, experts);
    steps = order;
    expect(screen.getByRole("button", { name: "专家" }).getAttribute("aria-pressed")).toBe("true");
    (await screen.findByText("Trip")).click();
    await waitFor(() => expect(order).toEqual(["close expert page", "select t1"]));
    expect(screen.getByRole("button", { name: "专家" }).getAttribute("aria-pressed")).toBe("false");
  });
});

describe("a folder still being checked", () => {
  it("holds back new tasks and opening the folder with 正在检查项目文件夹, while its tasks stay usable", async () => {
    renderSidebar((path) => (path === "/w/travel" ? new Promise<string>(() => {}) : "available"));
    const travel = await screen.findByRole("region", { name: "travel" });
    const button = within(travel).getByRole("button", { name: "在工作区 travel 新建任务，正在检查项目文件夹" });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    await userEvent.setup().click(within(travel).getByRole("button", { name: "工作区 travel 更多操作" }));
    expect(
      (await screen.findByRole("menuitem", { name: "在文件夹中打开，正在检查项目文件夹" })).getAttribute(
        "aria-disabled",
      ),
    ).toBe("true");
    expect(within(travel).getByText("Trip")).toBeTruthy();
  });
});

describe("the rows' marks", () => {
  /** The mark a task's row shows: "running", "done" (with whether it is a concentric dot), "pending" or none. */
  const markOf = (title: string) => {
    const row = screen.getByText(title).closest("li") as HTMLElement;
    if (within(row).queryByLabelText("运行中")) return "running";
    const done = within(row).queryByRole("img", { name: "任务已完成" });
    if (done) return done.children.length === 1 && done.children[0]?.children.length === 0 ? "done" : "hollow";
    if (within(row).queryByText("待确认")) return "pending";
    return "none";
  };

  it("a task that finishes while another is shown is marked done until it is opened; a waiting request shows 待确认", async () => {
    const sidebar = renderSidebar(() => "available");
    await screen.findByText("Trip");
    sidebar.setSelected("a1");
    sidebar.setStatuses({ t1: "running", a2: "running" });
    expect([markOf("Trip"), markOf("预算说明")]).toEqual(["running", "running"]);

    // Both finish; only the one not shown gets the dot.
    sidebar.setStatuses({});
    sidebar.completeRound("t1");
    sidebar.completeRound("a1");
    expect([markOf("Trip"), markOf("季度汇总"), markOf("预算说明")]).toEqual(["done", "none", "none"]);

    // A request waiting on it shows instead of the dot, and running again clears the dot.
    sidebar.setPending(["t1"]);
    expect(markOf("Trip")).toBe("pending");
    sidebar.setPending([]);
    sidebar.setStatuses({ t1: "running" });
    sidebar.setStatuses({});
    expect(markOf("Trip")).toBe("none");

    // Finished again: opening it clears the dot.
    sidebar.completeRound("t1");
    expect(markOf("Trip")).toBe("done");
    screen.getByText("Trip").click();
    await waitFor(() => expect(markOf("Trip")).toBe("none"));
  });

  it("reports status changes with the session's statuses and each time a shown row turns 待确认", async () => {
    const { show } = installFakeIntersectionObserver();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const sidebar = renderSidebar(() => "available");
      await screen.findByText("Trip");
      sidebar.setStatuses({ t1: "running" });
      sidebar.setPending(["t1"]);
      sidebar.setPending([]);
      sidebar.setStatuses({});
      expect(events("task_status_changed")).toEqual([
        { task_id: "t1", old_status: "idle", new_status: "running" },
        { task_id: "t1", old_status: "running", new_status: "idle" },
      ]);

      // The row was shown before it turned to 待确认: the badge's exposure is observed then.
      sidebar.setPending(["t1"]);
      show(screen.getByText("待确认"));
      await vi.advanceTimersByTimeAsync(400);
      expect(events("pending_badge_exposed")).toEqual([{ task_id: "t1" }]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the group icon", () => {
  it("has a drawing of its own for pinned or not and collapsed or not", async () => {
    renderSidebar(() => "available");
    const travel = await screen.findByRole("region", { name: "travel" });
    const icon = () =>
      within(travel)
        .getByRole("button", { name: /工作区 travel$/ })
        .querySelector("span")?.innerHTML;
    const user = userEvent.setup();
    const drawings = new Set<string | undefined>();
    for (const step of ["pin", "collapse", "pin", "collapse"]) {
      drawings.add(icon());
      if (step === "collapse") await user.click(within(travel).getByRole("button", { name: /工作区 travel$/ }));
      else {
        await user.click(within(travel).getByRole("button", { name: "工作区 travel 更多操作" }));
        await user.click(await screen.findByRole("menuitemcheckbox", { name: /置顶/ }));
      }
    }
    expect(drawings.size).toBe(4);
  });
});

describe("collapsing the sidebar", () => {
  it("slides its width over 300 ms, and its expert entry is observed again once it is back", async () => {
    const { show } = installFakeIntersectionObserver();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const [collapsed, setCollapsed] = createSignal(false);
      renderSidebar(
        () => "available",
        undefined,
        expertPage(() => []),
        collapsed,
      );
      const frame = () => screen.queryByTestId("task-sidebar-frame");
      show(screen.getByRole("button", { name: "专家" }));
      await vi.advanceTimersByTimeAsync(400);
      expect(events("expert_nav_exposure")).toHaveLength(1);

      setCollapsed(true);
      // Still drawn while it slides shut, then gone.
      expect(frame()?.style.width).toBe("0px");
      expect(screen.getByRole("navigation", { name: "任务侧边栏" })).toBeTruthy();
      await vi.advanceTimersByTimeAsync(300);
      expect(screen.queryByRole("navigation", { name: "任务侧边栏" })).toBeNull();

      setCollapsed(false);
      // Drawn at once from no width, then sliding open to its full width.
      expect(frame()?.style.width).toBe("0px");
      await waitFor(() => expect(frame()?.style.width).toBe("260px"));
      expect(frame()?.style.transition).toBe("width 300ms ease-out");
      show(screen.getByRole("button", { name: "专家" }));
      await vi.advanceTimersByTimeAsync(400);
      expect(events("expert_nav_exposure")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
