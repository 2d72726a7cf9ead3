import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { createViewer, type Viewer } from "./code-viewer";

let viewer: Viewer | undefined;
afterEach(() => {
  viewer?.destroy();
  viewer = undefined;
  document.body.innerHTML = "";
});

describe("the code viewer", () => {
  it.each([["notes.txt"], ["main.py"]])("is a named Tab stop for %s although it cannot be edited", async (name) => {
    const before = document.createElement("button");
    document.body.append(before);
    const parent = document.createElement("div");
    document.body.append(parent);
    const text = Array.from({ length: 500 }, (_, i) => `line ${i + 1}`).join("\n");
    viewer = await createViewer(parent, name, text);
    before.focus();
    await userEvent.tab();
    const focused = document.activeElement as HTMLElement;
    expect(focused.getAttribute("aria-label")).toBe(`源代码预览：${name}`);
    expect(focused.getAttribute("contenteditable")).toBe("false");
    expect(viewer.scrollDOM.contains(focused)).toBe(true);
  });
});
