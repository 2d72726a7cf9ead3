// The items of an assistant message, drawn by kind. Items are matched by position, so a message
// that is replaced by an updated copy (a streamed delta) keeps its components.
import { Index, type JSX, Match, Switch } from "solid-js";
import type { ImagePart, MessagePart, ReasoningPart, TextPart, ToolPart } from "../engine/message-model";
import { AbortNotice, ErrorNotice, ReconnectNotice } from "../errors/notices";
import { AttachmentChip } from "../composer/AttachmentChips";
import { ApprovalSummaryCard, UserInputSummaryCard } from "./SummaryCards";
import { type DisplayItem, groupDisplayItems, toolGroupKey } from "./display-items";
import { ReasoningBlock } from "./ReasoningBlock";
import { TextPartView } from "./TextPartView";
import { ToolSteps } from "./ToolSteps";

export interface ItemContext {
  isExpanded(key: string): boolean;
  toggle(key: string): void;
  onOpenPricing?: (source: string) => void;
  onInsufficientCredits?: () => void;
  onPreview?: (path: string) => void;
}

const toolParts = (item: DisplayItem): ToolPart[] =>
  item.kind === "tool-group" ? item.parts : item.kind === "tool" ? [item.part] : [];
const toolKey = (item: DisplayItem) => (item.kind === "tool-group" ? toolGroupKey(item.parts) : item.part.id);

export function AssistantItems(props: {
  parts: readonly MessagePart[];
  /** This is the last message of a running turn. */
  streaming: boolean;
  context: ItemContext;
}): JSX.Element {
  const items = () => groupDisplayItems(props.parts);
  return (
    <div class="flex flex-col gap-[12px]">
      <Index each={items()}>
        {(item, index) => (
          <Switch>
            <Match when={item().kind === "text"}>
              <TextPartView
                part={item().part as TextPart}
                streaming={props.streaming}
                onPreview={props.context.onPreview}
              />
            </Match>
            <Match when={item().kind === "image"}>
              <div class="flex justify-start">
                <AttachmentChip
                  part={{ ...(item().part as ImagePart), name: (item().part as ImagePart).name ?? "助手图片" }}
                />
              </div>
            </Match>
            <Match when={item().kind === "tool" || item().kind === "tool-group"}>
              <ToolSteps
                parts={toolParts(item())}
                expanded={props.context.isExpanded(toolKey(item()))}
                onToggle={() => props.context.toggle(toolKey(item()))}
              />
            </Match>
            <Match when={item().kind === "reasoning"}>
              <ReasoningBlock
                part={item().part as ReasoningPart}
                expanded={props.context.isExpanded(item().part.id)}
                onToggle={() => props.context.toggle(item().part.id)}
                active={props.streaming && index === items().length - 1}
              />
            </Match>
            <Match when={item().kind === "error"}>
              <ErrorNotice
                part={item().part as never}
                onInsufficientCredits={props.context.onInsufficientCredits}
                onOpenPricing={props.context.onOpenPricing}
              />
            </Match>
            <Match when={item().kind === "transient-error"}>
              <ReconnectNotice part={item().part as never} />
            </Match>
            <Match when={item().kind === "abort-summary"}>
              <AbortNotice part={item().part as never} />
            </Match>
            <Match when={item().kind === "user-input-summary"}>
              <UserInputSummaryCard part={item().part} />
            </Match>
            <Match when={item().kind === "approval-summary"}>
              <ApprovalSummaryCard part={item().part} />
            </Match>
          </Switch>
        )}
      </Index>
    </div>
  );
}
