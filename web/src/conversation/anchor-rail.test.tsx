import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConversationMessage } from "../engine/message-model";
import { ANCHOR_PITCH_PX, ConversationAnchors } from "./ConversationAnchors";
import { activeAnchor, type Anchor, replyId } from "./rows";

afterEach(cleanup);

const manyAnchors = (count: number): Anchor[] =>
  Array.from({ length: count }, (_, i) => ({ messageIndex: i * 2, fullText: `第${i + 1}个问题` }));

describe("the anchor rail of a long conversation", () => {
  it("holds only the bars near its view, in their places, and follows its own scrolling", async () => {
    const anchors = manyAnchors(2500);
    const [active, setActive] = createSignal<number | null>(4998);
    const onSelect = vi.fn();
    render(() => <ConversationAnchors anchors={anchors} active={active()} onSelect={onSelect} />);
    const rail = screen.getByRole("navigation", { name: "用户消息快捷导航" });
    const bars = () => Array.from(rail.querySelectorAll("button"));
    // The spacers and the bars drawn keep the rail as tall as every bar would make it.
    const height = () =>
      Array.from(rail.children).reduce(
        (sum, child) =>
          sum + (child.tagName === "BUTTON" ? ANCHOR_PITCH_PX : Number.parseFloat((child as HTMLElement).style.height)),
        0,
      );

    // The frame the rail first shows in draws none of its bars, only its height; the frames
    // after it draw a few more each, until the rail's view is full.
    const drawnByFrame = [bars().length];
    expect(height()).toBe(2500 * ANCHOR_PITCH_PX);
    for (let frame = 0; frame < 10; frame++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      drawnByFrame.push(bars().length);
      expect(height()).toBe(2500 * ANCHOR_PITCH_PX);
    }
    expect(drawnByFrame[0]).toBe(0);
    expect(drawnByFrame[1]).toBeGreaterThan(0);
    expect(drawnByFrame[1]).toBeLessThan(drawnByFrame.at(-1)!);
    expect(drawnByFrame.at(-2)).toBe(drawnByFrame.at(-1));
    expect(bars().length).toBeLessThan(200);
    expect(bars()[0]?.getAttribute("aria-label")).toBe("第1个问题");
    expect(height()).toBe(2500 * ANCHOR_PITCH_PX);

    // Scrolled to bar 2,000, the rail draws the bars there, and a press selects that bar's message.
    Object.defineProperty(rail, "scrollTop", { configurable: true, value: 1999 * ANCHOR_PITCH_PX });
    fireEvent.scroll(rail);
    const labels = bars().map((b) => b.getAttribute("aria-label"));
    expect(labels).toContain("第2000个问题");
    expect(labels).not.toContain("第1个问题");
    expect(height()).toBe(2500 * ANCHOR_PITCH_PX);
    fireEvent.click(bars().find((b) => b.getAttribute("aria-label") === "第2000个问题")!);
    expect(onSelect).toHaveBeenCalledWith(3998);

    // The current bar is marked wherever it is drawn, and only that one.
    setActive(4000);
    const current = bars().filter((b) => b.getAttribute("aria-current") === "location");
    expect(current.map((b) => b.getAttribute("aria-label"))).toEqual(["第2001个问题"]);
  });
});

describe("the current anchor", () => {
  const anchors = manyAnchors(2001);
  // Rows 30 px apart from the list's top at 0; the reading line lies at 210 for a box of 500.
  const rows = (shift: number) => (index: number) => index * 30 - shift;
  it.each<[string, boolean, (index: number) => number | undefined, number]>([
    ["at the list's end, the last", true, rows(0), 4000],
    ["none above the line, the first", false, rows(-1000), 0],
    ["every row above the line, the last", false, rows(200000), 4000],
    ["the last above the line, the rows below it not", false, rows(30000), 2 * Math.floor((30000 + 210) / 60)],
    ["a row exactly on the line counts", false, rows(30000 - 210 + 60 * 3), 2 * (3 + Math.floor(30000 / 60))],
  ])("%s", (_name, atBottom, rowTop, expected) => {
    const asked = vi.fn(rowTop);
    expect(activeAnchor(anchors, atBottom, asked, 0, 500)).toBe(expected);
    // Thousands of anchors, a few rows read.
    expect(asked.mock.calls.length).toBeLessThan(20);
  });
});

describe("the id of a row's reply", () => {
  const message = (role: "user" | "assistant", id: string): ConversationMessage => ({
    info: { id, sessionID: "s1", role, time: { created: 1 } },
    parts: [],
  });
  it("counts the user messages up to the row, also after the list grew", () => {
    const list = [message("assistant", "a0"), message("user", "u1"), message("assistant", "a1")];
    expect([0, 1, 2].map((i) => replyId(list, i))).toEqual(["reply_0", "reply_1", "reply_1"]);
    list.push(message("user", "u2"), message("assistant", "a2"));
    expect([2, 3, 4].map((i) => replyId(list, i))).toEqual(["reply_1", "reply_2", "reply_2"]);
    expect(replyId(list, 99)).toBe("reply_2");
  });
});
