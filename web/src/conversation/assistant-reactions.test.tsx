import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MessagePart } from "../engine/message-model";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { createAssistantReactionStore, SAVE_FAILED_TEXT } from "./assistant-reactions";
import { ReactionBar } from "./ReactionBar";

const hoisted = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../analytics/analytics", () => ({ track: hoisted.track }));

type Args = Record<string, string>;
interface Deferred {
  name: string;
  args: Args;
  resolve: () => void;
  reject: (error: Error) => void;
}

/** A native store in memory whose writes wait until the test settles them. */
function fakeNative(initial: Record<string, Record<string, "like" | "dislike">> = {}) {
  const marks = structuredClone(initial);
  const calls: Deferred[] = [];
  const apply = (name: string, args: Args) => {
    if (name === "assistant_reaction_set") (marks[args.sessionId!] ??= {})[args.messageId!] = args.reaction as "like";
    if (name === "assistant_reaction_clear") {
      delete marks[args.sessionId!]?.[args.messageId!];
      if (marks[args.sessionId!] && Object.keys(marks[args.sessionId!]!).length === 0) delete marks[args.sessionId!];
    }
    if (name === "assistant_reaction_delete_session") delete marks[args.sessionId!];
  };
  installFakeBridge(async (name, raw) => {
    const args = (raw ?? {}) as Args;
    if (name === "assistant_reaction_list") {
      const sessions = Object.fromEntries(
        Object.entries(marks).map(([s, m]) => [
          s,
          { messages: Object.fromEntries(Object.entries(m).map(([id, reaction]) => [id, { reaction, updatedAt: 1 }])) },
        ]),
      );
      return { sessions };
    }
    return new Promise<null>((resolve, reject) => {
      calls.push({
        name,
        args,
        resolve: () => {
          apply(name, args);
          resolve(null);
        },
        reject,
      });
    });
  });
  const next = async () => {
    await waitFor(() => expect(calls.length).toBeGreaterThan(0));
    return calls.shift()!;
  };
  return { marks, calls, next };
}

const toasts = () => visibleToasts().map((t) => t.message);

beforeEach(() => {
  hoisted.track.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  clearToasts();
  vi.restoreAllMocks();
});

describe("assistant reaction store", () => {
  it("loads the native marks and toggles a like on and off", async () => {
    const native = fakeNative({ s: { old: "dislike" } });
    const store = createAssistantReactionStore();
    await store.hydrate();
    expect(store.reactionFor("s", "old")).toBe("dislike");
    expect(store.reactionFor("", "old")).toBeNull();

    const liked = store.toggleReaction("s", "m", "like");
    expect(store.reactionFor("s", "m")).toBe("like");
    (await native.next()).resolve();
    await liked;
    const cleared = store.toggleReaction("s", "m", "like");
    expect(store.reactionFor("s", "m")).toBeNull();
    const clear = await native.next();
    expect(clear.name).toBe("assistant_reaction_clear");
    clear.resolve();
    await cleared;
    expect(native.marks).toEqual({ s: { old: "dislike" } });
  });

  it("keeps a quick dislike when the like before it fails to save", async () => {
    const native = fakeNative();
    const store = createAssistantReactionStore();
    const like = store.toggleReaction("s", "m", "like");
    const dislike = store.toggleReaction("s", "m", "dislike");
    expect(store.reactionFor("s", "m")).toBe("dislike");
    const first = await native.next();
    expect(native.calls).toHaveLength(0); // the dislike waits for the like's write
    first.reject(new Error("disk full"));
    const second = await native.next();
    expect(second.args).toEqual({ sessionId: "s", messageId: "m", reaction: "dislike" });
    second.resolve();
    await Promise.all([like, dislike]);
    expect(store.reactionFor("s", "m")).toBe("dislike");
    expect(toasts()).toEqual([]);
    expect(native.marks).toEqual({ s: { m: "dislike" } });
  });

  it("puts the confirmed mark back and tells the user when the latest write fails", async () => {
    const native = fakeNative({ s: { m: "dislike" } });
    const store = createAssistantReactionStore();
    await store.hydrate();
    const like = store.toggleReaction("s", "m", "like");
    expect(store.reactionFor("s", "m")).toBe("like");
    (await native.next()).reject(new Error("disk full"));
    await like;
    expect(store.reactionFor("s", "m")).toBe("dislike");
    expect(toasts()).toEqual([SAVE_FAILED_TEXT]);
    expect(console.error).toHaveBeenCalledWith("[assistant-reaction] save failed:", expect.any(Error));
  });

  it("deletes a session's marks natively only after its pending writes", async () => {
    const native = fakeNative();
    const store = createAssistantReactionStore();
    void store.toggleReaction("s", "m", "like");
    const write = await native.next();
    const removed = store.removeSession("s");
    expect(store.reactionFor("s", "m")).toBeNull();
    void store.toggleReaction("s", "m2", "like"); // ignored while the session goes
    await Promise.resolve();
    expect(native.calls).toHaveLength(0);
    write.reject(new Error("late"));
    const deletion = await native.next();
    expect(deletion.name).toBe("assistant_reaction_delete_session");
    deletion.resolve();
    await removed;
    expect(toasts()).toEqual([]); // a write of a session being removed is not reported
    expect(native.marks).toEqual({});
  });

  it("ignores the outcome of a write that a reset overtook", async () => {
    const native = fakeNative();
    const store = createAssistantReactionStore();
    const like = store.toggleReaction("s", "m", "like");
    const write = await native.next();
    store.reset();
    write.reject(new Error("engine stopped"));
    await like;
    expect(toasts()).toEqual([]);
    expect(store.reactionFor("s", "m")).toBeNull();
  });
});

describe("reaction bar", () => {
  const parts = [
    { id: "p1", sessionID: "s", messageID: "a1", type: "text", text: "第一段" },
    { id: "p2", sessionID: "s", messageID: "a1", type: "text", text: "  " },
    { id: "p3", sessionID: "s", messageID: "a2", type: "text", text: "第二段" },
  ] as MessagePart[];

  it("shows the mark, reports the click and copies the exchange's text", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const toggled: string[] = [];
    render(() => <ReactionBar parts={parts} reaction="like" onReactionToggle={(kind) => toggled.push(kind)} />);
    const like = screen.getByRole("button", { name: "点赞" });
    const dislike = screen.getByRole("button", { name: "不喜欢" });
    expect(like.getAttribute("aria-pressed")).toBe("true");
    expect(dislike.getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(like);
    fireEvent.click(dislike);
    expect(toggled).toEqual(["like", "dislike"]);
    expect(hoisted.track.mock.calls).toEqual([
      ["assistant_like_clicked", { task_id: "s", message_id: "a1", reaction: "remove_like" }],
      ["assistant_dislike_clicked", { task_id: "s", message_id: "a1", reaction: "dislike" }],
    ]);

    fireEvent.click(screen.getByRole("button", { name: "复制助手回答文本" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("第一段\n\n第二段"));
    await waitFor(() =>
      expect(hoisted.track).toHaveBeenCalledWith("assistant_message_copied", {
        task_id: "s",
        message_id: "a1",
        text_length: 8,
      }),
    );
  });

  it("has nothing to copy for a reply without text, and says so by a disabled copy button", () => {
    const steps = [{ id: "p1", sessionID: "s", messageID: "a1", type: "text", text: " \n " }] as MessagePart[];
    render(() => <ReactionBar parts={steps} reaction={null} onReactionToggle={() => {}} />);
    expect((screen.getByRole("button", { name: "复制助手回答文本" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
