import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { clearToasts, visibleToasts } from "../kit/toast";
import type { StagedAttachment } from "./attachment-files";
import { buildMessage } from "./message-build";
import { type PromptNode, referenceNode } from "./prompt-model";
import { createSignal } from "solid-js";
import { makePromptHarness, memoryStorage, record } from "./test-support";

const staged = (id: string, name: string, extra: Partial<StagedAttachment> = {}): StagedAttachment => ({
  id,
  type: /\.(png|bmp|jpg)$/.test(name) ? "image" : "file",
  path: `/w/${name}`,
  name,
  source: "local",
  previewUrl: null,
  directoryPath: null,
  ...extra,
});

/** A pasted file's copy in the staging folder `folder`, as the composer stages it. */
const pastedCopy = (name: string, folder: string) =>
  staged("p1", name, {
    source: "upload",
    path: `${folder}/.velquor/attachments/staging_x/1_${name}`,
    directoryPath: folder,
    uploadOwnerId: "staging_x",
  });

afterEach(() => {
  vi.unstubAllGlobals();
  clearToasts();
});

/** The bridge answers attachment checks as available, copies to the session folder, deletions with null. */
function bridge(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge(async (name, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    if (overrides[name]) return overrides[name](a);
    if (name === "check_attachment_paths") return (a.paths as string[]).map((path) => ({ path, status: "available" }));
    if (name === "upload_copy_file_to_directory")
      return `${a.directoryPath}/.velquor/attachments/${a.uploadOwnerId}/${String(a.filePath).split("/").pop()}`;
    return null;
  });
}

describe("building what is sent", () => {
  it("keeps chips in place, appends unreferenced attachments and sends only engine image formats as images", () => {
    const png = staged("a1", "chart.png");
    const pdf = staged("a2", "report.pdf");
    const bmp = staged("a3", "scan.bmp");
    const chip = referenceNode("a1");
    const nodes: PromptNode[] = [
      { type: "text", text: "  see " },
      chip,
      { type: "text", text: " and " },
      referenceNode("gone"),
      { type: "text", text: "this \n" },
    ];
    const { parts, layout } = buildMessage(nodes, [png, pdf, bmp], 2);
    // A chip of an attachment no longer staged adds nothing.
    expect(parts).toEqual([
      { type: "text", text: "see " },
      { type: "image", path: "/w/chart.png" },
      { type: "text", text: " and " },
      { type: "text", text: "this" },
      { type: "file", path: "/w/report.pdf" },
      { type: "file", path: "/w/scan.bmp" },
    ]);
    expect(layout.userTurnOrdinal).toBe(2);
    expect(
      layout.nodes.map((n) =>
        n.type === "text" ? n.text : [n.occurrenceId, n.transportPartIndex, n.attachmentType, n.presentation],
      ),
    ).toEqual([
      "see ",
      [chip.occurrenceId, 1, "image", "inline-reference"],
      " and ",
      "this",
      ["trailing:a2", 4, "file", "trailing-attachment"],
      ["trailing:a3", 5, "image", "trailing-attachment"],
    ]);
  });
});

describe("sending", () => {
  it("creates the session on the first send, promotes pasted copies and shows the optimistic message", async () => {
    const { bridge: native } = bridge();
    const h = makePromptHarness();
    const pasted = pastedCopy("paste.png", "/home/.velquor/tmp-uploads");
    h.store.setPromptNodes([{ type: "text", text: "hello" }]);
    h.store.setAttachments([pasted]);
    let seenOptimistic = false;
    h.client.session.promptAsync.mockImplementation(async () => {
      seenOptimistic = h.messages().some((m) => m.info.id.startsWith("__optimistic_s-new_"));
      return { data: { accepted: true as const } };
    });
    await h.store.sendPrompt();
    expect(h.client.session.create).toHaveBeenCalledWith({ directory: null });
    expect(h.selectedSessionId()).toBe("s-new");
    const sent = h.client.session.promptAsync.mock.calls[0]?.[0] as { sessionID: string; parts: unknown[] };
    expect(sent.sessionID).toBe("s-new");
    expect(sent.parts).toEqual([
      { type: "text", text: "hello" },
      { type: "image", path: "/w/s-new/.velquor/attachments/s-new/1_paste.png" },
    ]);
    expect(seenOptimistic).toBe(true);
    // The staged copy is deleted once the promoted one was sent.
    expect(native.invoke).toHaveBeenCalledWith("upload_delete_file", {
      directoryPath: "/home/.velquor/tmp-uploads",
      filePath: pasted.path,
      uploadOwnerId: "staging_x",
    });
    expect(h.store.promptNodes()).toEqual([]);
    expect(h.store.attachments()).toEqual([]);
    expect(h.store.isGenerating()).toBe(true);
    expect(h.store.busy()).toBe(false);
    h.dispose();
  });

  const failures: Array<[string, (h: ReturnType<typeof makePromptHarness>) => void, string]> = [
    [
      "the workspace folder is gone",
      (h) => h.client.session.create.mockResolvedValue({ error: new Error("workspace_directory_missing") } as never),
      "该项目文件夹已被删除或移动",
    ],
    [
      "the session cannot be created",
      (h) => h.client.session.create.mockResolvedValue({ error: new Error("boom") } as never),
      "创建任务失败，请重试",
    ],
    [
      "the engine refuses the message in its own words",
      (h) => h.client.session.promptAsync.mockResolvedValue({ error: new Error("engine refused the turn") } as never),
      "发送消息失败",
    ],
    [
      "the program refuses the message in the page's words",
      (h) =>
        h.client.session.promptAsync.mockResolvedValue({ error: new Error("本地服务暂时繁忙，请稍后重试") } as never),
      "本地服务暂时繁忙，请稍后重试",
    ],
    [
      "the engine refuses with a service code",
      (h) =>
        h.client.session.promptAsync.mockResolvedValue({ error: new Error("[ERR_20216] too many requests") } as never),
      "请求过于频繁，请等待后新开对话窗口重试。",
    ],
    [
      "the engine is gone",
      (h) =>
        h.client.session.promptAsync.mockResolvedValue({ error: new Error("Morvanta connection closed") } as never),
      "本地服务连接已断开，发送下一条消息时将自动重启",
    ],
    [
      "the engine refuses without a text",
      (h) => h.client.session.promptAsync.mockResolvedValue({ error: new Error("") } as never),
      "发送消息失败",
    ],
    // What the native side or the engine says goes to the log; the red line speaks the user's words.
    [
      "the send throws",
      (h) => h.client.session.promptAsync.mockRejectedValue(new Error("bridge gone")),
      "发送消息失败",
    ],
    [
      "the disk is full (the native side's text thrown as it is)",
      (h) => h.client.session.promptAsync.mockRejectedValue("No space left on device (os error 28)"),
      "磁盘空间已满，请清理磁盘后重试",
    ],
    [
      "the engine never recorded the conversation",
      (h) =>
        h.client.session.promptAsync.mockRejectedValue(
          "conversation not found: /home/ann/.local/share/sessions/x.jsonl",
        ),
      "发送消息失败",
    ],
    [
      "the task cannot be created on a full disk",
      (h) =>
        h.client.session.create.mockResolvedValue({
          error: new Error("Failed to create attachments dir: No space left on device (os error 28)"),
        } as never),
      "磁盘空间已满，请清理磁盘后重试",
    ],
  ];
  it.each(failures)(
    "a failed send (%s) keeps the composer with files that exist, removes the optimistic message and sends again",
    async (_what, arrange, shown) => {
      // The files on disk: pasted copies come and go with the native commands.
      const pasted = pastedCopy("a.txt", "/t");
      const disk = new Set([pasted.path]);
      bridge({
        check_attachment_paths: (a) =>
          (a.paths as string[]).map((path) => ({ path, status: disk.has(path) ? "available" : "missing" })),
        upload_copy_file_to_directory: (a) => {
          const copy = `${a.directoryPath}/.velquor/attachments/${a.uploadOwnerId}/${String(a.filePath).split("/").pop()}`;
          disk.add(copy);
          return copy;
        },
        upload_delete_file: (a) => disk.delete(String(a.filePath)),
      });
      const h = makePromptHarness();
      h.store.setPromptNodes([{ type: "text", text: "do it" }]);
      h.store.setAttachments([pasted]);
      arrange(h);
      await h.store.sendPrompt();
      expect(h.errors.at(-1)).toBe(shown);
      expect(h.store.prompt()).toBe("do it");
      expect(h.messages().filter((m) => m.info.id.startsWith("__optimistic_"))).toEqual([]);
      expect(h.store.isGenerating()).toBe(false);
      expect(h.store.busy()).toBe(false);
      // The composer holds one copy, which exists, and no other copy is left behind.
      const held = h.store.attachments().map((a) => a.path);
      expect(held).toHaveLength(1);
      expect([...disk]).toEqual(held);
      if (h.selectedSessionId() === "s-new") expect(held).toEqual(["/w/s-new/.velquor/attachments/s-new/1_a.txt"]);

      // Pressing send again sends the kept attachment.
      h.client.session.create.mockResolvedValue({ data: record("s-new") } as never);
      h.client.session.promptAsync.mockResolvedValue({ data: { accepted: true as const } } as never);
      await h.store.sendPrompt();
      const sent = h.client.session.promptAsync.mock.calls.at(-1)?.[0] as { sessionID: string; parts: unknown[] };
      expect(sent.sessionID).toBe("s-new");
      expect(sent.parts).toEqual([
        { type: "text", text: "do it" },
        { type: "file", path: "/w/s-new/.velquor/attachments/s-new/1_a.txt" },
      ]);
      expect(visibleToasts().map((t) => t.message)).not.toContain("有附件被删除或移动");
      expect([...disk]).toEqual(["/w/s-new/.velquor/attachments/s-new/1_a.txt"]);
      h.dispose();
    },
  );

  it.each([
    ["is sent", { data: { accepted: true as const } }, "接着再整理二月的"],
    ["fails", { error: new Error("engine refused the turn") }, "整理一月的表格接着再整理二月的"],
  ])("what is typed while a send is on its way stays in the composer when the send %s", async (_what, answer, left) => {
    bridge();
    const storage = memoryStorage();
    const h = makePromptHarness({ storage }, "s1");
    const note = staged("n", "note.pdf");
    let answerSend: (value: typeof answer) => void = () => {};
    h.client.session.promptAsync.mockImplementation(() => new Promise((resolve) => (answerSend = resolve)) as never);
    h.store.setPromptNodes([{ type: "text", text: "整理一月的表格" }]);
    h.store.setAttachments([staged("a", "一月.xlsx")]);
    const sending = h.store.sendPrompt();
    await vi.waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalledOnce());
    // The sent text left the composer as it went out; the next one is typed meanwhile.
    expect(h.store.prompt()).toBe("");
    h.store.setPromptNodes([{ type: "text", text: "接着再整理二月的" }]);
    h.store.setAttachments([note]);
    answerSend(answer);
    await sending;
    expect(h.store.prompt()).toBe(left);
    expect(h.store.attachments().map((a) => a.name)).toEqual(
      "error" in answer ? ["一月.xlsx", "note.pdf"] : ["note.pdf"],
    );
    // The draft kept for the task is what the composer shows.
    h.setSelectedSessionId("s2");
    await Promise.resolve();
    h.setSelectedSessionId("s1");
    await Promise.resolve();
    expect(h.store.prompt()).toBe(left);
    h.dispose();
  });

  it("a failed send whose task is no longer shown puts its text back into that task's draft", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    let answerSend: (value: unknown) => void = () => {};
    h.client.session.promptAsync.mockImplementation(() => new Promise((resolve) => (answerSend = resolve)) as never);
    h.store.setPrompt("整理一月的表格");
    const sending = h.store.sendPrompt();
    await vi.waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalledOnce());
    h.setSelectedSessionId("s2");
    await Promise.resolve();
    h.store.setPrompt("另一个任务的草稿");
    answerSend({ error: new Error("engine refused the turn") });
    await sending;
    expect(h.store.prompt()).toBe("另一个任务的草稿");
    h.setSelectedSessionId("s1");
    await Promise.resolve();
    expect(h.store.prompt()).toBe("整理一月的表格");
    h.dispose();
  });

  it("a first send the expert side refuses creates no task and keeps the prompt", async () => {
    bridge();
    const h = makePromptHarness({
      experts: {
        submit: vi.fn(async () => null),
        assertCanSubmit: () => {
          throw new Error("专家运行时正在切换或停止状态未确认，请稍后重试");
        },
      },
    });
    h.store.setPrompt("整理文件");
    await h.store.sendPrompt();
    expect(h.client.session.create).not.toHaveBeenCalled();
    expect(h.sessionStore.upsertOptimisticSession).not.toHaveBeenCalled();
    expect(h.selectedSessionId()).toBeNull();
    expect(h.errors.at(-1)).toBe("专家运行时正在切换或停止状态未确认，请稍后重试");
    expect(h.store.prompt()).toBe("整理文件");
  });

  it("a refused first send leaves the task with the placeholder title, not an id fragment", async () => {
    bridge();
    const ensureDefaultTitle = vi.fn(async () => {});
    const h = makePromptHarness({
      titles: { ensureDefaultTitle, markPendingTitle: vi.fn(), clearPendingTitle: vi.fn() },
    });
    h.client.session.promptAsync.mockResolvedValue({ error: new Error("engine refused the turn") } as never);
    h.store.setPrompt("整理文件");
    await h.store.sendPrompt();
    expect(ensureDefaultTitle).toHaveBeenCalledWith("s-new");
    expect(h.errors.at(-1)).toBe("发送消息失败");

    // A refused send in a task that already has messages leaves its title alone.
    ensureDefaultTitle.mockClear();
    await h.store.sendPrompt();
    expect(ensureDefaultTitle).not.toHaveBeenCalled();
  });

  it("a send refused by a forced update keeps the typed prompt and sends nothing", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.forceUpdate.ensureAllowedToSend.mockResolvedValue(false);
    const blocked = vi.fn();
    h.store.setPromptNodes([{ type: "text", text: "keep me" }]);
    await h.store.sendPrompt({ onForceUpdateBlocked: blocked });
    expect(blocked).toHaveBeenCalledOnce();
    expect(h.client.session.promptAsync).not.toHaveBeenCalled();
    expect(h.store.prompt()).toBe("keep me");
    h.dispose();
  });

  it("drops attachments whose files are gone, with one toast, and sends the second user turn with ordinal 2", async () => {
    bridge({
      check_attachment_paths: (a) =>
        (a.paths as string[]).map((path) => ({ path, status: path.endsWith("gone.pdf") ? "missing" : "available" })),
    });
    const h = makePromptHarness({}, "s1");
    h.setMessages([{ info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [] }]);
    const gone = staged("g", "gone.pdf");
    const chip = referenceNode("g");
    h.store.setAttachments([gone, staged("k", "kept.pdf")]);
    h.store.setPromptNodes([{ type: "text", text: "a" }, chip]);
    await h.store.sendPrompt();
    const sent = h.client.session.promptAsync.mock.calls[0]?.[0] as {
      parts: unknown[];
      layout: { userTurnOrdinal: number };
    };
    expect(sent.parts).toEqual([
      { type: "text", text: "a" },
      { type: "file", path: "/w/kept.pdf" },
    ]);
    expect(sent.layout.userTurnOrdinal).toBe(2);
    expect(visibleToasts().map((t) => t.message)).toEqual(["有附件被删除或移动"]);
    h.dispose();
  });

  it("keeps one draft per session and restores it on switching back", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.store.setPromptNodes([{ type: "text", text: "draft one" }]);
    h.setSelectedSessionId("s2");
    await Promise.resolve();
    expect(h.store.prompt()).toBe("");
    h.store.setPromptNodes([{ type: "text", text: "draft two" }]);
    h.setSelectedSessionId("s1");
    await Promise.resolve();
    expect(h.store.prompt()).toBe("draft one");
    h.dispose();
  });
});

describe("a new task whose first send failed (the engine's disk was full)", () => {
  const DISK_FULL = "磁盘空间已满，请清理磁盘后重试";

  /** A task in workspace /ws whose first send met a full disk, and the storage it left behind. */
  async function failedFirstSend() {
    bridge();
    const storage = memoryStorage();
    const experts = { submit: vi.fn(async () => null), carryChoice: vi.fn() };
    const h = makePromptHarness({ storage, experts });
    h.client.session.create.mockResolvedValue({ data: { ...record("s-old"), workspacePath: "/ws" } });
    h.client.session.promptAsync.mockRejectedValueOnce("No space left on device (os error 28)");
    // The engine never recorded the conversation.
    h.client.session.list.mockResolvedValue({ data: [] });
    h.store.setPrompt("写一份周报");
    await h.store.sendPrompt();
    expect(h.errors.at(-1)).toBe(DISK_FULL);
    return { h, storage, experts };
  }

  /** The program ends while the first send of a new task is still on its way. */
  async function firstSendCutShort() {
    const storage = memoryStorage();
    const h = makePromptHarness({ storage });
    h.client.session.create.mockResolvedValue({ data: { ...record("s-old"), workspacePath: "/ws" } });
    h.client.session.promptAsync.mockReturnValueOnce(new Promise(() => {}));
    h.store.setPrompt("写一份周报");
    void h.store.sendPrompt();
    await vi.waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalled());
    return { h, storage };
  }

  it.each([
    ["whose first send failed", failedFirstSend],
    ["whose first send the program's end cut short", firstSendCutShort],
  ])(
    "a task %s is kept with its prompt across a restart: in the list as a new task, its composer in view, its text restored",
    async (_how, opening) => {
      const { h, storage } = await opening();
      h.dispose();
      // The program starts again: the page keeps the task, whether the engine lists it or not.
      const titles = { markPendingTitle: vi.fn() };
      const again = makePromptHarness({ storage, titles });
      expect(again.sessionStore.upsertOptimisticSession).toHaveBeenCalledWith(
        expect.objectContaining({ id: "s-old", workspacePath: "/ws", directory: "/w/s-old" }),
      );
      expect(titles.markPendingTitle).toHaveBeenCalledWith("s-old");
      expect(again.store.keepsComposer("s-old")).toBe(true);
      again.setSelectedSessionId("s-old");
      await Promise.resolve();
      expect(again.store.prompt()).toBe("写一份周报");
    },
  );

  it("a task whose first prompt the engine took before the program ended is a conversation, not a draft to send again", async () => {
    const { h, storage } = await firstSendCutShort();
    h.dispose();
    const titles = { markPendingTitle: vi.fn(), clearPendingTitle: vi.fn() };
    const again = makePromptHarness({ storage, titles });
    again.setSelectedSessionId("s-old");
    await Promise.resolve();
    // The engine lists the task with the prompt it took (its turn is in the history).
    again.sessionStore.setSessions([{ ...record("s-old"), title: "写一份周报", lastUserMessageAt: 5 }]);
    expect(again.store.keepsComposer("s-old")).toBe(false);
    expect(titles.clearPendingTitle).toHaveBeenCalledWith("s-old");
    expect(again.store.prompt()).toBe("");
    // Nor after the next start.
    const third = makePromptHarness({ storage });
    expect(third.sessionStore.upsertOptimisticSession).not.toHaveBeenCalled();
    third.setSelectedSessionId("s-old");
    await Promise.resolve();
    expect(third.store.prompt()).toBe("");
  });

  it("a listed task with no prompt of its own, of which the page kept no note, is kept as a new task", () => {
    const storage = memoryStorage();
    const titles = { markPendingTitle: vi.fn() };
    const h = makePromptHarness({ storage, titles });
    // As the engine lists them: a conversation it made whose first prompt never arrived, and two
    // tasks with prompts (one of them with no time of its last prompt, as an older record reads).
    h.sessionStore.setSessions([
      { ...record("0f0f0f0f-1111-4000-8000-000000000001"), title: "0f0f0f0f-111" },
      { ...record("s-asked"), title: "整理发票", lastUserMessageAt: 5 },
      { ...record("s-older"), title: "写一份周报" },
    ]);
    expect(titles.markPendingTitle.mock.calls).toEqual([["0f0f0f0f-1111-4000-8000-000000000001"]]);
    expect(h.store.keepsComposer("0f0f0f0f-1111-4000-8000-000000000001")).toBe(true);
    expect(h.store.keepsComposer("s-asked")).toBe(false);
    expect(h.store.keepsComposer("s-older")).toBe(false);
    // Kept across the next start too, as any new task whose first send did not go through.
    expect(makePromptHarness({ storage }).store.keepsComposer("0f0f0f0f-1111-4000-8000-000000000001")).toBe(true);
  });

  it("a new task's prompt is kept before the engine makes its conversation, and a program ended meanwhile finds it in that task", async () => {
    // The program ends the moment the engine made the conversation: every later write is lost.
    const storage = memoryStorage();
    const id = "0f0f0f0f-2222-4000-8000-000000000002";
    let onDiskWhenMade: Map<string, string> | null = null;
    const h = makePromptHarness({ storage });
    h.client.session.create.mockImplementation(async () => {
      onDiskWhenMade = new Map(storage.data);
      return { data: record(id) };
    });
    h.client.session.promptAsync.mockReturnValueOnce(new Promise(() => {}));
    h.store.setPrompt("整理发票");
    void h.store.sendPrompt();
    await vi.waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalled());
    // Once the task's own note holds it, the prompt is kept under the task alone.
    expect(Object.keys(JSON.parse(storage.data.get("velquor.sessionDrafts") ?? "{}"))).toEqual([id]);
    h.dispose();

    const titles = { markPendingTitle: vi.fn() };
    const again = makePromptHarness({ storage: memoryStorage(Object.fromEntries(onDiskWhenMade ?? [])), titles });
    // The engine lists the conversation it made, with no prompt in it.
    again.sessionStore.setSessions([{ ...record(id), title: "0f0f0f0f-222" }]);
    expect(again.store.keepsComposer(id)).toBe(true);
    expect(titles.markPendingTitle).toHaveBeenCalledWith(id);
    again.setSelectedSessionId(id);
    await Promise.resolve();
    expect(again.store.prompt()).toBe("整理发票");
  });

  it("a new task the engine could not make keeps no prompt on disk for another task to take", async () => {
    const storage = memoryStorage();
    const h = makePromptHarness({ storage });
    h.client.session.create.mockResolvedValue({ error: new Error("no space left on device") } as never);
    h.store.setPrompt("整理发票");
    await h.store.sendPrompt();
    expect(h.store.prompt()).toBe("整理发票");
    expect(JSON.parse(storage.data.get("velquor.sessionDrafts") ?? "{}")).toEqual({});
  });

  it("is no longer kept once deleted", async () => {
    const { h, storage } = await failedFirstSend();
    h.store.forgetSession("s-old");
    expect(h.store.keepsComposer("s-old")).toBe(false);
    expect(makePromptHarness({ storage }).sessionStore.upsertOptimisticSession).not.toHaveBeenCalled();
  });

  it.each([
    ["the engine does not list it", false],
    ["the engine lists it", true],
  ])("sends again once the space is free (%s)", async (_what, listed) => {
    const { h, storage, experts } = await failedFirstSend();
    h.client.session.list.mockResolvedValue({ data: listed ? [record("s-old")] : [] });
    h.client.session.create.mockResolvedValue({ data: { ...record("s-again"), workspacePath: "/ws" } });
    await h.store.sendPrompt();
    expect(h.errors.at(-1)).toBeNull();
    const sentTo = listed ? "s-old" : "s-again";
    expect(h.client.session.promptAsync).toHaveBeenLastCalledWith(expect.objectContaining({ sessionID: sentTo }));
    expect(h.selectedSessionId()).toBe(sentTo);
    expect(h.store.prompt()).toBe("");
    if (!listed) {
      // The conversation started again takes the task's place, in its workspace.
      expect(h.client.session.create).toHaveBeenLastCalledWith({ directory: "/ws" });
      expect(h.sessionStore.sessions().map((s) => s.id)).toEqual(["s-again"]);
      expect(experts.carryChoice).toHaveBeenCalledWith("s-old", "s-again");
    }
    // Sent: nothing of the task is kept for a restart any more.
    expect(JSON.parse(storage.data.get("velquor.unsentTasks") ?? "[]")).toEqual([]);
    expect(JSON.parse(storage.data.get("velquor.sessionDrafts") ?? "{}")).toEqual({});
  });

  it("a conversation started again on a disk still full is the task kept in its place", async () => {
    const { h, storage } = await failedFirstSend();
    h.client.session.create.mockResolvedValue({ data: { ...record("s-again"), workspacePath: "/ws" } });
    h.client.session.promptAsync.mockRejectedValueOnce("No space left on device (os error 28)");
    await h.store.sendPrompt();
    expect(h.errors.at(-1)).toBe(DISK_FULL);
    expect(h.store.prompt()).toBe("写一份周报");
    expect(h.sessionStore.sessions().map((s) => s.id)).toEqual(["s-again"]);
    expect(h.store.keepsComposer("s-again")).toBe(true);
    expect(JSON.parse(storage.data.get("velquor.unsentTasks") ?? "[]")).toEqual([
      { id: "s-again", directory: "/w/s-again", workspacePath: "/ws", createdAt: 1 },
    ]);
    expect(JSON.parse(storage.data.get("velquor.sessionDrafts") ?? "{}")).toEqual({ "s-again": "写一份周报" });
  });

  it("stored tasks that are not whole are left out", () => {
    const storage = memoryStorage({
      "velquor.unsentTasks": JSON.stringify([
        { id: "s-1", directory: "/w/s-1", workspacePath: null, createdAt: 5 },
        { id: "", createdAt: 5 },
        { id: "s-2", createdAt: "yesterday" },
        "s-3",
        { id: "s-1", directory: null, workspacePath: null, createdAt: 6 },
      ]),
    });
    const h = makePromptHarness({ storage });
    expect(h.sessionStore.upsertOptimisticSession.mock.calls.map(([r]) => r.id)).toEqual(["s-1"]);
    expect(
      makePromptHarness({ storage: memoryStorage({ "velquor.unsentTasks": "{not json" }) }).store.keepsComposer("s-1"),
    ).toBe(false);
  });
});

/** A harness whose engine client the restart replaces, as the lifecycle does (it clears the selection too). */
function restartable(selected: string | null = "s1", extra: Partial<Parameters<typeof makePromptHarness>[0]> = {}) {
  const [current, setCurrent] = createSignal<unknown>(null);
  // The folder chosen for a new task; the restart begins the new task's page afresh.
  const [folder, setFolder] = createSignal<string | null>(null);
  let h!: ReturnType<typeof makePromptHarness>;
  const restarted = {
    global: { health: vi.fn(async () => ({ data: { healthy: true, version: "0.8.12" } })) },
    session: {
      create: vi.fn(async () => ({ data: record("s-other") })),
      promptAsync: vi.fn(async (_input: unknown) => ({ data: { accepted: true as const } })),
      abort: vi.fn(async () => ({ data: { ok: true as const, aborted: true as const } })),
    },
  };
  // The lifecycle's replacement: the task shown stays selected, and is answered.
  const restartEngine = vi.fn(async () => {
    const shown = h.selectedSessionId();
    setFolder(null);
    setCurrent(restarted);
    return shown;
  });
  const reopenSession = vi.fn(async (_id: string) => {});
  h = makePromptHarness(
    {
      client: current,
      restart: restartEngine,
      reopenSession,
      workspace: { workspacePath: folder, chooseWorkspace: setFolder },
      ...extra,
    },
    selected,
  );
  setCurrent(h.client);
  return { h, restarted, restartEngine, reopenSession, folder, setFolder, setCurrent };
}

describe("sending after the engine went away or left a stop unconfirmed", () => {
  it("the first send of a new task restarts the engine and creates the task in the folder chosen for it", async () => {
    bridge();
    const { h, restarted, restartEngine, folder, setFolder } = restartable(null);
    h.store.onSessionIdle();
    setFolder("/home/me/文件夹乙");
    h.store.setPrompt("写一份周报");
    await h.store.sendPrompt();
    expect(restartEngine).toHaveBeenCalledTimes(1);
    expect(restarted.session.create).toHaveBeenCalledWith({ directory: "/home/me/文件夹乙" });
    expect(folder()).toBe("/home/me/文件夹乙");
    expect(restarted.session.promptAsync).toHaveBeenCalledWith(
      expect.objectContaining({ sessionID: "s-other", parts: [{ type: "text", text: "写一份周报" }] }),
    );
    h.dispose();
  });

  it.each([
    ["the engine went away", async (h: ReturnType<typeof makePromptHarness>) => h.store.onSessionIdle()],
    [
      "a stop met a gone engine",
      async (h: ReturnType<typeof makePromptHarness>) => {
        h.sessionStore.setSessionStatus("s1", "running");
        h.client.session.abort.mockResolvedValue({ error: new Error("Morvanta connection closed") } as never);
        await h.store.abortSession();
      },
    ],
    [
      "a send was refused by a gone engine, whose red line promises a restart",
      async (h: ReturnType<typeof makePromptHarness>) => {
        h.client.session.promptAsync.mockResolvedValueOnce({ error: new Error("morvanta process is closed") } as never);
        h.store.setPrompt("第一次");
        await h.store.sendPrompt();
        expect(h.errors.at(-1)).toBe("本地服务连接已断开，发送下一条消息时将自动重启");
      },
    ],
  ])("after %s, a send restarts the engine and goes to the same task on the new one", async (_what, breakEngine) => {
    bridge();
    const { h, restarted, restartEngine, reopenSession } = restartable();
    await breakEngine(h);
    const sentBefore = h.client.session.promptAsync.mock.calls.length;
    h.store.setPrompt("再试一次");
    await h.store.sendPrompt();
    expect(restartEngine).toHaveBeenCalledTimes(1);
    expect(reopenSession).toHaveBeenCalledWith("s1");
    expect(h.client.session.promptAsync).toHaveBeenCalledTimes(sentBefore);
    expect(restarted.session.promptAsync).toHaveBeenCalledWith(
      expect.objectContaining({ sessionID: "s1", parts: [{ type: "text", text: "再试一次" }] }),
    );
    expect(h.selectedSessionId()).toBe("s1");
    expect(h.store.prompt()).toBe("");

    // The new engine is used as it is from now on.
    h.store.setPrompt("继续");
    await h.store.sendPrompt();
    expect(restartEngine).toHaveBeenCalledTimes(1);
    expect(restarted.session.promptAsync).toHaveBeenCalledTimes(2);
    h.dispose();
  });

  it.each([
    ["a new task's creation", "create"],
    ["the message", "promptAsync"],
  ] as const)(
    "a send whose %s waits on an engine found wedged meanwhile gives up, keeps what was composed, and the next send goes to an engine started again",
    async (_what, call) => {
      bridge();
      const { h, restarted, restartEngine } = restartable();
      if (call === "create") h.setSelectedSessionId(null);
      // The wedged engine never answers.
      h.client.session[call].mockImplementation((() => new Promise<never>(() => {})) as never);
      h.store.setPrompt("新任务的第一句");
      const sending = h.store.sendPrompt();
      await vi.waitFor(() => expect(h.client.session[call]).toHaveBeenCalledOnce());
      expect(h.store.busy()).toBe(true);
      // A stop of another task is not confirmed in time: the engine is found wedged.
      h.store.onSessionIdle();
      await sending;
      expect(h.store.busy()).toBe(false);
      expect(h.errors.at(-1)).toBe("本地服务暂时繁忙，请稍后重试");
      expect(h.store.prompt()).toBe("新任务的第一句");

      await h.store.sendPrompt();
      expect(restartEngine).toHaveBeenCalledTimes(1);
      expect(restarted.session.promptAsync).toHaveBeenCalledWith(
        expect.objectContaining({ parts: [{ type: "text", text: "新任务的第一句" }] }),
      );
      h.dispose();
    },
  );

  it("a send to an engine that answers as it should restarts nothing", async () => {
    bridge();
    const { h, restartEngine } = restartable();
    h.store.onSessionIdle("s1");
    h.store.setPrompt("你好");
    await h.store.sendPrompt();
    expect(restartEngine).not.toHaveBeenCalled();
    expect(h.client.session.promptAsync).toHaveBeenCalledTimes(1);
    h.dispose();
  });
});

describe("the reply the page expects", () => {
  it.each([
    { name: "its own turn ends while the send is still in flight", endsDuring: "s1", generating: false },
    { name: "another task's turn ends while the send is still in flight", endsDuring: "s2", generating: true },
  ])("a send whose $name", async ({ endsDuring, generating }) => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.store.setPromptNodes([{ type: "text", text: "quick one" }]);
    h.client.session.promptAsync.mockImplementation(async () => {
      // The engine's turn-end event can arrive before the send's own answer.
      h.store.onSessionIdle(endsDuring);
      return { data: { accepted: true as const } };
    });
    await h.store.sendPrompt();
    expect(h.store.isGenerating()).toBe(generating);
    h.dispose();
  });

  it("is kept per task: a send in one task neither shows in another nor ends with another's turn", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.store.setPromptNodes([{ type: "text", text: "task A" }]);
    await h.store.sendPrompt();
    expect(h.store.isGenerating()).toBe(true);
    h.setSelectedSessionId("s2");
    expect(h.store.isGenerating()).toBe(false);
    h.store.onSessionIdle("s2");
    h.setSelectedSessionId("s1");
    expect(h.store.isGenerating()).toBe(true);
    h.store.onSessionIdle("s1");
    expect(h.store.isGenerating()).toBe(false);
    h.dispose();
  });

  it("a send that returns after every turn ended (the engine went away) does not wait for a reply", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.client.session.promptAsync.mockImplementation(async () => {
      h.store.onSessionIdle();
      return { data: { accepted: true as const } };
    });
    h.store.setPrompt("hello");
    await h.store.sendPrompt();
    expect(h.store.isGenerating()).toBe(false);
    h.dispose();
  });

  it("a stop that failed after the turn had already ended leaves the turn ended", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    vi.spyOn(console, "error").mockImplementation(() => {});
    h.client.session.abort.mockImplementation(async () => {
      h.store.onSessionIdle("s1");
      return { error: new Error("no turn to stop") } as never;
    });
    await h.store.abortSession();
    expect(h.store.isGenerating()).toBe(false);
    expect(h.sessionStore.setSessionStatus).toHaveBeenLastCalledWith("s1", "idle");
    h.dispose();
  });
});

describe("stopping", () => {
  it.each([
    { name: "places one abort notice and ends the turn", failure: null, status: "idle", parts: ["abort-summary"] },
    {
      name: "a stop the engine refused is only logged: the turn stays ended, without the engine's raw text",
      failure: "interrupt failed",
      status: "idle",
      parts: ["abort-summary"],
    },
  ])("$name", async ({ failure, status, parts }) => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.setMessages([{ info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [] }]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    if (failure) h.client.session.abort.mockResolvedValue({ error: new Error(failure) } as never);
    await h.store.abortSession();
    expect(h.client.session.abort).toHaveBeenCalledWith({ sessionID: "s1" });
    expect(h.sessionStore.setSessionStatus).toHaveBeenLastCalledWith("s1", status);
    expect(h.messages().flatMap((m) => m.parts.map((p) => p.type))).toEqual(parts);
    expect(h.store.isGenerating()).toBe(false);
    expect(h.store.stopping("s1")).toBe(false);
    expect(h.errors.filter((e) => e !== null)).toEqual([]);
    expect(logged.mock.calls.map((call) => String(call[0]))).toEqual(failure ? ["[abortSession] failed:"] : []);
    h.dispose();
  });

  it.each([
    {
      name: "a stop the engine never confirms",
      abort: () => new Promise<never>(() => {}),
      health: { healthy: false, version: "morvanta-native", reason: "busy" },
      waits: true,
    },
    {
      name: "a stop refused by a gone engine",
      abort: async () => ({ error: new Error("morvanta process is closed") }),
      health: { healthy: false, version: "morvanta-native", reason: "disconnected" },
      waits: false,
    },
    {
      name: "a stop whose turn end never comes from the engine",
      abort: async () => ({ data: { ok: true, aborted: true } }),
      health: { healthy: true, version: "0.8.12" },
      waits: true,
    },
    {
      name: "a stop at an engine whose health cannot be read",
      abort: () => new Promise<never>(() => {}),
      health: { healthy: false, version: "morvanta-native", reason: "error" },
      waits: true,
    },
    {
      name: "an expert task's stop that never answers",
      expertStop: () => new Promise<never>(() => {}),
      health: { healthy: false, version: "morvanta-native", reason: "busy" },
      waits: true,
    },
    {
      name: "an expert task's stop failing at a hung engine",
      expertStop: failing("Timed out waiting for the task and its history to stop; no skills were changed"),
      health: { healthy: false, version: "morvanta-native", reason: "busy" },
      waits: false,
    },
    {
      name: "an expert task's stop failing at a gone engine",
      expertStop: failing("morvanta process is closed"),
      health: { healthy: false, version: "morvanta-native", reason: "disconnected" },
      waits: false,
    },
  ])(
    "$name ends the turn and the engine, starts another and says nothing of a fault",
    async ({ abort, expertStop, health, waits }) => {
      vi.useFakeTimers();
      bridge();
      const experts = fakeExperts();
      if (expertStop) experts.cancel.mockImplementation(expertStop);
      const harness = restartable("s1", expertStop ? { experts } : {});
      const t = harness.h;
      vi.spyOn(console, "error").mockImplementation(() => {});
      t.setMessages([{ info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [] }]);
      t.sessionStore.setSessionStatus("s1", "running");
      setTimeout(() => t.store.onSessionIdle("s0"), 5_000); // another task's turn end changes nothing here
      const wedged = t.client;
      if (abort) wedged.session.abort.mockImplementation(abort as never);
      wedged.global.health.mockResolvedValue({ data: health } as never);
      const stopping = t.store.abortSession();
      if (waits) {
        await vi.advanceTimersByTimeAsync(14_999);
        expect(harness.restartEngine).not.toHaveBeenCalled();
        expect(t.store.stopping("s1")).toBe(true);
        await vi.advanceTimersByTimeAsync(1);
      }
      await stopping;
      vi.useRealTimers();
      // The stop ends when another engine has started, with the task shown opened again.
      expect(harness.restartEngine).toHaveBeenCalledOnce();
      expect(harness.reopenSession).toHaveBeenCalledWith("s1");
      expect(t.store.stopping("s1")).toBe(false);
      // The person asked for the stop: no busy or failure words.
      expect(t.errors.filter((e) => e !== null)).toEqual([]);
      // A stop that never answered or failed at an unhealthy engine lets the expert side's task go:
      // nothing is asked of that engine again.
      if (expertStop) expect(experts.abandon).toHaveBeenCalledOnce();
      // The expert side's stop never reaches the engine's own stop.
      expect(wedged.session.abort).toHaveBeenCalledTimes(expertStop ? 0 : 1);
      expect(t.sessionStore.setSessionStatus).toHaveBeenLastCalledWith("s1", "idle");
      expect(t.store.isGenerating()).toBe(false);
      // The composer sends again, once, to the engine started again.
      t.store.setPrompt("next");
      await t.store.sendPrompt();
      if (expertStop) expect(experts.submit).toHaveBeenCalledOnce();
      else {
        expect(wedged.session.promptAsync).not.toHaveBeenCalled();
        expect(harness.restarted.session.promptAsync).toHaveBeenCalledOnce();
      }
      t.dispose();
    },
  );

  it.each([
    { when: "while the old engine is let go of", shown: "s2", reopened: ["s2"] },
    { when: "once the new engine is connected", shown: "s1", reopened: [] },
  ])("a task opened $when stays open once the stop of a hung engine is over", async ({ shown, reopened }) => {
    vi.useFakeTimers();
    bridge();
    const { h, restarted, restartEngine, reopenSession, setCurrent } = restartable("s1");
    vi.spyOn(console, "error").mockImplementation(() => {});
    h.sessionStore.setSessionStatus("s1", "running");
    h.client.session.abort.mockImplementation((() => new Promise<never>(() => {})) as never);
    restartEngine.mockImplementationOnce(async () => {
      h.setSelectedSessionId("s2");
      setCurrent(restarted);
      return shown;
    });
    const stopping = h.store.abortSession();
    await vi.advanceTimersByTimeAsync(15_000);
    await stopping;
    vi.useRealTimers();
    expect(reopenSession.mock.calls.map(([id]) => id)).toEqual(reopened);
    expect(h.selectedSessionId()).toBe("s2");
    h.dispose();
  });

  it("a send made while a stop waits on a hung engine waits for the stop, then goes out once to the engine started again", async () => {
    vi.useFakeTimers();
    bridge();
    const { h, restarted, restartEngine } = restartable();
    vi.spyOn(console, "error").mockImplementation(() => {});
    h.setMessages([{ info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [] }]);
    h.sessionStore.setSessionStatus("s1", "running");
    const wedged = h.client;
    wedged.session.abort.mockImplementation((() => new Promise<never>(() => {})) as never);
    wedged.session.create.mockImplementation((() => new Promise<never>(() => {})) as never);
    const stopping = h.store.abortSession();
    // A new task, and its first prompt sent while the stop waits.
    h.setSelectedSessionId(null);
    h.store.setPrompt("新任务的问题");
    const sending = h.store.sendPrompt();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(wedged.session.create).not.toHaveBeenCalled();
    expect(h.store.busy()).toBe(true);
    expect(h.store.prompt()).toBe("新任务的问题");
    await vi.advanceTimersByTimeAsync(10_000);
    await stopping;
    await sending;
    vi.useRealTimers();
    expect(restartEngine).toHaveBeenCalledOnce();
    expect(wedged.session.create).not.toHaveBeenCalled();
    expect(restarted.session.create).toHaveBeenCalledOnce();
    expect(restarted.session.promptAsync).toHaveBeenCalledOnce();
    expect(restarted.session.promptAsync).toHaveBeenCalledWith(
      expect.objectContaining({ parts: [{ type: "text", text: "新任务的问题" }] }),
    );
    expect(h.errors.filter((e) => e !== null)).toEqual([]);
    expect(h.store.prompt()).toBe("");
    h.dispose();
  });

  it("a stop the engine confirms with the turn's end asks nothing more", async () => {
    bridge();
    const h = makePromptHarness({}, "s1");
    h.sessionStore.setSessionStatus("s1", "running");
    h.client.session.abort.mockImplementation(async () => {
      setTimeout(() => h.store.onSessionIdle("s1"), 10);
      return { data: { ok: true as const, aborted: true as const } };
    });
    await h.store.abortSession();
    expect(h.client.global.health).not.toHaveBeenCalled();
    expect(h.errors.filter((e) => e !== null)).toEqual([]);
    expect(h.sessionStore.setSessionStatus).toHaveBeenLastCalledWith("s1", "idle");
    h.dispose();
  });
});

/** A stop of the expert side that fails with `message`. */
function failing(message: string) {
  return async (): Promise<never> => {
    throw new Error(message);
  };
}

/** An expert side for the prompt store: `owns` says whether it owns the session's task. */
function fakeExperts(options: { appendable?: boolean; owns?: boolean; cancelFails?: string } = {}) {
  return {
    submit: vi.fn(
      async (_sessionId: string, _input: unknown, _isNew: boolean): Promise<{ continuation: boolean } | null> => ({
        continuation: options.appendable ?? false,
      }),
    ),
    canAppend: vi.fn(() => options.appendable ?? false),
    isActive: vi.fn(() => true),
    assertCanSubmit: vi.fn(),
    cancel: vi.fn(async () => {
      if (options.cancelFails) throw new Error(options.cancelFails);
      return options.owns ?? false;
    }),
    abandon: vi.fn(),
  };
}

describe("stopping with the expert side", () => {
  it.each([
    {
      name: "an expert task is stopped by the expert side alone; requests settle without the engine",
      experts: { owns: true },
      engineAborted: false,
      notifyHost: false,
      status: "idle",
      parts: ["abort-summary"],
      error: undefined,
    },
    {
      name: "a turn the expert side does not own is interrupted at the engine",
      experts: { owns: false },
      engineAborted: true,
      notifyHost: true,
      status: "idle",
      parts: ["abort-summary"],
      error: undefined,
    },
    {
      name: "a failed expert stop shows its error and changes nothing else",
      experts: { cancelFails: "专家运行时正在切换或停止状态未确认，请稍后重试" },
      engineAborted: false,
      notifyHost: null,
      status: undefined,
      parts: [],
      error: "专家运行时正在切换或停止状态未确认，请稍后重试",
    },
  ])("$name", async ({ experts: expertOptions, engineAborted, notifyHost, status, parts, error }) => {
    bridge();
    const experts = fakeExperts(expertOptions);
    const h = makePromptHarness({ experts }, "s1");
    h.setMessages([{ info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [] }]);
    await h.store.abortSession();
    expect(experts.cancel).toHaveBeenCalledWith("s1");
    expect(h.client.session.abort).toHaveBeenCalledTimes(engineAborted ? 1 : 0);
    if (notifyHost === null) expect(h.sessionStore.dismissPendingPermissionsForSession).not.toHaveBeenCalled();
    else expect(h.sessionStore.dismissPendingPermissionsForSession).toHaveBeenCalledWith("s1", { notifyHost });
    expect(h.sessionStore.setSessionStatus.mock.calls.at(-1)?.[1]).toBe(status);
    expect(h.messages().flatMap((m) => m.parts.map((p) => p.type))).toEqual(parts);
    expect(h.errors.at(-1)).toBe(error);
    h.dispose();
  });
});

describe("input for an open recommendation", () => {
  it.each([
    { name: "goes to the expert side alone", appendable: true, optimistic: 0, engineSends: 0, generating: true },
    {
      name: "is an ordinary send when nothing can take it",
      appendable: false,
      optimistic: 1,
      engineSends: 1,
      generating: true,
    },
  ])("$name", async ({ appendable, optimistic, engineSends, generating }) => {
    bridge();
    const experts = fakeExperts({ appendable });
    // Without a take-over the expert side answers null and the message goes to the engine.
    if (!appendable) experts.submit.mockResolvedValue(null);
    const markPendingTitle = vi.fn();
    const recordPromptText = vi.fn(async () => {});
    const h = makePromptHarness({ experts, titles: { markPendingTitle, recordPromptText } }, "s1");
    h.store.setPromptNodes([{ type: "text", text: "再加一页" }]);
    await h.store.sendPrompt();
    expect(experts.submit).toHaveBeenCalledTimes(1);
    expect(experts.submit).toHaveBeenCalledWith("s1", expect.anything(), false);
    expect(h.client.session.promptAsync).toHaveBeenCalledTimes(engineSends);
    expect(h.messages().filter((m) => m.info.id.startsWith("__optimistic_s1_"))).toHaveLength(optimistic);
    expect(recordPromptText).toHaveBeenCalledTimes(appendable ? 0 : 1);
    expect(markPendingTitle).not.toHaveBeenCalled();
    expect(h.store.promptNodes()).toEqual([]);
    expect(h.store.isGenerating()).toBe(generating);
    h.dispose();
  });
});

describe("the account after a turn", () => {
  it.each([
    { name: "a finished turn of a session", sessionId: "s1" as string | undefined },
    { name: "a stopped engine", sessionId: undefined },
  ])("$name refreshes the user record", async ({ sessionId }) => {
    bridge();
    const refreshUser = vi.fn(async () => {});
    const h = makePromptHarness({ refreshUser }, "s1");
    h.store.onSessionIdle(sessionId);
    await Promise.resolve();
    expect(refreshUser).toHaveBeenCalledTimes(1);
    h.dispose();
  });
});
