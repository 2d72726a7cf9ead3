// The bar above a conversation with the session's title. The bar takes the room its row leaves
// beside the actions, so that the title's limit of half the bar is half of that room.
import { type JSX, Show } from "solid-js";
import { isMacOS } from "../kit/platform";
import { visibleLineText } from "../kit/visible-text";

export function SessionTitleBar(props: { title?: string }): JSX.Element {
  return (
    <Show
      when={props.title ? visibleLineText(props.title) : undefined}
      fallback={
        <Show when={isMacOS()}>
          <div class="titlebar-drag-region flex h-[94px] items-start px-[16px] pt-[12px]">
            <img src="/favicon-32x32.png" alt="" width={24} height={24} />
          </div>
        </Show>
      }
    >
      {(title) => (
        <div
          data-testid="session-title-bar"
          class={`titlebar-drag-region flex min-w-0 flex-1 items-center px-[16px] ${isMacOS() ? "h-[94px] flex-col justify-center gap-[6px]" : "h-[48px]"}`}
        >
          <Show when={isMacOS()}>
            <img src="/favicon-32x32.png" alt="" width={24} height={24} />
          </Show>
          <h1 title={title()} class="max-w-[50%] truncate text-[14px] font-medium text-gray-slate-12">
            {title()}
          </h1>
        </div>
      )}
    </Show>
  );
}
