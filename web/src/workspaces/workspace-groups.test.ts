import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_GROUP_ID,
  groupTasksByWorkspace,
  normalizeWorkspacePath,
  type TaskItem,
  taskGroupId,
  workspaceBaseName,
  workspaceGreeting,
  workspacePathKey,
} from "./paths";
import { createWorkspaceTaskGroupStore, readTaskGroupState, TASK_GROUPS_KEY } from "./task-group-store";
import { createWorkspaceStore, RECENT_WORKSPACES_KEY } from "./workspace-store";

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("workspace paths", () => {
  it.each([
    ["C:\\Work\\", "c:/work", true],
    ["/home/a/", "/home/a", true],
    ["/home/a/", "/home/A", false],
    ["\\\\srv\\Share\\", "\\\\SRV\\share", true],
  ])("%s and %s are one workspace: %s", (a, b, same) => {
    expect(workspacePathKey(a) === workspacePathKey(b)).toBe(same);
  });

  it.each([
    ["  /data/reports//  ", "/data/reports", "reports"],
    ["/", "/", "/"],
    ["C:\\", "C:\\", "C:"],
    ["//", "", ""],
    ["", "", ""],
  ])("%j normalises to %j named %j", (path, normalized, name) => {
    expect(normalizeWorkspacePath(path)).toBe(normalized);
    expect(workspaceBaseName(path)).toBe(name);
  });

  it("groups without a path into the default group and greets by name", () => {
    expect(taskGroupId(null)).toBe(DEFAULT_GROUP_ID);
    expect(taskGroupId("//")).toBe(DEFAULT_GROUP_ID);
    expect(workspaceGreeting("/home/u/季度报告")).toBe("我们可以在 季度报告 中做些什么？");
    expect(workspaceGreeting("/home/u/x", " 我的项目 ")).toBe("我们可以在 我的项目 中做些什么？");
    expect(workspaceGreeting(null)).not.toContain("{");
  });
});

const task = (id: string, workspacePath: string | null, createdAt: number, lastUserMessageAt: number): TaskItem => ({
  id,
  title: id,
  workspacePath,
  createdAt,
  lastUserMessageAt,
  status: "idle",
  hasPendingPermission: false,
});
const noPrefs = { pinnedAtByGroupId: {}, createdAtByGroupId: {}, nameByGroupId: {} };
const summary = (groups: ReturnType<typeof groupTasksByWorkspace>) =>
  groups.map((g) => `${g.name}:${g.tasks.map((t) => t.id).join(",")}`);

describe("grouping tasks by workspace", () => {
  const tasks = [
    task("a1", "/w/alpha", 100, 500),
    task("b1", "/w/beta/", 50, 900),
    task("a2", "/w/alpha", 300, 700),
    task("d1", null, 10, 100),
    task("a3", "/w/alpha", 200, 700),
  ];

  it("orders groups by their last message, or by creation in created mode", () => {
    expect(summary(groupTasksByWorkspace(tasks, "updated", noPrefs))).toEqual(["beta:b1", "alpha:a2,a3,a1", "默认:d1"]);
    expect(summary(groupTasksByWorkspace(tasks, "created", noPrefs))).toEqual(["alpha:a2,a3,a1", "beta:b1", "默认:d1"]);
  });

  it("puts pinned groups first, in the order they were pinned", () => {
    const prefs = { ...noPrefs, pinnedAtByGroupId: { [DEFAULT_GROUP_ID]: 5, "/w/alpha": 9 } };
    expect(summary(groupTasksByWorkspace(tasks, "updated", prefs))).toEqual(["默认:d1", "alpha:a2,a3,a1", "beta:b1"]);
  });

  it("uses stored creation times and custom names, never for the default group", () => {
    const prefs = {
      ...noPrefs,
      createdAtByGroupId: { "/w/beta": 1 },
      nameByGroupId: { "/w/beta": "报告", [DEFAULT_GROUP_ID]: "其它" },
    };
    const groups = groupTasksByWorkspace(tasks, "created", prefs);
    expect(summary(groups)).toEqual(["alpha:a2,a3,a1", "默认:d1", "报告:b1"]);
    expect(groups.find((g) => g.path === "/w/alpha")?.createdAt).toBe(100);
  });
});

describe("task-group preferences", () => {
  it("reads junk as defaults and drops names of the default group and blank names", () => {
    const state = readTaskGroupState(
      JSON.stringify({
        sortMode: "newest",
        collapsedGroupIds: ["a", "a", 3],
        pinnedAtByGroupId: { a: 1, b: "x", c: Infinity },
        nameByGroupId: { [DEFAULT_GROUP_ID]: "Mine", x: "  ", y: " Y " },
      }),
    );
    expect(state).toEqual({
      sortMode: "updated",
      collapsedGroupIds: ["a"],
      pinnedAtByGroupId: { a: 1 },
      createdAtByGroupId: {},
      nameByGroupId: { y: "Y" },
    });
    expect(readTaskGroupState("not json").sortMode).toBe("updated");
    expect(readTaskGroupState("[1]").collapsedGroupIds).toEqual([]);
  });

  it("pins, renames and keeps the earliest creation time, writing only on change", () => {
    createRoot((dispose) => {
      const store = createWorkspaceTaskGroupStore();
      store.toggleGroupPinned("/a", 10);
      store.toggleGroupPinned("/b", 20);
      store.toggleGroupPinned("/a", 30);
      store.toggleGroupPinned("/a", 40);
      expect(store.state.pinnedAtByGroupId).toEqual({ "/b": 20, "/a": 40 });
      expect(() => store.renameGroup(DEFAULT_GROUP_ID, "x")).toThrow("默认分组不可重命名");
      expect(() => store.renameGroup("/a", "  ")).toThrow("工作区名称不能为空");
      store.renameGroup("/a", " Alpha ");
      expect(JSON.parse(localStorage.getItem(TASK_GROUPS_KEY) ?? "{}").nameByGroupId).toEqual({ "/a": "Alpha" });

      store.ensureGroupCreatedAt([{ workspacePath: "/a", createdAt: 50 }]);
      const written = localStorage.getItem(TASK_GROUPS_KEY);
      localStorage.setItem(TASK_GROUPS_KEY, "marker");
      store.ensureGroupCreatedAt([{ workspacePath: "/a/", createdAt: 70 }]);
      expect(localStorage.getItem(TASK_GROUPS_KEY)).toBe("marker");
      expect(store.state.createdAtByGroupId["/a"]).toBe(50);
      store.ensureGroupCreatedAt([{ workspacePath: "/a", createdAt: 20 }]);
      expect(store.state.createdAtByGroupId["/a"]).toBe(20);
      expect(written).not.toBe("marker");
      dispose();
    });
  });

  it("removes a group's preferences only after the write succeeded", () => {
    createRoot((dispose) => {
      const store = createWorkspaceTaskGroupStore();
      store.setGroupCollapsed("/a", true);
      store.toggleGroupPinned("/a", 1);
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = () => {
        throw new Error("quota");
      };
      try {
        expect(() => store.removeGroupPreferences("/a")).toThrow("quota");
        expect(store.isCollapsed("/a")).toBe(true);
        store.setGroupCollapsed("/b", true);
        expect(store.isCollapsed("/b")).toBe(true);
      } finally {
        Storage.prototype.setItem = setItem;
      }
      store.removeGroupPreferences("/a");
      expect(store.isCollapsed("/a")).toBe(false);
      expect(store.state.pinnedAtByGroupId).toEqual({});
      dispose();
    });
  });
});

describe("the workspace store", () => {
  it("keeps the three most recent workspaces, newest first, without duplicates", () => {
    createRoot((dispose) => {
      let clock = 0;
      const store = createWorkspaceStore(() => ++clock);
      for (const path of ["/one", "/two", "/three", "/two/", "/four"]) store.selectWorkspace(path);
      expect(store.recentWorkspaces().map((w) => w.path)).toEqual(["/four", "/two", "/three"]);
      expect(JSON.parse(localStorage.getItem(RECENT_WORKSPACES_KEY) ?? "[]")).toHaveLength(3);
      dispose();
    });
  });

  it("ignores selections while locked and unlocks for a new task", () => {
    createRoot((dispose) => {
      const store = createWorkspaceStore();
      store.bindSession("/bound/");
      store.selectWorkspace("/other");
      store.clearSelectedWorkspace();
      expect(store.selectedWorkspacePath()).toBe("/bound");
      store.startNewTask();
      expect(store.workspaceLocked()).toBe(false);
      expect(store.selectedWorkspacePath()).toBeNull();
      dispose();
    });
  });

  it("keeps a chosen folder selected when the recent list cannot be saved", () => {
    createRoot((dispose) => {
      const store = createWorkspaceStore();
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = () => {
        throw new Error("quota");
      };
      try {
        expect(() => store.selectWorkspace("/chosen")).not.toThrow();
      } finally {
        Storage.prototype.setItem = setItem;
      }
      expect(store.selectedWorkspacePath()).toBe("/chosen");
      dispose();
    });
  });

  it("reads bad stored entries away", () => {
    localStorage.setItem(
      RECENT_WORKSPACES_KEY,
      JSON.stringify([{ path: "", lastUsedAt: 1 }, { path: "/a", lastUsedAt: "x" }, { path: "/b", lastUsedAt: 2 }, 7]),
    );
    createRoot((dispose) => {
      expect(createWorkspaceStore().recentWorkspaces()).toEqual([{ path: "/b", lastUsedAt: 2 }]);
      dispose();
    });
  });
});
