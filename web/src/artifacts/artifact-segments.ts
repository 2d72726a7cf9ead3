// Cuts assistant text into Markdown and output-artifact segments. An artifact is announced by a
// fenced block with the info string below holding exactly one line, the file's path.
export const ARTIFACT_INFO = "velquor-output-artifact";

export type TextSegment = { kind: "markdown"; text: string } | { kind: "artifact"; path: string };

const OPENING = new RegExp("^```" + ARTIFACT_INFO + "[ \\t]*$", "i");
const CLOSING = /^```[ \t]*$/;

const isPathLine = (line: string | undefined) => line !== undefined && line.trim() !== "" && !line.includes("```");

export function splitArtifactSegments(text: string): TextSegment[] {
  if (!text.includes("```")) return text ? [{ kind: "markdown", text }] : [];
  const lines = text.split("\n");
  const segments: TextSegment[] = [];
  let collected: string[] = [];
  const flush = () => {
    const joined = collected.join("\n");
    if (joined.trim()) segments.push({ kind: "markdown", text: joined });
    collected = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i] ?? "";
    const path = lines[i + 1];
    if (OPENING.test(line) && CLOSING.test(lines[i + 2] ?? "") && path !== undefined && isPathLine(path)) {
      flush();
      segments.push({ kind: "artifact", path: path.trim() });
      i += 2;
    } else {
      collected.push(line);
    }
  }
  flush();
  return segments;
}

/** Holds back a half-written artifact block at the end of a streaming text. */
export function trimStreamingArtifact(text: string): string {
  const lines = text.split("\n");
  const last = lines[lines.length - 1] ?? "";
  const opening = "```" + ARTIFACT_INFO;
  const partialLast = last.startsWith("`") && opening.toLowerCase().startsWith(last.toLowerCase());
  const end = partialLast ? lines.length - 1 : lines.length;
  for (let i = Math.max(0, end - 4); i < end; i++) {
    if (!OPENING.test(lines[i] ?? "")) continue;
    if (lines.slice(i + 1).some((line) => CLOSING.test(line))) return text;
    const after = lines.slice(i + 1, end);
    if (after.length <= 1 && !(after[0] ?? "").includes("```")) return lines.slice(0, i).join("\n");
    return text;
  }
  return partialLast ? lines.slice(0, -1).join("\n") : text;
}
