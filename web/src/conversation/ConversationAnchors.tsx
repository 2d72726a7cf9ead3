// A rail of bars beside the message list, one per user message; clicking one scrolls to it.
import { Tooltip } from "@kobalte/core/tooltip";
import { For, type JSX } from "solid-js";
import { track } from "../analytics/analytics";
import type { Anchor } from "./rows";

export function ConversationAnchors(props: {
  anchors: readonly Anchor[];
  active: number | null;
  onSelect: (messageIndex: number) => void;
}): JSX.Element {
  return (
    <nav
      aria-label="用户消息快捷导航"
      class="absolute right-[8px] top-1/2 z-10 flex max-h-[50vh] -translate-y-1/2 flex-col items-end gap-[8px] overflow-y-auto py-[4px]"
    >
      <For each={props.anchors}>
        {(anchor, index) => {
          const active = () => props.active === anchor.messageIndex;
          return (
            <Tooltip placement="left" gutter={12} openDelay={0} closeDelay={0}>
              <Tooltip.Trigger
                as="button"
                type="button"
                aria-label={anchor.fullText}
                aria-current={active() ? "location" : undefined}
                onMouseEnter={() => track("conversation_anchor_hovered", { anchor_index: index() })}
                onClick={() => {
                  track("conversation_anchor_clicked", { anchor_index: index(), anchor_count: props.anchors.length });
                  props.onSelect(anchor.messageIndex);
                }}
                class="group flex h-[8px] w-[24px] items-center justify-end"
              >
                <span
                  class={`block h-[2px] rounded-full transition-all group-hover:w-[24px] group-hover:bg-gray-slate-12 group-focus-visible:w-[24px] ${
                    active() ? "w-[24px] bg-gray-slate-10" : "w-[14px] bg-gray-slate-6"
                  }`}
                />
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content class="z-50 w-[200px] rounded-[8px] bg-gray-slate-12 px-[8px] py-[6px] text-[12px] text-white shadow">
                  <p class="line-clamp-3">{anchor.fullText}</p>
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip>
          );
        }}
      </For>
    </nav>
  );
}
