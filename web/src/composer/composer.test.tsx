import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { convertRolloutHistory } from "../engine/rollout-converter";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { installFakeBridge } from "../shell/fake-bridge";
import { clearToasts, visibleToasts } from "../kit/toast";
import type { StagedAttachment } from "./attachment-files";
import { Composer } from "./Composer";
import { buildMessage } from "./message-build";
import { PromptProvider } from "./prompt-context";
import { type PromptNode, referenceNode } from "./prompt-model";
import { makePromptHarness } from "./test-support";
import { ThinkingIndicator } from "../conversation/ThinkingIndicator";

const file = (id: string, name: string): StagedAttachment => ({
  id,
  type: name.endsWith(".png") ? "image" : "file",
  path: `/w/${name}`,
  name,
  source: "local",
  previewUrl: null,
  directoryPath: null,
});

afterEach(() => {
  cleanup();
  clearToasts();
  vi.unstubAllGlobals();
});

/** The progress line under the conversation (the spinner with its phrase). */
const progressLine = () => document.querySelector("[data-progress]") as HTMLElement;

function mount(nodes: PromptNode[], attachments: StagedAttachment[] = []) {
  installFakeBridge(async (name, args) =>
    name === "check_attachment_paths"
      ? ((args as { paths: string[] }).paths ?? []).map((path) => ({ path, status: "available" }))
      : null,
  );
  const h = makePromptHarness({}, "s1");
  h.store.setAttachments(attachments);
  h.store.setPromptNodes(nodes);
  render(() => (
    <PromptProvider store={h.store}>
      <Composer sessionDirectory="/w" />
    </PromptProvider>
  ));
  const editor = screen.getByRole("textbox", { name: "Velquor会在你电脑里自动查找并完成，@引用附件" });
  return { h, editor };
}

/** Puts the caret at the end of the editor, as a click after its last character would. */
function caretAtEnd(editor: HTMLElement) {
  editor.focus();
  const range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}

const frames = (count: number) =>
  new Promise<void>((resolve) => {
    const next = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
    next(count);
  });

describe("the focus when the composer first shows", () => {
  it("takes it when nothing is open, and leaves it with a menu the user opened while the page came up", async () => {
    const first = mount([]).editor;
    await waitFor(() => expect(document.activeElement).toBe(first));
    cleanup();

    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    menu.tabIndex = -1;
    document.body.append(menu);
    menu.focus();
    try {
      mount([]);
      await frames(3);
      expect(document.activeElement).toBe(menu);
    } finally {
      menu.remove();
    }
  });
});

describe("keys of the composer", () => {
  it("Enter while an input method composes (key code 229) never sends; plain Enter does", async () => {
    const { h, editor } = mount([{ type: "text", text: "你好" }]);
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 229 });
    fireEvent.compositionStart(editor);
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13, isComposing: true });
    fireEvent.compositionEnd(editor, { data: "你好" });
    await Promise.resolve();
    expect(h.client.session.promptAsync).not.toHaveBeenCalled();
    expect(h.store.prompt()).toBe("你好");
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13 });
    await waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalledOnce());
    h.dispose();
  });

  it("Backspace beside a chip selects it first and removes it on the second press; another key clears the selection", async () => {
    const report = file("a1", "report.pdf");
    const chip = referenceNode("a1");
    const { h, editor } = mount([{ type: "text", text: "see " }, chip], [report]);
    await waitFor(() => expect(editor.querySelector("[data-occurrence-id]")).not.toBeNull());
    caretAtEnd(editor);
    const first = fireEvent.keyDown(editor, { key: "Backspace" });
    expect(first).toBe(false); // the browser deletes nothing
    expect(h.store.promptNodes()).toEqual([{ type: "text", text: "see " }, chip]);
    fireEvent.keyDown(editor, { key: "a" });
    caretAtEnd(editor);
    fireEvent.keyDown(editor, { key: "Backspace" });
    expect(h.store.promptNodes()).toEqual([{ type: "text", text: "see " }, chip]);
    fireEvent.keyDown(editor, { key: "Backspace" });
    expect(h.store.promptNodes()).toEqual([{ type: "text", text: "see " }]);
    // The attachment itself stays staged; only its chip left the text.
    expect(h.store.attachments()).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "删除引用 report.pdf" })).toBeNull();
    h.dispose();
  });

  it("typing @ and a query lists matching attachments and Enter puts the first as a chip", async () => {
    const { h, editor } = mount([], [file("a1", "report.pdf"), file("a2", "photo.png"), file("a3", "readme.md")]);
    editor.textContent = "ab@";
    caretAtEnd(editor);
    fireEvent.input(editor, { inputType: "insertText", data: "@" });
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    editor.textContent = "ab@re";
    caretAtEnd(editor);
    fireEvent.input(editor, { inputType: "insertText", data: "e" });
    await waitFor(() =>
      expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["PDFreport.pdf", "MDreadme.md"]),
    );
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13 });
    const nodes = h.store.promptNodes();
    expect(nodes[0]).toEqual({ type: "text", text: "ab" });
    expect(nodes[1]).toMatchObject({ type: "attachment-reference", attachmentId: "a1" });
    expect(h.client.session.promptAsync).not.toHaveBeenCalled();
    h.dispose();
  });
});

describe("the @ suggestions under the pointer", () => {
  // A press goes down on the list (which sits beside the editor) and then clicks.
  const press = (element: HTMLElement) => {
    fireEvent.mouseDown(element);
    fireEvent.click(element);
  };

  it("a press on 还有 N 个结果 shows the whole list, and a press on a suggestion puts its chip", async () => {
    const names = ["a.md", "b.md", "c.md", "d.md", "e.md", "f.md"];
    const { h, editor } = mount(
      [],
      names.map((name, i) => file(`a${i}`, name)),
    );
    editor.textContent = "see @";
    caretAtEnd(editor);
    fireEvent.input(editor, { inputType: "insertText", data: "@" });
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(4));
    press(screen.getByRole("button", { name: "还有 2 个结果" }));
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(6));
    press(screen.getByRole("option", { name: /f\.md/ }));
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(h.store.promptNodes()[0]).toEqual({ type: "text", text: "see " });
    expect(h.store.promptNodes()[1]).toMatchObject({ type: "attachment-reference", attachmentId: "a5" });
    h.dispose();
  });

  it("a press outside the editor and the list closes it without a chip", async () => {
    const { h, editor } = mount([], [file("a1", "report.pdf")]);
    editor.textContent = "@";
    caretAtEnd(editor);
    fireEvent.input(editor, { inputType: "insertText", data: "@" });
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(1));
    fireEvent.mouseDown(document.body);
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(h.store.promptNodes()).toEqual([{ type: "text", text: "@" }]);
    h.dispose();
  });
});

describe("an editor emptied by deleting", () => {
  it.each([
    ["a leftover line break", "<br>"],
    ["an empty line block with its break", "<div><br></div>"],
  ])("reads %s as no content: the placeholder returns and the box collapses", async (_name, html) => {
    const { h, editor } = mount([{ type: "text", text: "first line\nsecond line" }]);
    await waitFor(() => expect(editor.textContent).toContain("second line"));
    editor.innerHTML = html;
    caretAtEnd(editor);
    fireEvent.input(editor, { inputType: "deleteContentBackward" });
    await waitFor(() => expect(h.store.promptNodes()).toEqual([]));
    expect(
      screen.getByText("Velquor会在你电脑里自动查找并完成，@引用附件", { selector: "[aria-hidden=true]" }),
    ).toBeTruthy();
    await waitFor(() => expect(editor.style.height).toBe("24px"));
    h.dispose();
  });
});

describe("the send and stop button", () => {
  it("follows the selected task: a send in task A shows stop there only, until A's own turn ends", async () => {
    const { h, editor } = mount([{ type: "text", text: "task A" }]);
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13 });
    await waitFor(() => expect(screen.getByRole("button", { name: "停止生成" })).toBeTruthy());
    h.setSelectedSessionId("s2");
    await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
    expect(screen.queryByRole("button", { name: "停止生成" })).toBeNull();
    // Task B's turn ending does not end A's.
    h.store.onSessionIdle("s2");
    h.setSelectedSessionId("s1");
    await waitFor(() => expect(screen.getByRole("button", { name: "停止生成" })).toBeTruthy());
    h.store.onSessionIdle("s1");
    await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
    h.dispose();
  });

  it("shows send again when the task's reply ended before its send had returned", async () => {
    const { h, editor } = mount([{ type: "text", text: "quick one" }]);
    h.client.session.promptAsync.mockImplementation(async () => {
      h.store.onSessionIdle("s1");
      return { data: { accepted: true as const } };
    });
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13 });
    await waitFor(() => {
      expect(h.client.session.promptAsync).toHaveBeenCalledOnce();
      expect(h.store.busy()).toBe(false);
      expect(h.store.prompt()).toBe("");
    });
    expect(screen.getByRole("button", { name: "发送" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "停止生成" })).toBeNull();
    h.dispose();
  });
});

describe("the send and stop button beside an expert task", () => {
  /** An expert store that only answers what the composer asks of a task's expert state. */
  function expertsWith(state: { active: boolean; canAppend: boolean }): ExpertStore {
    return {
      selected: () => null,
      select: () => {},
      isActive: () => state.active,
      canAppend: () => state.canAppend,
      ownershipBlocked: () => false,
      experts: { refresh: async () => {}, menuItems: () => [] },
    } as unknown as ExpertStore;
  }

  it.each([
    ["an active expert task (no engine turn running)", { active: true, canAppend: false }, false, "停止生成"],
    ["an offer that takes appended input", { active: true, canAppend: true }, false, "发送"],
    ["an offer that takes appended input while the session runs", { active: true, canAppend: true }, true, "发送"],
    ["no expert task and a running session", { active: false, canAppend: false }, true, "停止生成"],
    ["no expert task and an idle session", { active: false, canAppend: false }, false, "发送"],
  ])("with %s the button is %s", async (_case, state, running, button) => {
    installFakeBridge(async () => null);
    const h = makePromptHarness({}, "s1");
    h.store.setPromptNodes([{ type: "text", text: "more" }]);
    if (running) h.sessionStore.setSessionStatus("s1", "running");
    render(() => (
      <ExpertStoreProvider store={expertsWith(state)}>
        <PromptProvider store={h.store}>
          <Composer sessionDirectory="/w" />
        </PromptProvider>
      </ExpertStoreProvider>
    ));
    await waitFor(() => expect(screen.getByRole("button", { name: button })).toBeTruthy());
    h.dispose();
  });
});

describe("a stop the engine is slow to confirm", () => {
  it("shows from the press on that the stop is under way, on the button and the progress line, until it ends", async () => {
    installFakeBridge(async () => null);
    let confirm!: (stopped: boolean) => void;
    const cancel = vi.fn(() => new Promise<boolean>((resolve) => (confirm = resolve)));
    const state = { active: true };
    const experts = {
      selected: () => null,
      select: () => {},
      isActive: () => state.active,
      canAppend: () => false,
      ownershipBlocked: () => false,
      experts: { refresh: async () => {}, menuItems: () => [] },
    } as unknown as ExpertStore;
    const h = makePromptHarness({ experts: { submit: async () => null, cancel, isActive: () => state.active } }, "s1");
    h.sessionStore.setSessionStatus("s1", "running");
    render(() => (
      <ExpertStoreProvider store={experts}>
        <PromptProvider store={h.store}>
          <ThinkingIndicator sessionId="s1" status="thinking" tip="正在思考" />
          <Composer sessionDirectory="/w" />
        </PromptProvider>
      </ExpertStoreProvider>
    ));
    expect(progressLine().textContent).toBe("正在思考");
    fireEvent.click(screen.getByRole("button", { name: "停止生成" }));
    const stopping = await screen.findByRole("button", { name: "正在停止…" });
    expect((stopping as HTMLButtonElement).disabled).toBe(true);
    expect(progressLine().textContent).toBe("正在停止…");
    // A second press while the first waits asks for nothing more.
    fireEvent.click(stopping);
    await h.store.abortSession();
    expect(cancel).toHaveBeenCalledOnce();

    state.active = false;
    confirm(true);
    await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
    expect(screen.queryByRole("button", { name: "正在停止…" })).toBeNull();
    expect(progressLine().textContent).toBe("正在思考");
    h.dispose();
  });
});

describe("a sent message reopened from its history", () => {
  it("shows the same text and chips in the same order as sent", () => {
    const chart = file("a1", "chart.png");
    const pdf = file("a2", "report.pdf");
    const notes = file("a3", "notes.txt");
    const nodes: PromptNode[] = [
      { type: "text", text: "compare " },
      referenceNode("a2"),
      { type: "text", text: " with " },
      referenceNode("a1"),
      { type: "text", text: "\nthen " },
      referenceNode("a2"),
    ];
    const { parts, layout } = buildMessage(nodes, [chart, pdf, notes], 1);
    // What the engine records of the message: its text with the attached paths, then the layout record.
    const engineText = parts.map((p) => (p.type === "text" ? p.text : `\nAttached file: ${p.path}`)).join("");
    const history = convertRolloutHistory(
      [
        { type: "user_message", message: engineText },
        { type: "velquor_user_message_layout", ...layout },
      ],
      "s1",
    );
    const reopened = history.messages[0]?.parts.map((p) =>
      p.type === "text"
        ? ["text", p.text]
        : p.type === "image" || p.type === "file"
          ? [p.type, p.name, p.presentation]
          : [p.type],
    );
    expect(reopened).toEqual([
      ["text", "compare "],
      ["file", "report.pdf", "inline-reference"],
      ["text", " with "],
      ["image", "chart.png", "inline-reference"],
      ["text", "\nthen "],
      ["file", "report.pdf", "inline-reference"],
      ["file", "notes.txt", "trailing-attachment"],
    ]);
  });
});

describe("pasting what the web view hands over", () => {
  // Our web view's paste event carries no file: a picture is on the clipboard only, a copied file
  // comes as its address.
  function mountPaste(selected: string | null, saveFailure: string | null = null, clipboardFiles: unknown = null) {
    const saved: Array<{ fileName: string; fileData: string; uploadOwnerId: string }> = [];
    installFakeBridge(async (name, args) => {
      const a = args as Record<string, unknown>;
      if (name === "get_tmp_upload_dir") return "/tmp-uploads";
      if (name === "clipboard_file_paths") {
        if (clipboardFiles instanceof Error) throw clipboardFiles;
        return clipboardFiles;
      }
      if (name === "upload_save_paste_file") {
        if (saveFailure !== null) throw saveFailure;
        saved.push(a as never);
        return `/w/.velquor/attachments/${String(a.uploadOwnerId)}/${String(a.fileName)}`;
      }
      if (name === "plugin:fs|stat") return { size: 3, isFile: true, isDirectory: false };
      if (name === "plugin:fs|read_file") return new Uint8Array([1, 2, 3]);
      return null;
    });
    const h = makePromptHarness({}, selected);
    render(() => (
      <PromptProvider store={h.store}>
        <Composer sessionDirectory={selected ? "/w" : null} variant={selected ? "floating" : "welcome"} />
      </PromptProvider>
    ));
    const editor = screen.getByRole("textbox", { name: "Velquor会在你电脑里自动查找并完成，@引用附件" });
    return { h, editor, saved };
  }
  const clipboard = (data: Record<string, string>) => ({
    items: [],
    types: Object.keys(data),
    getData: (type: string) => data[type] ?? "",
  });

  it.each([
    ["in a task", "s1"],
    ["on the home page", null],
  ])("Ctrl+V of a picture %s stages it as a pasted image", async (_where, selected) => {
    // jsdom's blobs cannot answer their bytes; the web view's can.
    const png = { size: 4, type: "image/png", arrayBuffer: async () => new Uint8Array([137, 80, 78, 71]).buffer };
    const read = vi.fn(async () => [{ types: ["image/png"], getType: async () => png }]);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { read } });
    const { h, editor, saved } = mountPaste(selected);
    fireEvent.keyDown(editor, { key: "v", ctrlKey: true });
    fireEvent.paste(editor, { clipboardData: clipboard({}) });
    // Read while the paste is handled: the web view refuses a later read.
    expect(read).toHaveBeenCalledOnce();
    await waitFor(() => expect(h.store.attachments()).toHaveLength(1));
    expect(h.store.attachments()[0]).toMatchObject({ type: "image", name: "paste.png", source: "upload" });
    expect(saved).toEqual([expect.objectContaining({ fileName: "paste.png", fileData: "iVBORw==" })]);
    // The fallback of the home page does not stage it a second time.
    await new Promise((resolve) => setTimeout(resolve, 120));
    expect(read).toHaveBeenCalledOnce();
    expect(h.store.attachments()).toHaveLength(1);
    h.dispose();
  });

  it.each([
    [
      "a full disk",
      "Failed to write file: No space left on device (os error 28)",
      null,
      "保存粘贴文件失败：磁盘空间已满",
    ],
    [
      "a full quota",
      "Failed to write file: Disk quota exceeded (os error 122)",
      null,
      "保存粘贴文件失败：磁盘空间已满",
    ],
    ["a picture too large", "Pasted file is larger than 50 MiB", null, "保存粘贴文件失败：文件过大"],
    ["a picture the web view cannot read", null, "NotReadableError", "保存粘贴文件失败：文件无法读取"],
    ["a cause nobody named", "Failed to write file: something odd", null, "保存粘贴文件失败"],
  ])("a picture that cannot be kept for %s says why", async (_case, saveFailure, readFailure, shown) => {
    const png = {
      size: 4,
      type: "image/png",
      arrayBuffer: async () => {
        if (readFailure) throw new DOMException("The requested file could not be read", readFailure);
        return new Uint8Array([137, 80, 78, 71]).buffer;
      },
    };
    const read = vi.fn(async () => [{ types: ["image/png"], getType: async () => png }]);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { read } });
    const { h, editor } = mountPaste("s1", saveFailure);
    fireEvent.keyDown(editor, { key: "v", ctrlKey: true });
    fireEvent.paste(editor, { clipboardData: clipboard({}) });
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toEqual([shown]));
    expect(h.store.attachments()).toEqual([]);
    h.dispose();
  });

  describe("several files copied at once", () => {
    // The web view's paste event hides the addresses, and its clipboard shows only the first one.
    const copiedFiles = (count: number) => Array.from({ length: count }, (_, i) => `/home/ann/表${i + 1}.csv`);
    const pasteCopied = async (native: unknown, first = "/home/ann/表1.csv") => {
      const uri = `file://${encodeURI(first)}\r\n`;
      const read = vi.fn(async () => [
        // jsdom's blobs cannot answer their text; the web view's can.
        { types: ["text/uri-list"], getType: async () => ({ type: "text/uri-list", text: async () => uri }) },
      ]);
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: { read } });
      const pasted = mountPaste("s1", null, native);
      fireEvent.paste(pasted.editor, { clipboardData: clipboard({ "text/uri-list": "" }) });
      await waitFor(() => expect(pasted.h.store.attachments().length).toBeGreaterThan(0));
      await new Promise((resolve) => setTimeout(resolve, 50));
      return { ...pasted, names: pasted.h.store.attachments().map((a) => a.name) };
    };
    const names = (paths: string[]) => paths.map((path) => path.split("/").pop());

    it.each([
      ["seven files stage all seven", copiedFiles(7), names(copiedFiles(7)), []],
      [
        "twelve files stage ten, with the notice",
        copiedFiles(12),
        names(copiedFiles(10)),
        ["最多可引用 10 个文件或图片"],
      ],
      ["a native list without the first address is another clipboard's", ["/x/other.csv"], ["表1.csv"], []],
      ["a failed native read keeps the first file", new Error("no answer"), ["表1.csv"], []],
    ])("%s", async (_name, native, staged, notices) => {
      const { h, names: shown } = await pasteCopied(native);
      expect(shown).toEqual(staged);
      expect(visibleToasts().map((t) => t.message)).toEqual(notices);
      h.dispose();
    });
  });

  it("a copied file's address stages the file's bytes under its name, and text still pastes as text", async () => {
    const read = vi.fn(async () => []);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { read } });
    const { h, editor, saved } = mountPaste("s1");
    const copied = fireEvent.paste(editor, {
      clipboardData: clipboard({ "text/uri-list": "# copied\r\nfile:///home/ann/%E6%8A%A5%E5%91%8A.pdf\r\n" }),
    });
    expect(copied).toBe(false);
    await waitFor(() => expect(h.store.attachments()).toHaveLength(1));
    expect(h.store.attachments()[0]).toMatchObject({ type: "file", name: "报告.pdf", source: "upload" });
    expect(saved).toEqual([expect.objectContaining({ fileName: "报告.pdf", fileData: "AQID" })]);

    fireEvent.paste(editor, { clipboardData: clipboard({ "text/plain": "你好" }) });
    await waitFor(() => expect(h.store.prompt()).toBe("你好"));
    expect(read).not.toHaveBeenCalled();
    expect(h.store.attachments()).toHaveLength(1);
    h.dispose();
  });
});
