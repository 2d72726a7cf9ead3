import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import atPolyfill from "./shell/at-polyfill.js?raw";
import { inlineAtPolyfill } from "../vite.config";

function transformedIndexHtml(html: string): string {
  const hook = inlineAtPolyfill().transformIndexHtml;
  if (!hook || typeof hook !== "object") throw new Error("the plugin has no ordered transformIndexHtml hook");
  const handler = hook.handler as unknown as (html: string) => string;
  return handler(html);
}

describe("index.html", () => {
  const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../index.html"), "utf8");
  const doc = new DOMParser().parseFromString(transformedIndexHtml(source), "text/html");

  it("describes the document", () => {
    expect(doc.documentElement.lang).toBe("zh-CN");
    expect(doc.characterSet).toBe("UTF-8");
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(doc.title).toBe("Velquor Workbench");
    const icons = [...doc.querySelectorAll('link[rel="icon"]')].map((link) => [
      link.getAttribute("href"),
      link.getAttribute("sizes"),
      link.getAttribute("type"),
    ]);
    expect(icons).toEqual([
      ["/favicon-32x32.png", "32x32", "image/png"],
      ["/favicon-16x16.png", "16x16", "image/png"],
    ]);
  });

  it("runs the inlined at polyfill before the entry module", () => {
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts).toHaveLength(2);
    const [inline, entry] = scripts;
    expect(inline?.hasAttribute("src")).toBe(false);
    expect(inline?.hasAttribute("type")).toBe(false);
    expect(inline?.textContent?.trim()).toBe(atPolyfill.trim());
    expect(entry?.type).toBe("module");
    expect(entry?.getAttribute("src")).toBe("/src/main.tsx");
  });

  it("has the styled body with one empty root", () => {
    expect([...doc.body.classList]).toEqual(["bg-gray-slate-1", "text-gray-slate-12", "font-sans", "antialiased"]);
    expect(doc.body.children).toHaveLength(1);
    const root = doc.getElementById("root");
    expect(root?.parentElement).toBe(doc.body);
    expect(root?.childNodes).toHaveLength(0);
  });

  it("refuses a document without the polyfill marker", () => {
    expect(() => transformedIndexHtml("<!doctype html><html><head></head></html>")).toThrow(/inline:at-polyfill/);
  });
});
