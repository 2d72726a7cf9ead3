import { describe, expect, it } from "vitest";
import type { MessagePart, ToolPart, ToolStatus } from "../engine/message-model";
import { attachmentBadge, attachmentName, groupDisplayItems, toolStepLabel } from "./display-items";

const base = { sessionID: "s", messageID: "m" };
const text = (id: string, t = "hi"): MessagePart => ({ ...base, id, type: "text", text: t });
const tool = (id: string, status?: ToolStatus, title = "", name = "Bash"): ToolPart =>
  ({ ...base, id, type: "tool", tool: name, state: status ? { status, title } : undefined }) as ToolPart;
const reasoning = (id: string, t: string): MessagePart => ({ ...base, id, type: "reasoning", text: t });
const other = (id: string, type: string) => ({ ...base, id, type }) as unknown as MessagePart;

describe("grouping parts into items", () => {
  it.each([
    [
      "tools around a skipped part join one group",
      [text("a"), tool("t1"), other("x", "step-start"), tool("t2"), text("b")],
      [
        ["text", "a"],
        ["tool-group", "t1", ["t1", "t2"]],
        ["text", "b"],
      ],
    ],
    [
      "a single tool stays a tool",
      [tool("t1"), text("b")],
      [
        ["tool", "t1"],
        ["text", "b"],
      ],
    ],
    ["a file or step part gives nothing", [other("f", "file"), other("s", "step-finish")], []],
    [
      "another kind ends a run",
      [tool("t1"), reasoning("r", "x"), tool("t2")],
      [
        ["tool", "t1"],
        ["reasoning", "r"],
        ["tool", "t2"],
      ],
    ],
  ])("%s", (_name, parts, expected) => {
    const items = groupDisplayItems(parts as MessagePart[]).map((item) =>
      item.kind === "tool-group" ? [item.kind, item.part.id, item.parts.map((p) => p.id)] : [item.kind, item.part.id],
    );
    expect(items).toEqual(expected);
  });

  it("merges reasoning parts, keeping the first id and the non-empty texts", () => {
    const items = groupDisplayItems([
      reasoning("r1", "first"),
      other("s", "step-start"),
      reasoning("r2", ""),
      reasoning("r3", "third"),
    ]);
    expect(items).toHaveLength(1);
    expect(items[0]?.part).toMatchObject({ id: "r1", text: "first\n\nthird" });
  });
});

describe("labels", () => {
  it.each([
    [tool("a", "running", "ls -la"), "正在执行中 ls -la"],
    [tool("a", "pending", "", "WebSearch"), "正在执行中 WebSearch"],
    [tool("a", "completed", "ls"), "已执行命令 ls"],
    [tool("a", "completed", "Search: x", "WebSearch"), "已执行 Search: x"],
    [tool("a", "error", "", "Bash"), "执行命令 Bash"],
    [tool("a", undefined, "", "shell"), "执行命令 shell"],
    [tool("a", "error", "", ""), "执行 Tool"],
  ])("%#: %s", (part, label) => {
    expect(toolStepLabel(part)).toBe(label);
  });

  it.each([
    [{ type: "file", name: "README" }, "FILE"],
    [{ type: "file", name: "表格.xlsx" }, "XLSX"],
    [{ type: "file", name: "a.tar.gz" }, "GZ"],
    [{ type: "file", path: "C:\\docs\\plan.markdown" }, "MARK"],
    [{ type: "image", name: "a.png" }, "IMG"],
  ])("badge of %j is %s", (part, badge) => {
    expect(attachmentBadge(part)).toBe(badge);
  });

  it("names an attachment by its name, its path's last component, or a default", () => {
    expect(attachmentName({ name: "x.txt", path: "/a/b.txt" })).toBe("x.txt");
    expect(attachmentName({ path: "C:\\a\\b.txt" })).toBe("b.txt");
    expect(attachmentName({})).toBe("Attachment");
  });
});
