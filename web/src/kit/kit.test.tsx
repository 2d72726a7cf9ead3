import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { keyboardInput, trackInputModality } from "./input-modality";
import { middleTruncate, splitFileName } from "./middle-truncate";
import { NoticeBanner } from "./NoticeBanner";
import { Picture } from "./Picture";
import { platformFromUserAgent } from "./platform";
import { normaliseTitle } from "./rename";
import { RenameDialog } from "./RenameDialog";
import { TextField } from "./TextField";
import { clearToasts, Toaster, toast, visibleToasts } from "./toast";

afterEach(() => {
  cleanup();
  clearToasts();
  vi.useRealTimers();
});

describe("platform helper", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120", "windows"],
    [
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15",
      "unknown",
    ],
    [undefined, "unknown"],
  ])("%s is %s", (agent, platform) => {
    expect(platformFromUserAgent(agent)).toBe(platform);
  });
});

describe("toast", () => {
  it("shows at most three at once, each for 2,000 ms, in its look", () => {
    vi.useFakeTimers();
    render(() => <Toaster />);
    toast.show("one");
    toast.success("two");
    toast.error("three");
    toast.warning("four");
    expect(visibleToasts().map((t) => t.message)).toEqual(["two", "three", "four"]);
    const shown = screen.getAllByTestId("toast");
    expect(shown.map((t) => t.dataset.kind)).toEqual(["success", "error", "warning"]);
    expect(shown[1]!.className).toContain("bg-other-error-solid");
    expect(shown[0]!.className).toContain("bg-gray-slate-12");
    vi.advanceTimersByTime(1999);
    expect(visibleToasts()).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(visibleToasts()).toHaveLength(0);
  });

  it("goes when swiped far enough to the right, and stays otherwise", () => {
    render(() => <Toaster />);
    toast.show("swipe me");
    const element = screen.getByTestId("toast");
    fireEvent.pointerDown(element, { clientX: 10 });
    fireEvent.pointerMove(element, { clientX: 40 });
    fireEvent.pointerUp(element);
    expect(visibleToasts()).toHaveLength(1);
    fireEvent.pointerDown(element, { clientX: 10 });
    fireEvent.pointerMove(element, { clientX: 90 });
    fireEvent.pointerUp(element);
    expect(visibleToasts()).toHaveLength(0);
  });
});

describe("button, text field and notice", () => {
  it("gives each size and variant its look and passes other properties on", () => {
    const click = vi.fn();
    render(() => (
      <>
        <Button onClick={click}>默认</Button>
        <Button size="lg" variant="danger" disabled aria-label="危险">
          删除
        </Button>
      </>
    ));
    const primary = screen.getByText("默认");
    expect(primary.className).toContain("h-[40px]");
    expect(primary.className).toContain("bg-gray-slate-12");
    expect(primary.getAttribute("type")).toBe("button");
    fireEvent.click(primary);
    expect(click).toHaveBeenCalledTimes(1);
    const danger = screen.getByLabelText("危险") as HTMLButtonElement;
    expect(danger.disabled).toBe(true);
    expect(danger.className).toContain("h-[54px]");
    expect(danger.className).toContain("disabled:bg-other-error-solid/40");
  });

  it("shows an error inside the field instead of the suffix and marks it invalid", () => {
    const [error, setError] = createSignal<string | undefined>();
    render(() => <TextField label="手机号" value="" placeholder="请输入" error={error()} suffix={<span>后缀</span>} />);
    const input = screen.getByLabelText("手机号");
    expect(input.getAttribute("aria-invalid")).toBeNull();
    expect(screen.getByText("后缀")).toBeTruthy();
    setError("格式不正确");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("格式不正确");
    expect(screen.queryByText("后缀")).toBeNull();
  });

  it("gives notices their tone and role", () => {
    render(() => (
      <>
        <NoticeBanner tone="error">出错了</NoticeBanner>
        <NoticeBanner tone="brand" role="status">
          好消息
        </NoticeBanner>
      </>
    ));
    const alert = screen.getByRole("alert");
    expect(alert.dataset.tone).toBe("error");
    expect(alert.textContent).toBe("出错了");
    expect(screen.getByRole("status").dataset.tone).toBe("brand");
  });
});

describe("rename dialog", () => {
  it.each([
    ["  第一行 \r\n\n  第二行\n  ", "第一行 第二行"],
    ["单行", "单行"],
    ["\n \n", ""],
  ])("normalises %j to %j", (input, output) => {
    expect(normaliseTitle(input)).toBe(output);
  });

  function open(onSave: (title: string) => Promise<unknown>, currentTitle = "旧标题") {
    const [isOpen, setOpen] = createSignal(true);
    render(() => <RenameDialog open={isOpen()} onOpenChange={setOpen} currentTitle={currentTitle} onSave={onSave} />);
    const input = () => screen.getByTestId("rename-input") as HTMLInputElement;
    const type = (text: string) => fireEvent.input(input(), { target: { value: text } });
    const save = () => fireEvent.click(screen.getByText("保存"));
    return { isOpen, input, type, save };
  }

  beforeEach(() => clearToasts());

  it("starts with the current title, limits it to 30 characters, and closes without saving when unchanged", async () => {
    const onSave = vi.fn(async () => {});
    const dialog = open(onSave);
    expect(dialog.input().value).toBe("旧标题");
    expect(dialog.input().maxLength).toBe(30);
    dialog.type("  旧标题  ");
    dialog.save();
    await waitFor(() => expect(dialog.isOpen()).toBe(false));
    expect(onSave).not.toHaveBeenCalled();
    expect(visibleToasts()).toHaveLength(0);
  });

  it.each([
    [undefined, "重命名会话"],
    ["编辑用户名", "编辑用户名"],
  ])("with the title %s, opens on a field named %s that holds the current title selected", async (title, name) => {
    render(() => (
      <RenameDialog open onOpenChange={() => {}} currentTitle="旧标题" dialogTitle={title} onSave={async () => {}} />
    ));
    const field = (await screen.findByRole("textbox", { name })) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "旧标题".length]);
  });

  it("refuses an empty title, and saves a pasted multi-line title as one line", async () => {
    const onSave = vi.fn(async () => {});
    const dialog = open(onSave);
    dialog.type(" \n ");
    dialog.save();
    expect(await screen.findByText("标题不能为空")).toBeTruthy();
    dialog.type("");
    expect(screen.queryByText("标题不能为空")).toBeNull();
    fireEvent.paste(dialog.input(), { clipboardData: { getData: () => "  新的\r\n\n标题  " } });
    expect(dialog.input().value).toBe("新的 标题");
    dialog.save();
    await waitFor(() => expect(dialog.isOpen()).toBe(false));
    expect(onSave).toHaveBeenCalledWith("新的 标题");
    expect(visibleToasts().map((t) => [t.kind, t.message])).toEqual([["success", "已保存"]]);
  });

  it("shows an empty-title refusal in the field and any other failure as a toast, staying open", async () => {
    const onSave = vi
      .fn()
      .mockRejectedValueOnce(new Error("标题不能为空（服务端）"))
      .mockRejectedValueOnce("disk full");
    const dialog = open(onSave);
    dialog.type("新标题");
    dialog.save();
    expect(await screen.findByText("标题不能为空（服务端）")).toBeTruthy();
    dialog.type("新标题2");
    dialog.save();
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toEqual(["重命名失败，请重试"]));
    expect(dialog.isOpen()).toBe(true);
    expect((screen.getByText("保存") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("middle-truncated name", () => {
  const measure = (text: string) => Array.from(text).length * 10;

  it.each([
    [".env", { stem: ".env", extension: "" }],
    ["archive.tar.gz", { stem: "archive.tar", extension: ".gz" }],
    ["README", { stem: "README", extension: "" }],
    ["报告.docx", { stem: "报告", extension: ".docx" }],
  ])("splits %s", (name, parts) => {
    expect(splitFileName(name)).toEqual(parts);
  });

  it.each([
    ["short.txt", 200, "short.txt"],
    // 150 px: 15 characters; minus ".txt" (40) and 2 px leaves 108: "..." + 7 characters
    ["abcdefghijklmnopqrstuvwxyz.txt", 150, "abcde...yz.txt"],
    ["abcdefghijklmnopqrstuvwxyz.txt", 30, "....txt"],
    ["一二三四五六七八九十.pdf", 100, "一...十.pdf"],
  ])("fits %s into %d px as %s", (name, width, shown) => {
    expect(middleTruncate(name, width, measure)).toBe(shown);
  });

  it("keeps the longest cut that fits and never exceeds the width", () => {
    const name = "quarterly-financial-report-final-version.xlsx";
    for (let width = 60; width < 460; width += 10) {
      const shown = middleTruncate(name, width, measure);
      expect(shown.endsWith(".xlsx")).toBe(true);
      const available = width - measure(".xlsx") - 2;
      if (shown !== name && available >= measure("...")) {
        expect(measure(shown) - measure(".xlsx")).toBeLessThanOrEqual(available);
        // One more kept character would not fit.
        expect(shown.length - ".xlsx".length).toBeGreaterThanOrEqual(Math.floor(available / 10) - 1);
      }
    }
  });
});

describe("picture", () => {
  it("a picture that fails to load, or has no address, shows a labelled stand-in of its size", () => {
    const [src, setSrc] = createSignal<string | undefined>("https://static.test/qr.png");
    render(() => <Picture src={src()} alt="官方社群" width={170} height={170} />);
    const image = screen.getByRole("img", { name: "官方社群" });
    expect(image.tagName).toBe("IMG");
    fireEvent.error(image);
    const standIn = screen.getByRole("img", { name: "官方社群" });
    expect(standIn.tagName).toBe("DIV");
    expect(standIn.textContent).toContain("图片暂时无法显示");
    expect(standIn.style.width).toBe("170px");

    // Another address is tried again.
    setSrc("https://static.test/other.png");
    expect(screen.getByRole("img", { name: "官方社群" }).tagName).toBe("IMG");
    setSrc(undefined);
    expect(screen.getByRole("img", { name: "官方社群" }).tagName).toBe("DIV");
  });
});

describe("the input in use", () => {
  it("marks the page while the keyboard is in use, so that focus rings show, until the pointer is", () => {
    const marked = () => document.documentElement.dataset.input ?? "none";
    const { unmount } = render(() => {
      trackInputModality();
      return <button type="button">立即购买</button>;
    });
    expect([marked(), keyboardInput()]).toEqual(["none", false]);
    // Each input, then the mark.
    const steps: Array<[string, () => void, string]> = [
      ["Shift alone", () => fireEvent.keyDown(document.body, { key: "Shift" }), "none"],
      ["Tab", () => fireEvent.keyDown(document.body, { key: "Tab" }), "keyboard"],
      ["a pointer press", () => fireEvent.pointerDown(screen.getByRole("button")), "none"],
      ["Enter", () => fireEvent.keyDown(screen.getByRole("button"), { key: "Enter" }), "keyboard"],
    ];
    for (const [name, act, mark] of steps) {
      act();
      expect(marked(), name).toBe(mark);
      expect(keyboardInput(), name).toBe(mark === "keyboard");
    }
    unmount();
    expect(marked()).toBe("none");
  });
});
