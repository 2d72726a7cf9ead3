// The items of an assistant message, drawn by kind.
import { For, type JSX, Match, Switch } from "solid-js";
import type { ImagePart, MessagePart, TextPart } from "../engine/message-model";
import { AbortNotice, ErrorNotice, ReconnectNotice } from "../errors/notices";
import { ApprovalSummaryCard, AttachmentChip, UserInputSummaryCard } from "../shell/pending-parts";
import { type DisplayItem, groupDisplayItems, toolGroupKey } from "./display-items";
import { ReasoningBlock } from "./ReasoningBlock";
import { TextPartView } from "./TextPartView";
import { ToolSteps } from "./ToolSteps";

export interface ItemContext {
  isExpanded(key: string): boolean;
  toggle(key: string): void;
  onOpenPricing?: (source: string) => void;
  onPreview?: (path: string) => void;
}

export function AssistantItems(props: {
  parts: readonly MessagePart[];
  /** This is the last message of a running turn. */
  streaming: boolean;
  context: ItemContext;
}): JSX.Element {
  const items = () => groupDisplayItems(props.parts);
  const isLast = (item: DisplayItem) => {
    const all = items();
    return all[all.length - 1]?.part.id === item.part.id;
  };
  return (
    <div class="flex flex-col gap-[12px]">
      <For each={items()}>
        {(item) => (
          <Switch>
            <Match when={item.kind === "text"}>
              <TextPartView part={item.part as TextPart} streaming={props.streaming} onPreview={props.context.onPreview} />
            </Match>
            <Match when={item.kind === "image"}>
              <div class="flex justify-start">
                <AttachmentChip part={{ ...(item.part as ImagePart), name: (item.part as ImagePart).name ?? "助手图片" }} />
              </div>
            </Match>
            <Match when={item.kind === "tool" || item.kind === "tool-group"}>
              {(() => {
                const parts = () => (item.kind === "tool-group" ? item.parts : item.kind === "tool" ? [item.part] : []);
                const key = () => (item.kind === "tool-group" ? toolGroupKey(item.parts) : item.part.id);
                return (
                  <ToolSteps
                    parts={parts()}
                    expanded={props.context.isExpanded(key())}
                    onToggle={() => props.context.toggle(key())}
                  />
                );
              })()}
            </Match>
            <Match when={item.kind === "reasoning" && item}>
              {(reasoning) => (
                <ReasoningBlock
                  part={(reasoning() as Extract<DisplayItem, { kind: "reasoning" }>).part}
                  expanded={props.context.isExpanded(item.part.id)}
                  onToggle={() => props.context.toggle(item.part.id)}
                  active={props.streaming && isLast(item)}
                />
              )}
            </Match>
            <Match when={item.kind === "error"}>
              <ErrorNotice part={item.part as never} onOpenPricing={props.context.onOpenPricing} />
            </Match>
            <Match when={item.kind === "transient-error"}>
              <ReconnectNotice part={item.part as never} />
            </Match>
            <Match when={item.kind === "abort-summary"}>
              <AbortNotice part={item.part as never} />
            </Match>
            <Match when={item.kind === "user-input-summary"}>
              <UserInputSummaryCard part={item.part} />
            </Match>
            <Match when={item.kind === "approval-summary"}>
              <ApprovalSummaryCard part={item.part} />
            </Match>
          </Switch>
        )}
      </For>
    </div>
  );
}
