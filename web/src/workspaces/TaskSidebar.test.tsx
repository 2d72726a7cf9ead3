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
  const store = {
    sessions,
    setSessions,
    pendingPermissions: () => [],
    sessionStatusById: () => ({}),
    messages: () => [],
    todos: () => [],
    onRoundCompleted: () => () => {},
    selectSession: vi.fn(async () => {}),
    setMessages: () => {},
    setTodos: () => {},
    selectedSession: () => null,
  } as unknown as SessionStore;
  const order: string[] = [];
  (store.selectSession as ReturnType<typeof vi.fn>).mockImplementation(async (id: string) => {
    order.push(`select ${id}`);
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
                <TaskSidebar collapsed={false} onCollapsedChange={() => {}} />
              </ExpertStoreProvider>
            ) : (
              <TaskSidebar collapsed={false} onCollapsedChange={() => {}} />
            )}
          </WorkspaceTaskGroupProvider>
        </WorkspaceProvider>
      </SessionProvider>
    );
  });
  return { ...result, calls, order, setSessions };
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

vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => {
  localStorage.clear();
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
        within(screen.getByRole("list", { name: "travel 的任务" })).getByRole("button", { name: "更多操作" }),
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
