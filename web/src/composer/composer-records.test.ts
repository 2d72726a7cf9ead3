// What the composer keeps of unsent text on a disk that fills up: the person is told at once,
// nothing typed leaves the page, and it reaches the disk once there is room again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DISK_FULL_TEXT } from "../errors/error-text";
import { createComposerRecords, RECORD_RETRY_MS, type RecordFile } from "./composer-records";
import { DRAFT_SAVE_DELAY_MS } from "./prompt-store";
import { makePromptHarness, memoryStorage, record } from "./test-support";

const NO_SPACE =
  "Failed to write composer records temp file /home/me/.local/share/Velquor/composer-records.json.tmp: No space left on device (os error 28)";

/** The record file on a disk that can be filled and freed. */
function disk(initial: Record<string, string> | null = null) {
  const state = { full: false, saved: initial, writes: 0, failure: NO_SPACE };
  const file: RecordFile = {
    read: async () => ({ ...(state.saved ?? {}) }),
    write: async (records) => {
      state.writes++;
      if (state.full) throw new Error(state.failure);
      state.saved = { ...records };
      return null;
    },
  };
  return { state, file };
}

async function loaded(file: RecordFile, legacy = memoryStorage()) {
  const records = createComposerRecords({ file, legacy });
  const told = { failed: [] as string[], written: 0 };
  records.watch({ failed: (text) => told.failed.push(text), written: () => told.written++ });
  await records.load();
  return { records, told };
}

const drafts = (saved: Record<string, string> | null) => JSON.parse(saved?.["velquor.sessionDrafts"] ?? "{}");
const unsent = (saved: Record<string, string> | null) => JSON.parse(saved?.["velquor.unsentTasks"] ?? "[]");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("typing on a full disk", () => {
  it("is told at once, keeps the draft and the failed new task in view, and writes both once there is room", async () => {
    const { state, file } = disk();
    const { records, told } = await loaded(file);
    state.full = true;
    const h = makePromptHarness({ storage: records }, "s1");
    h.sessionStore.setSessions([record("s1"), record("s2")]);

    h.store.setPrompt("整理发票，按月份");
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    expect(told.failed).toEqual([DISK_FULL_TEXT]);
    expect(state.saved).toBeNull();
    // Another task and back: the draft is still there.
    h.setSelectedSessionId("s2");
    await vi.advanceTimersByTimeAsync(0);
    h.setSelectedSessionId("s1");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.prompt()).toBe("整理发票，按月份");

    // A new task whose first send the full disk refuses.
    h.setSelectedSessionId(null);
    await vi.advanceTimersByTimeAsync(0);
    h.client.session.promptAsync.mockRejectedValueOnce("No space left on device (os error 28)");
    h.store.setPrompt("写一份周报");
    await h.store.sendPrompt();
    expect(told.failed).toEqual([DISK_FULL_TEXT, DISK_FULL_TEXT]);
    expect(h.store.keepsComposer("s-new")).toBe(true);
    expect(h.store.prompt()).toBe("写一份周报");

    // Tried again quietly while the disk stays full.
    await vi.advanceTimersByTimeAsync(RECORD_RETRY_MS * 3);
    expect(told.failed).toHaveLength(2);
    expect(told.written).toBe(0);
    expect(state.saved).toBeNull();

    state.full = false;
    await vi.advanceTimersByTimeAsync(RECORD_RETRY_MS);
    expect(told.written).toBe(1);
    expect(drafts(state.saved)).toEqual({ s1: "整理发票，按月份", "s-new": "写一份周报" });
    expect(unsent(state.saved)).toEqual([expect.objectContaining({ id: "s-new" })]);
    h.dispose();

    // The program starts again: the task and both texts are back.
    const again = makePromptHarness({ storage: (await loaded(file)).records });
    expect(again.store.keepsComposer("s-new")).toBe(true);
    again.setSelectedSessionId("s1");
    await vi.advanceTimersByTimeAsync(0);
    expect(again.store.prompt()).toBe("整理发票，按月份");
    again.dispose();
  });

  it("a failure that is not a full disk is tried again without words of its own", async () => {
    const { state, file } = disk();
    const { records, told } = await loaded(file);
    state.full = true;
    state.failure = "Failed to create composer records directory /x: Permission denied (os error 13)";
    records.setItem("velquor.sessionDrafts", JSON.stringify({ s1: "草稿" }));
    await vi.advanceTimersByTimeAsync(RECORD_RETRY_MS);
    expect(state.writes).toBe(2);
    expect(told.failed).toEqual([]);
    state.full = false;
    await vi.advanceTimersByTimeAsync(RECORD_RETRY_MS);
    expect(drafts(state.saved)).toEqual({ s1: "草稿" });
  });
});

describe("the records", () => {
  it("never write two at once: changes made during a write go in one more write, the last one kept", async () => {
    let finish = () => {};
    const written: Array<Record<string, string>> = [];
    const file: RecordFile = {
      read: async () => ({}),
      write: (records) => {
        written.push(records);
        return new Promise<void>((resolve) => (finish = resolve));
      },
    };
    const { records } = await loaded(file);
    records.setItem("velquor.sessionDrafts", '{"s1":"a"}');
    records.setItem("velquor.sessionDrafts", '{"s1":"ab"}');
    records.setItem("velquor.sessionDrafts", '{"s1":"abc"}');
    expect(written).toEqual([{ "velquor.sessionDrafts": '{"s1":"a"}' }]);
    expect(records.getItem("velquor.sessionDrafts")).toBe('{"s1":"abc"}');
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(written.at(-1)).toEqual({ "velquor.sessionDrafts": '{"s1":"abc"}' });
    expect(written).toHaveLength(2);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(records.unwritten()).toBe(false);
  });

  const before = { "velquor.sessionDrafts": '{"s-old":"上次没写完的"}', "velquor.unsentTasks": "[]" };
  const own = { "velquor.sessionDrafts": "{}", "velquor.unsentTasks": "[]" };
  it.each([
    ["a first start after the update takes what local storage kept, and writes it", null, before, 1],
    ["a file that holds the records keeps them over local storage's", own, own, 0],
  ])("%s", async (_name, saved, shown, writes) => {
    const { state, file } = disk(saved);
    const { records } = await loaded(file, memoryStorage(before));
    for (const [name, text] of Object.entries(shown)) expect(records.getItem(name)).toBe(text);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.writes).toBe(writes);
    expect(state.saved).toEqual(shown);
  });

  it("a file that cannot be read leaves local storage's records in view and is not written over until a change", async () => {
    const file: RecordFile = {
      read: async () => Promise.reject(new Error("Failed to parse composer records /x: EOF")),
      write: vi.fn(async () => null),
    };
    const { records } = await loaded(file, memoryStorage(before));
    expect(records.getItem("velquor.sessionDrafts")).toBe(before["velquor.sessionDrafts"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(file.write).not.toHaveBeenCalled();
    records.setItem("velquor.sessionDrafts", "{}");
    expect(file.write).toHaveBeenCalledWith({ ...before, "velquor.sessionDrafts": "{}" });
  });
});
