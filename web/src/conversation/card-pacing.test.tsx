import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import type { TextPart } from "../engine/message-model";
import { CARDS_PER_FRAME } from "./card-pacing";
import { TextPartView } from "./TextPartView";

afterEach(cleanup);

const names = (count: number, prefix = "报表") =>
  Array.from({ length: count }, (_, i) => `${prefix}-${String(i + 1).padStart(3, "0")}.csv`);

function replyWith(files: string[], id = "m1"): TextPart {
  const text = ["生成的文件：", ...files.map((name) => "```velquor-output-artifact\n/w/" + name + "\n```")].join(
    "\n\n",
  );
  return { id: `${id}_t`, sessionID: "s1", messageID: id, type: "text", text };
}

const cardNames = () =>
  screen.queryAllByRole("button", { name: /^预览 / }).map((b) => b.getAttribute("aria-label")?.slice(3));
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

describe("the output cards of a reply", () => {
  it("a reply of 100 files draws the first cards at once and the rest a few a frame, in reply order", async () => {
    const files = names(100);
    render(() => <TextPartView part={replyWith(files)} streaming={false} />);
    expect(cardNames()).toEqual(files.slice(0, CARDS_PER_FRAME));
    // Every card keeps its place meanwhile, named by its file.
    expect(screen.getByText("报表-100.csv")).toBeTruthy();
    await frame();
    expect(cardNames().length).toBeLessThanOrEqual(2 * CARDS_PER_FRAME);
    await waitFor(() => expect(cardNames()).toEqual(files), { timeout: 20_000 });
  });

  it("cards that end before their turn give it up to the cards drawn after them", async () => {
    const first = render(() => <TextPartView part={replyWith(names(120, "旧"), "m1")} streaming={false} />);
    first.unmount();
    const files = names(30, "新");
    render(() => <TextPartView part={replyWith(files, "m2")} streaming={false} />);
    await waitFor(() => expect(cardNames()).toEqual(files), { timeout: 20_000 });
  });
});
