import { describe, expect, it } from "vitest";
import { splitArtifactSegments, trimStreamingArtifact } from "./artifact-segments";

describe("artifact segments", () => {
  it.each([
    ["", []],
    ["plain", [{ kind: "markdown", text: "plain" }]],
    [
      "Done.\n```velquor-output-artifact\n/w/report.docx\n```\nBye",
      [
        { kind: "markdown", text: "Done." },
        { kind: "artifact", path: "/w/report.docx" },
        { kind: "markdown", text: "Bye" },
      ],
    ],
    ["```VELQUOR-OUTPUT-ARTIFACT \t\n a.csv \n```", [{ kind: "artifact", path: "a.csv" }]],
    // An empty middle line or a missing closing fence stays Markdown.
    ["```velquor-output-artifact\n\n```", [{ kind: "markdown", text: "```velquor-output-artifact\n\n```" }]],
    ["```velquor-output-artifact\na.csv", [{ kind: "markdown", text: "```velquor-output-artifact\na.csv" }]],
  ])("%j", (text, segments) => {
    expect(splitArtifactSegments(text)).toEqual(segments);
  });

  it.each([
    ["Here:\n```velquor-output-artifact\n/w/a.xlsx", "Here:"],
    ["Here:\n```velquor-output-artifact", "Here:"],
    ["Here:\n```velq", "Here:"],
    ["Here:\n```velquor-output-artifact\n/w/a.xlsx\n```", "Here:\n```velquor-output-artifact\n/w/a.xlsx\n```"],
    ["Code:\n```ts\nlet a", "Code:\n```ts\nlet a"],
  ])("streaming %j shows %j", (text, shown) => {
    expect(trimStreamingArtifact(text)).toBe(shown);
  });
});
