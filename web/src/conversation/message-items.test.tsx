import { cleanup, within, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationMessage, MessagePart, ReasoningPart, TextPart } from "../engine/message-model";
import { giveSidewaysGeometry } from "../kit/sideways-geometry";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { ReasoningBlock } from "./ReasoningBlock";
import { TextPartView } from "./TextPartView";
import { collapsedHeight, UserMessageBubble, userDisplayText } from "./UserMessageBubble";

const base = { sessionID: "s1", messageID: "u1" };
const userMessage = (parts: Array<Record<string, unknown>>): ConversationMessage => ({
  info: { id: "u1", sessionID: "s1", role: "user", time: { created: 1 } },
  parts: parts.map((p, i) => ({ ...base, id: `p${i}`, ...p }) as MessagePart),
});

beforeEach(() => {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: vi.fn(async () => {}) } });
});
afterEach(() => {
  cleanup();
  clearToasts();
});

describe("user message bubble", () => {
  it.each([
    [
      "plain texts are trimmed and joined by a blank line",
      [
        { type: "text", text: " one " },
        { type: "text", text: "  " },
        { type: "text", text: "two" },
      ],
      "one\n\ntwo",
    ],
    [
      "inline attachments stand in the text as @name",
      [
        { type: "text", text: "see " },
        { type: "file", path: "/w/a.xlsx", name: "a.xlsx", presentation: "inline-reference" },
        { type: "text", text: " and " },
        { type: "image", path: "/w/p.png", name: "p.png", presentation: "trailing-attachment" },
      ],
      "see @a.xlsx and ",
    ],
  ])("%s", (_name, parts, text) => {
    expect(userDisplayText(userMessage(parts).parts)).toBe(text);
  });

  it("shows a file name's direction controls as escapes in its chips, the real extension last", () => {
    installFakeBridge();
    const spoofed = "rtl\u202etxt.sh";
    const parts = [
      { type: "text", text: "run " },
      { type: "file", path: `/w/${spoofed}`, name: spoofed, presentation: "inline-reference" },
      { type: "file", path: `/w/other\u2067gpj.exe\u2069`, presentation: "trailing-attachment" },
    ];
    render(() => <UserMessageBubble message={userMessage(parts)} />);
    const shown = document.body.textContent ?? "";
    expect(shown).not.toMatch(/[\u202e\u2067\u2069]/u);
    expect(shown).toContain("rtl\\u202etxt.sh");
    const chips = within(screen.getByTestId("user-attachments"));
    expect(chips.getByTitle("rtl\\u202etxt.sh")).toBeTruthy();
    expect(chips.getByTitle("other\\u2067gpj.exe\\u2069")).toBeTruthy();
    expect(chips.getAllByText("SH").length).toBeGreaterThan(0);
  });

  it.each([
    [22, 242],
    [300, 300],
    [Number.NaN, 250],
  ])("with a line height of %s px collapses to %s px", (line, height) => {
    expect(collapsedHeight(line)).toBe(height);
  });

  it("collapses a tall message and opens it with 显示全部", async () => {
    render(() => <UserMessageBubble message={userMessage([{ type: "text", text: "long\n".repeat(40) }])} />);
    const text = screen.getByTestId("user-bubble-text");
    Object.defineProperty(text, "scrollHeight", { configurable: true, get: () => 880 });
    window.dispatchEvent(new Event("resize"));
    fireEvent.click(await screen.findByRole("button", { name: "显示全部" }));
    expect(screen.getByRole("button", { name: "收起" })).toBeTruthy();
  });

  it("a message exactly one pixel over the limit is not collapsible; two pixels are", async () => {
    render(() => <UserMessageBubble message={userMessage([{ type: "text", text: "x" }])} />);
    const text = screen.getByTestId("user-bubble-text");
    text.style.lineHeight = "25px";
    let height = 251;
    Object.defineProperty(text, "scrollHeight", { configurable: true, get: () => height });
    window.dispatchEvent(new Event("resize"));
    await new Promise((r) => setTimeout(r, 30));
    expect(screen.queryByRole("button", { name: "显示全部" })).toBeNull();
    height = 252;
    window.dispatchEvent(new Event("resize"));
    expect(await screen.findByRole("button", { name: "显示全部" })).toBeTruthy();
  });

  it("copies its text, and a failed copy is logged and shown", async () => {
    render(() => <UserMessageBubble message={userMessage([{ type: "text", text: "hello" }])} />);
    fireEvent.click(screen.getByRole("button", { name: "复制用户输入文本" }));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledWith("hello"));
    vi.mocked(navigator.clipboard.writeText).mockRejectedValueOnce(new Error("denied"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "复制用户输入文本" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("复制用户消息失败:", expect.any(Error)));
    expect(visibleToasts().map((t) => t.message)).toContain("复制失败");
  });

  it("a message of attachments only draws no bubble but lists each attachment once", () => {
    installFakeBridge();
    render(() => (
      <UserMessageBubble
        message={userMessage([
          { type: "file", path: "/w/a.docx", name: "a.docx" },
          { type: "file", path: "/w/a.docx", name: "a.docx" },
          { type: "image", path: "/w/b.png", name: "b.png" },
        ])}
      />
    ));
    expect(screen.queryByTestId("user-bubble-text")).toBeNull();
    const list = within(screen.getByTestId("user-attachments"));
    expect(list.getAllByTitle("a.docx")).toHaveLength(1);
    expect(list.getAllByTitle("b.png")).toHaveLength(1);
    expect(list.getByText("a.docx")).toBeTruthy();
  });

  it("a strip of more chips than fit fades at its right edge, and the wheel walks it sideways to its end", () => {
    installFakeBridge();
    const files = Array.from({ length: 12 }, (_, i) => ({ type: "file", path: `/w/f${i}.pdf`, name: `f${i}.pdf` }));
    render(() => <UserMessageBubble message={userMessage([{ type: "text", text: "merge these" }, ...files])} />);
    const strip = screen.getByTestId("user-attachments");
    const fade = () => screen.queryByTestId("edge-fade-right");
    // Twelve 120 px chips with 8 px gaps in a 600 px strip.
    const box = giveSidewaysGeometry(strip, 600, 12 * 128 - 8);
    box.resize(600);
    expect(strip.scrollLeft).toBe(0);
    expect(fade()).not.toBeNull();

    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
      strip.dispatchEvent(event);
      fireEvent.scroll(strip);
      return event.defaultPrevented;
    };
    expect(wheel({ deltaY: 100 })).toBe(true);
    expect(strip.scrollLeft).toBe(100);
    expect(wheel({ deltaY: 3, deltaMode: 1 })).toBe(true);
    expect(strip.scrollLeft).toBe(148);
    expect(wheel({ deltaY: 1, deltaMode: 2 })).toBe(true);
    expect(strip.scrollLeft).toBe(748);
    expect(fade()).not.toBeNull();
    expect(wheel({ deltaY: 1000 })).toBe(true);
    expect(strip.scrollLeft).toBe(928);
    expect(fade()).toBeNull();
    // At its end the strip lets the turn go on to the conversation.
    expect(wheel({ deltaY: 100 })).toBe(false);
    expect(wheel({ deltaY: -1000 })).toBe(true);
    expect(strip.scrollLeft).toBe(0);

    // Chips that all fit: no fade, and the wheel is the conversation's.
    box.resize(1600);
    expect(fade()).toBeNull();
    expect(wheel({ deltaY: 100 })).toBe(false);
  });
});

describe("reasoning block", () => {
  it("folds its body away in place, so that it can fade, and keeps it out of reach while closed", () => {
    const [open, setOpen] = createSignal(false);
    const part = { ...base, messageID: "a1", id: "r1", type: "reasoning", text: "weigh the options" } as ReasoningPart;
    render(() => <ReasoningBlock part={part} expanded={open()} onToggle={() => setOpen((v) => !v)} active={false} />);
    const body = screen.getByTestId("reasoning-body");
    const reachable = () => !body.hidden && body.getAttribute("aria-hidden") !== "true" && !body.hasAttribute("inert");
    expect(reachable()).toBe(false);
    // Drawn while closed: the 0.2 s fade and fold run on the element itself.
    expect(body.hidden).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "展开深度思考" }));
    expect(screen.getByTestId("reasoning-body")).toBe(body);
    expect(reachable()).toBe(true);
    expect(within(body).getByText("weigh the options")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "收起深度思考" }));
    expect(screen.getByTestId("reasoning-body")).toBe(body);
    expect(body.hidden).toBe(false);
    expect(reachable()).toBe(false);
  });
});

describe("text part", () => {
  it("holds back a half-written artifact block while streaming and shows the card once it closes", async () => {
    const [text, setText] = createSignal("Saved.\n```velquor-output-artifact\n/w/report.docx");
    const part = (): TextPart => ({ ...base, id: "t", messageID: "a1", type: "text", text: text() });
    render(() => <TextPartView part={part()} streaming />);
    await waitFor(() => expect(screen.getByText("Saved.")).toBeTruthy());
    expect(screen.queryByText(/report\.docx/)).toBeNull();
    setText("Saved.\n```velquor-output-artifact\n/w/report.docx\n```");
    await waitFor(() => expect(screen.getByText("report.docx")).toBeTruthy());
    expect(screen.queryByText(/velquor-output-artifact/)).toBeNull();
  });
});
