import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import type { ReasoningPart, TextPart } from "../engine/message-model";
import {
  FULL_TEXT_PIECE_CHARS,
  LARGE_TEXT_CHARS,
  LARGE_TEXT_HEAD_CHARS,
  LARGE_TEXT_TAIL_CHARS,
  pieceEnd,
  tailStart,
} from "./large-text";
import { ReasoningBlock } from "./ReasoningBlock";
import { TextPartView } from "./TextPartView";

afterEach(cleanup);

const part = (text: string): TextPart => ({ id: "t", sessionID: "s1", messageID: "a1", type: "text", text });
/** Numbered lines of about `chars` characters in all. */
const lines = (chars: number, prefix = "line") => {
  const out: string[] = [];
  for (let i = 0, size = 0; size < chars; i++) {
    out.push(`${prefix} ${i}\n`);
    size += out[out.length - 1]?.length ?? 0;
  }
  return out.join("");
};
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

describe("cutting a long text", () => {
  const emoji = "😀";
  it.each([
    ["ends after the last line break of the piece's second half", `${"a".repeat(60)}\n${"b".repeat(60)}`, 0, 100, 61],
    ["cuts at the size when the piece has no line break", "c".repeat(300), 0, 100, 100],
    ["never splits a character made of two code units", `${"d".repeat(99)}${emoji}${"e".repeat(50)}`, 0, 100, 99],
    ["a line break in the first half does not count", `${"f".repeat(10)}\n${"g".repeat(200)}`, 0, 100, 100],
    ["counts from where the piece starts", `${"h".repeat(150)}\n${"i".repeat(150)}`, 100, 100, 151],
    ["the rest of a shorter text is one piece", "short", 2, 100, 5],
  ])("%s", (_name, text, from, size, end) => {
    expect(pieceEnd(text, from, size)).toBe(end);
  });

  it.each([
    ["starts at a line start within the end", `${"x".repeat(5000)}\nlast words\n`, false, "last words\n"],
    ["a code block open before the end makes its lines code", `\`\`\`\n${lines(5000)}\`\`\`\nDone.`, true, null],
    ["a closed code block does not", `\`\`\`\nx\n\`\`\`\n${lines(5000)}`, false, null],
    ["a fence indented by three blanks opens a block", `   ~~~\n${lines(5000)}`, true, null],
    ["a line indented by four blanks is no fence", `    \`\`\`\n${lines(5000)}`, false, null],
    ["a fence in the middle of a line is none", `a \`\`\`\n${lines(5000)}`, false, null],
    [
      "a code block of one line of megabytes",
      `开头\n\`\`\`\n${"x".repeat(4 * 1024 * 1024)}\nAfter the big line.`,
      true,
      "After the big line.",
    ],
  ])("the shown end %s", (_name, text, inCode, rest) => {
    const at = tailStart(text, 0);
    expect(at.inCode).toBe(inCode);
    expect(text.length - at.start).toBeLessThanOrEqual(LARGE_TEXT_TAIL_CHARS);
    expect(at.start === 0 || text[at.start - 1] === "\n").toBe(true);
    if (rest !== null) expect(text.slice(at.start)).toBe(rest);
  });
});

describe("a long text part", () => {
  const shownText = () =>
    Array.from(document.querySelectorAll("[data-markdown]"))
      .map((block) => block.textContent ?? "")
      .join("");

  it("shows its beginning while it streams, laid out once, and its last words once the turn is over", async () => {
    const [text, setText] = createSignal(lines(LARGE_TEXT_CHARS + 1000));
    const [streaming, setStreaming] = createSignal(true);
    render(() => <TextPartView part={part(text())} streaming={streaming()} />);
    await waitFor(() => expect(screen.getByText("查看全文")).toBeTruthy());
    await frame();
    const first = document.querySelector("[data-markdown]") as HTMLElement;
    expect(first.textContent).toContain("line 0");
    const html = first.innerHTML;
    expect(shownText().length).toBeLessThanOrEqual(LARGE_TEXT_HEAD_CHARS);

    // More text arrives: the beginning is left as it was laid out, and the note counts what is left out.
    for (let i = 0; i < 5; i++) setText((t) => `${t}more ${i}\n`);
    setText((t) => `${t}以上就是全部内容。`);
    await frame();
    await frame();
    expect(document.querySelector("[data-markdown]")).toBe(first);
    expect(first.innerHTML).toBe(html);
    expect(screen.queryByText(/以上就是全部内容/)).toBeNull();
    const cut = screen.getByTestId("large-text-cut");
    const leftOut = Number((cut.textContent ?? "").match(/已省略 ([\d,]+) 个字符/)?.[1]?.replace(/,/g, ""));
    expect(leftOut).toBe(text().length - pieceEnd(text(), 0, LARGE_TEXT_HEAD_CHARS));

    setStreaming(false);
    await waitFor(() => expect(screen.getByText(/以上就是全部内容。/)).toBeTruthy());
    expect(screen.getByText(/more 4/)).toBeTruthy();
    expect(shownText().length).toBeLessThanOrEqual(LARGE_TEXT_HEAD_CHARS + LARGE_TEXT_TAIL_CHARS);
  });

  it("shows the end of a code block that began before the cut as code", async () => {
    render(() => (
      <TextPartView
        part={part(`\`\`\`text\n${lines(LARGE_TEXT_CHARS + 5000, "row")}\`\`\`\n文件已打印完毕。`)}
        streaming={false}
      />
    ));
    const words = await waitFor(() => screen.getByText("文件已打印完毕。"));
    expect(words.closest("code")).toBeNull();
    const code = Array.from(document.querySelectorAll("pre code")).at(-1) as HTMLElement;
    expect(code.textContent).toMatch(/row \d+\n$/);
  });

  it("opens the whole text as plain text, a piece more each time the reader nears the end", async () => {
    const whole = lines(LARGE_TEXT_CHARS * 2);
    render(() => <TextPartView part={part(whole)} streaming={false} />);
    fireEvent.click(await waitFor(() => screen.getByText("查看全文")));
    const dialog = await waitFor(() => screen.getByTestId("full-text-dialog"));
    const view = within(dialog).getByTestId("full-text");
    const shown = () => Array.from(view.children).map((piece) => piece.textContent ?? "");
    await frame();
    expect(shown()).toHaveLength(1);
    expect(shown()[0]?.length).toBeLessThanOrEqual(FULL_TEXT_PIECE_CHARS);
    expect(shown()[0]?.endsWith("\n")).toBe(true);

    // Scrolled to within a screen of the end of what is shown.
    const geometry = { scrollHeight: 5000, clientHeight: 600, scrollTop: 4000 };
    for (const [key, value] of Object.entries(geometry)) {
      Object.defineProperty(view, key, { configurable: true, get: () => value });
    }
    fireEvent.scroll(view);
    await waitFor(() => expect(shown()).toHaveLength(2));
    expect(shown().join("")).toBe(whole.slice(0, shown().join("").length));
    expect(dialog.textContent).toContain(`全文（${whole.length.toLocaleString("zh-CN")} 个字符）`);
  });

  it("a long reasoning shows its beginning while it grows, and the whole of it as plain text", async () => {
    const [text, setText] = createSignal(lines(LARGE_TEXT_CHARS + 1000, "thought"));
    const reasoning = (): ReasoningPart => ({
      id: "r",
      sessionID: "s1",
      messageID: "a1",
      type: "reasoning",
      text: text(),
    });
    render(() => <ReasoningBlock part={reasoning()} expanded onToggle={() => {}} active />);
    const body = screen.getByTestId("reasoning-body");
    expect(body.textContent).toContain("thought 0");
    const shownThoughts = () => body.textContent?.match(/thought \d+/g)?.length ?? 0;
    expect(shownThoughts()).toBeLessThan(LARGE_TEXT_HEAD_CHARS / 8);
    for (let i = 0; i < 3; i++) setText((t) => `${t}later ${i}\n`);
    expect(body.textContent).not.toContain("later");
    const cut = within(body).getByTestId("large-text-cut");
    const leftOut = Number((cut.textContent ?? "").match(/已省略 ([\d,]+) 个字符/)?.[1]?.replace(/,/g, ""));
    expect(leftOut).toBe(text().length - pieceEnd(text(), 0, LARGE_TEXT_HEAD_CHARS));

    fireEvent.click(within(body).getByText("查看全文"));
    const dialog = await waitFor(() => screen.getByTestId("full-text-dialog"));
    expect(dialog.textContent).toContain(`全文（${text().length.toLocaleString("zh-CN")} 个字符）`);
    await frame();
    expect(within(dialog).getByTestId("full-text").textContent).toContain("thought 0");
  });

  it("leaves a text under the limit whole", async () => {
    const text = lines(LARGE_TEXT_CHARS - 100);
    render(() => <TextPartView part={part(text)} streaming={false} />);
    await waitFor(() => expect(shownText().length).toBeGreaterThan(0));
    expect(screen.queryByTestId("large-text-cut")).toBeNull();
  });
});
