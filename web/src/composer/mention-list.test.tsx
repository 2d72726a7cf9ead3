// The "@" suggestion list of the composer from the keyboard: an "@" that names no attachment
// does not hold up Enter, Escape closes the list, and each entry shows what kind of file it is.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import type { StagedAttachment } from "./attachment-files";
import { Composer } from "./Composer";
import { PromptProvider } from "./prompt-context";
import { makePromptHarness } from "./test-support";

const staged = (id: string, name: string): StagedAttachment => ({
  id,
  type: name.endsWith(".png") ? "image" : "file",
  path: `/w/${name}`,
  name,
  source: "local",
  previewUrl: null,
  directoryPath: null,
});

afterEach(cleanup);

function mount(attachments: StagedAttachment[] = []) {
  installFakeBridge(async (name, args) =>
    name === "check_attachment_paths"
      ? ((args as { paths: string[] }).paths ?? []).map((path) => ({ path, status: "available" }))
      : null,
  );
  const h = makePromptHarness({}, "s1");
  h.store.setAttachments(attachments);
  render(() => (
    <PromptProvider store={h.store}>
      <Composer sessionDirectory="/w" />
    </PromptProvider>
  ));
  const editor = screen.getByRole("textbox", { name: "Velquor会在你电脑里自动查找并完成，@引用附件" });
  return { h, editor };
}

/** Types `text` as the browser leaves it: the editor's content, the caret at its end, an input. */
function typed(editor: HTMLElement, text: string) {
  editor.focus();
  editor.textContent = text;
  const range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  window.getSelection()?.removeAllRanges();
  window.getSelection()?.addRange(range);
  fireEvent.input(editor, { inputType: "insertText", data: text.slice(-1) });
}

describe("Enter with an open @ list that offers nothing", () => {
  it.each([
    [
      "an e-mail address, no attachments",
      "请把总结发给 ann@",
      "请把总结发给 ann@example.com",
      [],
      "当前对话中暂无附件",
    ],
    [
      "an @ of a person, an attachment that does not match",
      "明天开会 @",
      "明天开会 @所有人 请准时",
      [staged("a1", "report.pdf")],
      "没有匹配的附件",
    ],
  ])("%s: the list closes and the prompt is sent", async (_case, upToAt, whole, attachments, notice) => {
    const { h, editor } = mount(attachments);
    typed(editor, upToAt);
    typed(editor, whole);
    await waitFor(() => expect(within(screen.getByRole("listbox")).getByText(notice)).toBeTruthy());
    // Said to a screen reader as well, from a region that was on the page before the list.
    expect(screen.getByRole("status").textContent).toBe(notice);
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 13 });
    await waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalledOnce());
    expect(JSON.stringify(h.client.session.promptAsync.mock.calls[0])).toContain(whole);
    expect(screen.queryByRole("listbox")).toBeNull();
    h.dispose();
  });

  it("an input method's Enter (key code 229) neither sends nor closes the list", async () => {
    const { h, editor } = mount();
    typed(editor, "ann@");
    await waitFor(() => expect(screen.getByRole("listbox")).toBeTruthy());
    fireEvent.keyDown(editor, { key: "Enter", keyCode: 229 });
    await Promise.resolve();
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(h.client.session.promptAsync).not.toHaveBeenCalled();
    h.dispose();
  });
});

describe("Escape with the @ list open", () => {
  it("closes the list and keeps the text", async () => {
    const { h, editor } = mount([staged("a1", "report.pdf")]);
    typed(editor, "看看 @");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(1));
    fireEvent.keyDown(editor, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(h.store.prompt()).toBe("看看 @");
    expect(h.client.session.promptAsync).not.toHaveBeenCalled();
    h.dispose();
  });
});

describe("entries of the @ list", () => {
  it("show the name, the type badge and an image or file glyph", async () => {
    const { h, editor } = mount([staged("a1", "chart.png"), staged("a2", "report.pdf"), staged("a3", "notes")]);
    typed(editor, "@");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    const entries = screen.getAllByRole("option").map((option) => ({
      text: option.textContent,
      glyph: option.querySelector("[data-glyph]")?.getAttribute("data-glyph"),
      drawn: option.querySelector("[data-glyph] svg") !== null,
    }));
    expect(entries).toEqual([
      { text: "IMGchart.png", glyph: "image", drawn: true },
      { text: "PDFreport.pdf", glyph: "file", drawn: true },
      { text: "FILEnotes", glyph: "file", drawn: true },
    ]);
    h.dispose();
  });
});

describe("the @ list and the editor", () => {
  it("is tied to the editor, which points at the highlighted option as the arrows move it", async () => {
    const { h, editor } = mount([staged("a1", "chart.png"), staged("a2", "report.pdf")]);
    expect(editor.hasAttribute("aria-controls")).toBe(false);
    expect(editor.getAttribute("aria-expanded")).toBe("false");
    typed(editor, "@");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    // The list has a name of its own, not the box's.
    const list = screen.getByRole("listbox", { name: "引用附件" });
    expect(editor.getAttribute("aria-controls")).toBe(list.id);
    expect(editor.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("status").textContent).toBe("");
    const highlighted = () => document.getElementById(editor.getAttribute("aria-activedescendant") ?? "");
    expect(highlighted()?.getAttribute("aria-selected")).toBe("true");
    expect(highlighted()?.textContent).toContain("chart.png");
    fireEvent.keyDown(editor, { key: "ArrowDown" });
    await waitFor(() => expect(highlighted()?.textContent).toContain("report.pdf"));
    expect(highlighted()?.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(editor, { key: "Escape" });
    await waitFor(() => expect(editor.hasAttribute("aria-activedescendant")).toBe(false));
    expect(editor.getAttribute("aria-expanded")).toBe("false");
    h.dispose();
  });
});
