import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "./fake-bridge";
import { installDragRegions, isDragStart } from "./drag-region";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("title bar drag regions", () => {
  it("drags from the region but not from its controls or exempt children", () => {
    document.body.innerHTML = `
      <header class="titlebar-drag-region"><span id="title">标题</span><button id="close">x</button>
        <div class="titlebar-no-drag"><span id="exempt">y</span></div></header>
      <main><span id="outside">z</span></main>`;
    const at = (id: string) => document.getElementById(id);
    expect(isDragStart(at("title"))).toBe(true);
    expect(isDragStart(at("close"))).toBe(false);
    expect(isDragStart(at("exempt"))).toBe(false);
    expect(isDragStart(at("outside"))).toBe(false);
  });

  it("asks the shell to move the window on a primary press only", () => {
    const { bridge } = installFakeBridge();
    document.body.innerHTML = `<header class="titlebar-drag-region"><span id="title">标题</span></header>`;
    const remove = installDragRegions();
    const title = document.getElementById("title")!;
    title.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
    title.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    remove();
    title.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    expect(bridge.invoke.mock.calls).toEqual([["plugin:window|start_dragging", undefined]]);
  });
});
