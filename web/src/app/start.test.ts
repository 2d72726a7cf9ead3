import { afterEach, describe, expect, it, vi } from "vitest";
import { startPage } from "./start";

const loaded = vi.hoisted(() => [] as string[]);

vi.mock("../shell/logging", () => {
  loaded.push("logging module");
  return { installConsoleForwarding: () => loaded.push("console forwarding") };
});

vi.mock("./App", () => {
  loaded.push("main module");
  return {
    default: () => {
      const element = document.createElement("p");
      element.textContent = "root component";
      return element;
    },
  };
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("startPage", () => {
  it("throws before loading anything when the document has no #root", () => {
    document.body.innerHTML = '<div id="app"></div>';
    expect(() => startPage(document)).toThrow(new Error("Root element not found"));
    expect(loaded).toEqual([]);
  });

  it("loads logging first, then the main module, and renders its root component into #root", async () => {
    document.body.innerHTML = '<div id="root"></div><p id="other">other</p>';
    const dispose = await startPage(document);
    expect(loaded).toEqual(["logging module", "console forwarding", "main module"]);
    const root = document.getElementById("root")!;
    expect(root.innerHTML).toBe("<p>root component</p>");
    expect(document.getElementById("other")?.textContent).toBe("other");

    dispose();
    expect(root.childNodes).toHaveLength(0);
  });
});
