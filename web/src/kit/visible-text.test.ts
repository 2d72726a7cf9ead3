import { describe, expect, it } from "vitest";
import { visibleFileName, visibleLineText } from "./visible-text";

describe("a file name as shown", () => {
  it.each<[string, string]>([
    ["rtl\u202etxt.sh", "rtl\\u202etxt.sh"],
    ["photo\u2067gpj.exe\u2069", "photo\\u2067gpj.exe\\u2069"],
    [
      "a\u200fb\u200e\u061c\u202a\u202b\u202c\u202d\u2066\u2068.txt",
      "a\\u200fb\\u200e\\u061c\\u202a\\u202b\\u202c\\u202d\\u2066\\u2068.txt",
    ],
    // Letters of any script and the joiners inside an emoji are the name itself.
    ["تقرير.pdf", "تقرير.pdf"],
    ["家庭👨\u200d👩\u200d👧.png", "家庭👨\u200d👩\u200d👧.png"],
    ["报告 2024.xlsx", "报告 2024.xlsx"],
  ])("%j shows as %s", (name, shown) => {
    expect(visibleFileName(name)).toBe(shown);
    expect(visibleFileName(shown)).toBe(shown);
  });
});

describe("a one-line text as shown (a title, a command, a plan step)", () => {
  it.each<[string, string, string]>([
    ["a direction override", "报告\u202eexe.txt", "报告\\u202eexe.txt"],
    ["isolates and marks", "\u2067x\u2069\u200f\u200e\u061c", "\\u2067x\\u2069\\u200f\\u200e\\u061c"],
    ["escape, bell, delete and a C1 control", "\u001b[0m\u0007\u007f\u0085", "\\x1b[0m\\x07\\x7f\\x85"],
    ["NUL, carriage return, line feed and tab", "a\u0000b\rc\nd\te", "a\\x00b\\rc\\nd\\te"],
    [
      "letters of any script and an emoji's joiners stay",
      "تقرير 家庭👨\u200d👩\u200d👧",
      "تقرير 家庭👨\u200d👩\u200d👧",
    ],
  ])("%s", (_name, text, shown) => {
    expect(visibleLineText(text)).toBe(shown);
    // Shown again, an escape stays as it is.
    expect(visibleLineText(shown)).toBe(shown);
  });
});
