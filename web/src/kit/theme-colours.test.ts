// Every colour the page's sources name must exist in its style sheet: a utility colour that the
// theme lacks, or a custom property nobody defines, draws nothing (an invisible switch, a blue
// fallback in a teal page).
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = join(__dirname, "..");

function sources(dir: string, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "generated") sources(path, out);
    } else if (/\.(tsx?|css)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(path);
  }
  return out;
}

const files = sources(ROOT).map((path) => ({ path: relative(ROOT, path), text: readFileSync(path, "utf8") }));

// The theme's colour families, the utility palette that ships with the style sheet, and the
// other scales that share the utilities' "-name-step" shape (sizes, sides).
const THEME = ["gray-slate", "brand", "other-notification", "other-error-solid", "other-error-transparent"];
const PALETTE = [
  "slate",
  "gray",
  "zinc",
  "neutral",
  "stone",
  "red",
  "orange",
  "amber",
  "yellow",
  "lime",
  "green",
  "emerald",
  "teal",
  "cyan",
  "sky",
  "blue",
  "indigo",
  "violet",
  "purple",
  "fuchsia",
  "pink",
  "rose",
  "black",
  "white",
];
const NOT_COLOURS = ["dt", "t", "r", "b", "l", "x", "y", "s", "e"];
const KNOWN = new Set([...THEME, ...PALETTE, ...NOT_COLOURS]);

const COLOUR_UTILITY =
  /(?<![\w-])(?:[a-z-]+:)*(?:bg|text|border-[trblxyse]|border|ring|fill|stroke|from|to|via|outline|decoration|caret|divide|placeholder)-([a-z]+(?:-[a-z]+)*)-(\d+)(?![\w-])/g;

describe("colours named by the page", () => {
  it("every colour utility names a colour of the theme or the palette", () => {
    const unknown: string[] = [];
    for (const { path, text } of files) {
      for (const match of text.matchAll(COLOUR_UTILITY)) {
        if (!KNOWN.has(match[1] ?? "")) unknown.push(`${path}: ${match[0]}`);
      }
    }
    expect(unknown).toEqual([]);
  });

  it("every custom property the page reads is defined", () => {
    const defined = new Set<string>();
    for (const { text } of files) {
      for (const [, name = ""] of text.matchAll(/(--[a-z0-9-]+)"?\s*:/g)) defined.add(name);
    }
    const missing: string[] = [];
    for (const { path, text } of files) {
      for (const [, name = ""] of text.matchAll(/var\((--[a-z0-9-]+)/g)) {
        // Tailwind's, the highlighter's and the menu library's own properties are set at run time.
        if (!/^--(tw|shiki|kb)-/.test(name) && !defined.has(name)) missing.push(`${path}: ${name}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
