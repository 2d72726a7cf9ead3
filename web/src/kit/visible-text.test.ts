import { describe, expect, it } from "vitest";
import { visibleFileName } from "./visible-text";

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
