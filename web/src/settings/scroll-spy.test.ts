import { describe, expect, it } from "vitest";
import { activeSectionAt } from "./scroll-spy";

const sections = [
  { id: "account", top: 0 },
  { id: "points", top: 300 },
  { id: "billing", top: 900 },
  { id: "permission", top: 1700 },
];
const view = (scrollTop: number, scrollHeight = 2000, clientHeight = 400) => ({
  scrollTop,
  scrollHeight,
  clientHeight,
});

describe("the scroll spy", () => {
  it.each([
    ["at the top", view(0), "account"],
    ["a section 60 px below the top counts as reached", view(240), "points"],
    ["one pixel short of that does not", view(239), "account"],
    ["between sections the upper one stays", view(700), "points"],
    ["at the end the last section wins though its top is below the line", view(1600), "permission"],
    ["less than a pixel from the end counts as the end", view(1599.5), "permission"],
    ["a pixel from the end does not", view(1599), "billing"],
    ["content that cannot scroll ends at once", view(0, 400, 400), "permission"],
  ])("%s", (_name, position, expected) => {
    expect(activeSectionAt(sections, position)).toBe(expected);
  });

  it("answers the first section when the first top lies below the line", () => {
    expect(
      activeSectionAt(
        [
          { id: "a", top: 100 },
          { id: "b", top: 500 },
        ],
        view(0),
      ),
    ).toBe("a");
  });
});
