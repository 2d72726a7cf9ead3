// How an assistant message's parts become the items the conversation draws, and the labels
// of tool steps and attachments.
import type { ImagePart, MessagePart, ReasoningPart, ToolPart } from "../engine/message-model";
import { visibleFileName, visibleLineText } from "../kit/visible-text";

export const DISPLAYABLE_TYPES: ReadonlySet<string> = new Set([
  "text",
  "image",
  "tool",
  "reasoning",
  "abort-summary",
  "error",
  "transient-error",
  "user-input-summary",
  "approval-summary",
]);

export type DisplayItem =
  | { kind: "tool"; part: ToolPart }
  | { kind: "tool-group"; part: ToolPart; parts: ToolPart[] }
  | { kind: "reasoning"; part: ReasoningPart }
  | { kind: Exclude<MessagePart["type"], "tool" | "reasoning" | "file">; part: MessagePart };

export const isDisplayable = (part: { type: string }) => DISPLAYABLE_TYPES.has(part.type);

export function groupDisplayItems(parts: readonly MessagePart[]): DisplayItem[] {
  const shown = parts.filter(isDisplayable);
  const items: DisplayItem[] = [];
  let i = 0;
  // Non-displayable parts are gone, so a run ends at the first part of another type.
  const run = <T extends MessagePart>(type: T["type"]): [T, ...T[]] => {
    const found = [shown[i] as T];
    for (i++; i < shown.length && shown[i]!.type === type; i++) found.push(shown[i] as T);
    return found as [T, ...T[]];
  };
  while (i < shown.length) {
    const part = shown[i]!;
    if (part.type === "tool") {
      const tools = run<ToolPart>("tool");
      items.push(
        tools.length > 1 ? { kind: "tool-group", part: tools[0], parts: tools } : { kind: "tool", part: tools[0] },
      );
    } else if (part.type === "reasoning") {
      const pieces = run<ReasoningPart>("reasoning");
      const texts = pieces.map((p) => p.text).filter((t) => typeof t === "string" && t !== "");
      // One piece is taken as it is: joining would copy a long reasoning for every piece it grows by.
      const text = texts.length === 1 ? (texts[0] as string) : texts.join("\n\n");
      items.push({ kind: "reasoning", part: { ...pieces[0], text } });
    } else {
      items.push({ kind: part.type, part } as DisplayItem);
      i++;
    }
  }
  return items;
}

/** The expanded-set key of a tool steps block. */
export const toolGroupKey = (parts: readonly ToolPart[]) => `tool-group:${parts[0]?.id ?? "empty"}`;

const isShell = (tool: string | undefined) => {
  const name = (tool ?? "").toLowerCase();
  return name === "bash" || name === "shell";
};

export function toolStepLabel(part: ToolPart): string {
  const title = part.state?.title || part.tool || "Tool";
  const shell = isShell(part.tool);
  const status = part.state?.status;
  const verb =
    status === "pending" || status === "running"
      ? "正在执行中"
      : status === "completed"
        ? shell
          ? "已执行命令"
          : "已执行"
        : shell
          ? "执行命令"
          : "执行";
  return title.trim() ? `${verb} ${visibleLineText(title)}` : verb;
}

/** The name an attachment shows, direction controls written as escapes. */
export function attachmentName(part: { name?: string; path?: string }): string {
  if (part.name) return visibleFileName(part.name);
  const last = (part.path ?? "").split(/[/\\]/).pop();
  return last ? visibleFileName(last) : "Attachment";
}

export function attachmentBadge(part: { type: string; name?: string; path?: string }): string {
  if (part.type === "image") return "IMG";
  const name = attachmentName(part);
  const dot = name.lastIndexOf(".");
  return dot < 0
    ? "FILE"
    : name
        .slice(dot + 1)
        .slice(0, 4)
        .toUpperCase();
}

export type ImageLike = Pick<ImagePart, "name" | "path" | "url" | "previewUrl">;
