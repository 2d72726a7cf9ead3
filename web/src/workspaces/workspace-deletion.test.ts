import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "../kit/toast";
import { createWorkspaceDeletionRunner } from "./deletion-runner";
import { createWorkspaceDeletionStore, type DeletionStorage, WORKSPACE_DELETIONS_KEY } from "./deletion-store";

/** Local storage whose writes can be made to fail. */
function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage = {
    failWrites: false,
    writes: 0,
    getItem: (key: string) => data.get(key) ?? null,
    setItem(key: string, value: string) {
      storage.writes += 1;
      if (storage.failWrites) throw new Error("storage full");
      data.set(key, value);
    },
    jobs: () => JSON.parse(data.get(WORKSPACE_DELETIONS_KEY) ?? "[]") as Array<Record<string, unknown>>,
  };
  return storage satisfies DeletionStorage;
}

interface Harness {
  storage: ReturnType<typeof memoryStorage>;
  store: ReturnType<typeof createWorkspaceDeletionStore>;
  runner: ReturnType<typeof createWorkspaceDeletionRunner>;
  deleted: string[];
  setClient: (on: boolean) => void;
  setLoaded: (on: boolean) => void;
  listed: () => readonly string[];
  setListed: (ids: string[]) => void;
  failing: Set<string>;
  /** Tasks the engine refuses to delete and does not list, and those the page holds as never recorded. */
  missing: Set<string>;
  unrecorded: Set<string>;
  forgotten: string[];
  maxInFlight: () => number;
  dispose: () => void;
}

function harness(options: {
  listed: string[];
  storage?: ReturnType<typeof memoryStorage>;
  client?: boolean;
  selected?: string;
}): Harness {
  const storage = options.storage ?? memoryStorage();
  return createRoot((dispose) => {
    const [listed, setListed] = createSignal<readonly string[]>(options.listed);
    const [loaded, setLoaded] = createSignal(true);
    const failing = new Set<string>();
    const missing = new Set<string>();
    const unrecorded = new Set<string>();
    const forgotten: string[] = [];
    const deleted: string[] = [];
    let inFlight = 0;
    let most = 0;
    const engine = {
      session: {
        delete: vi.fn(async ({ sessionID }: { sessionID: string }) => {
          inFlight += 1;
          most = Math.max(most, inFlight);
          await Promise.resolve();
          inFlight -= 1;
          if (failing.has(sessionID)) return { error: new Error("请先停止专家任务再删除会话") };
          if (missing.has(sessionID)) return { error: new Error("Expert deletion rollout identity mismatch") };
          deleted.push(sessionID);
          setListed((ids) => ids.filter((id) => id !== sessionID));
          return { data: { ok: true } };
        }),
        list: vi.fn(async () => ({
          data: listed()
            .filter((id) => !missing.has(id))
            .map((id) => ({ id })),
        })),
      },
    };
    const [client, setClient] = createSignal<unknown>(options.client === false ? null : engine);
    const store = createWorkspaceDeletionStore(storage, () => Date.now());
    const runner = createWorkspaceDeletionRunner({
      store,
      removeGroupPreferences: () => {},
      client,
      sessionIds: listed,
      sessionsLoaded: loaded,
      selectedSessionId: () => options.selected ?? null,
      showHome: () => {},
      forgetUnrecorded: (id) => {
        if (!unrecorded.has(id)) return false;
        forgotten.push(id);
        return true;
      },
    });
    return {
      storage,
      store,
      runner,
      deleted,
      setClient: (on) => setClient(on ? engine : null),
      setLoaded,
      listed,
      setListed: (ids) => setListed(ids),
      failing,
      missing,
      unrecorded,
      forgotten,
      maxInFlight: () => most,
      dispose,
    };
  });
}

const storedJob = (overrides: Record<string, unknown>) => ({
  id: "job-1",
  workspacePath: "/w/reports",
  sessionIds: ["s1", "s2", "s3"],
  remainingSessionIds: ["s1", "s2", "s3"],
  preferencesCleared: true,
  createdAt: 1,
  retryCount: 0,
  nextRetryAt: null,
  ...overrides,
});

let toasts: string[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  toasts = [];
  vi.spyOn(toast, "error").mockImplementation((text: string) => toasts.push(text));
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("deleting a workspace", () => {
  it("hides the group at once, deletes its tasks one after another and then forgets the job", async () => {
    const h = harness({ listed: ["s1", "s2", "s3", "other"] });
    expect(h.runner.startWorkspaceDeletion({ workspacePath: "/w/reports/", sessionIds: ["s1", "s2", "s3"] })).toBe(
      true,
    );
    expect([...h.store.hiddenSessionIds()]).toEqual(["s1", "s2", "s3"]);
    expect(h.storage.jobs()[0]).toMatchObject({ workspacePath: "/w/reports", preferencesCleared: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(h.deleted).toEqual(["s1", "s2", "s3"]);
    expect(h.maxInFlight()).toBe(1);
    expect(h.storage.jobs()).toEqual([]);
    expect(h.listed()).toEqual(["other"]);
    expect(toasts).toEqual([]);
    h.dispose();
  });

  it("waits for the engine and resumes a stored job after a reload, deleting only what remains", async () => {
    const storage = memoryStorage({
      [WORKSPACE_DELETIONS_KEY]: JSON.stringify([storedJob({ remainingSessionIds: ["s2", "s3"] })]),
    });
    const h = harness({ listed: ["s2", "s3", "s9"], storage, client: false });
    expect(h.store.isHidden("s1")).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.deleted).toEqual([]);
    h.setClient(true);
    await vi.advanceTimersByTimeAsync(10);
    expect(h.deleted).toEqual(["s2", "s3"]);
    expect(storage.jobs()).toEqual([]);
    h.dispose();
  });

  it("marks a task deleted elsewhere without calling the engine", async () => {
    const storage = memoryStorage({ [WORKSPACE_DELETIONS_KEY]: JSON.stringify([storedJob({})]) });
    const h = harness({ listed: ["s2"], storage });
    await vi.advanceTimersByTimeAsync(10);
    expect(h.deleted).toEqual(["s2"]);
    expect(storage.jobs()).toEqual([]);
    h.dispose();
  });

  it("retries failed rounds with growing delays and tells the user only once", async () => {
    const h = harness({ listed: ["s1", "s2"] });
    h.failing.add("s2");
    h.runner.startWorkspaceDeletion({ workspacePath: "/w", sessionIds: ["s1", "s2"] });
    await vi.advanceTimersByTimeAsync(1100);
    expect(h.deleted).toEqual(["s1"]);
    expect(h.storage.jobs()[0]).toMatchObject({ remainingSessionIds: ["s2"], retryCount: 1 });
    expect(toasts).toEqual(["删除失败，请稍后再试"]);
    const firstRetry = h.storage.jobs()[0]?.nextRetryAt as number;
    expect(firstRetry - Date.now()).toBeGreaterThan(1500);

    await vi.advanceTimersByTimeAsync(2000 + 1100);
    expect(h.storage.jobs()[0]).toMatchObject({ retryCount: 2 });
    expect((h.storage.jobs()[0]?.nextRetryAt as number) - Date.now()).toBeGreaterThan(3500);
    expect(toasts).toHaveLength(1);

    h.failing.clear();
    await vi.advanceTimersByTimeAsync(4100);
    expect(h.deleted).toEqual(["s1", "s2"]);
    expect(h.storage.jobs()).toEqual([]);
    h.dispose();
  });

  it("refuses a deletion it cannot store, and never carries out one reported as failed", async () => {
    const h = harness({ listed: ["s1"] });
    h.storage.failWrites = true;
    expect(h.runner.startWorkspaceDeletion({ workspacePath: "/w", sessionIds: ["s1"] })).toBe(false);
    expect(h.store.isHidden("s1")).toBe(false);
    expect(toasts).toEqual(["删除失败，请稍后再试"]);
    h.dispose();

    // The job is stored, but its commit and the cancellation both fail.
    const storage = memoryStorage();
    const g = harness({ listed: ["s1"], storage });
    const setItem = storage.setItem;
    storage.setItem = (key, value) => {
      if (storage.writes >= 1) {
        storage.writes += 1;
        throw new Error("storage full");
      }
      setItem(key, value);
    };
    expect(g.runner.startWorkspaceDeletion({ workspacePath: "/w", sessionIds: ["s1"] })).toBe(false);
    storage.setItem = setItem;
    await vi.advanceTimersByTimeAsync(120_000);
    g.setListed(["s1"]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(g.deleted).toEqual([]);
    expect(g.store.isHidden("s1")).toBe(false);
    g.dispose();

    // After a reload the unconfirmed job is dropped.
    expect(storage.jobs()).toHaveLength(1);
    const reloaded = harness({ listed: ["s1"], storage });
    await vi.advanceTimersByTimeAsync(10);
    expect(reloaded.deleted).toEqual([]);
    expect(storage.jobs()).toEqual([]);
    reloaded.dispose();
  });
});

describe("the stored deletion jobs", () => {
  it.each([
    ["not JSON", "{"],
    ["not a list", JSON.stringify({ id: "x" })],
    ["no session ids", JSON.stringify([storedJob({ sessionIds: [] })])],
    ["no path", JSON.stringify([storedJob({ workspacePath: "  " })])],
    ["no creation time", JSON.stringify([storedJob({ createdAt: "now" })])],
  ])("reads %s as no jobs", (_, text) => {
    createRoot((dispose) => {
      expect(createWorkspaceDeletionStore(memoryStorage({ [WORKSPACE_DELETIONS_KEY]: text })).jobs()).toEqual([]);
      dispose();
    });
  });

  it("cleans stored fields", () => {
    const text = JSON.stringify([
      storedJob({
        sessionIds: ["a", "a", "", 3, "b"],
        remainingSessionIds: ["b", "z"],
        retryCount: -2,
        nextRetryAt: "soon",
      }),
    ]);
    createRoot((dispose) => {
      const [job] = createWorkspaceDeletionStore(memoryStorage({ [WORKSPACE_DELETIONS_KEY]: text })).jobs();
      expect(job).toMatchObject({
        sessionIds: ["a", "b"],
        remainingSessionIds: ["b"],
        retryCount: 0,
        nextRetryAt: null,
      });
      dispose();
    });
  });

  it("guards its transitions", () => {
    createRoot((dispose) => {
      const store = createWorkspaceDeletionStore(memoryStorage());
      expect(() => store.beginDeletion({ workspacePath: " ", sessionIds: ["a"] })).toThrow(
        "Workspace deletion requires a path and at least one session",
      );
      const job = store.beginDeletion({ workspacePath: "/w", sessionIds: ["a"] });
      expect(() => store.completeDeletion(job.id)).toThrow(
        "Workspace deletion cannot complete while durable cleanup is pending",
      );
      store.markPreferencesCleared(job.id);
      expect(() => store.cancelDeletion(job.id)).toThrow("Committed workspace deletion cannot be cancelled");
      expect(store.markSessionDeleted("unknown", "a")).toBeNull();
      dispose();
    });
  });
});

describe("deleting one task", () => {
  it("tries three times, then shows the engine's reason and enables the task again", async () => {
    const h = harness({ listed: ["s1"] });
    h.failing.add("s1");
    const done = h.runner.deleteSessionWithRetry("s1");
    expect(h.runner.deletingSessionIds().has("s1")).toBe(true);
    expect(await h.runner.deleteSessionWithRetry("s1")).toBe(false);
    await vi.advanceTimersByTimeAsync(1100);
    expect(await done).toBe(false);
    expect(h.runner.deletingSessionIds().has("s1")).toBe(false);
    expect(toasts).toEqual(["删除失败：请先停止专家任务再删除会话"]);
    h.dispose();
  });

  it("forgets a task the engine never recorded when the engine cannot delete it, and no other task", async () => {
    const h = harness({ listed: ["unsent", "other", "recorded"] });
    h.missing.add("unsent").add("other");
    h.unrecorded.add("unsent").add("recorded");
    h.failing.add("recorded");
    expect(await h.runner.deleteSessionWithRetry("unsent")).toBe(true);
    expect(h.forgotten).toEqual(["unsent"]);
    expect(toasts).toEqual([]);

    // Not held as unrecorded, or listed by the engine: the engine's refusal stands.
    for (const id of ["other", "recorded"]) {
      const done = h.runner.deleteSessionWithRetry(id);
      await vi.advanceTimersByTimeAsync(1100);
      expect(await done).toBe(false);
    }
    expect(h.forgotten).toEqual(["unsent"]);
    expect(toasts).toEqual([
      "删除失败：Expert deletion rollout identity mismatch",
      "删除失败：请先停止专家任务再删除会话",
    ]);
    h.dispose();
  });
});
