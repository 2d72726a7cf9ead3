// A block of tool steps: a header with the step count and the last step's label, and a list of
// the steps with their status when open.
import Check from "lucide-solid/icons/check";
import ChevronDown from "lucide-solid/icons/chevron-down";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import SquareTerminal from "lucide-solid/icons/square-terminal";
import X from "lucide-solid/icons/x";
import { For, type JSX, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import { scrollByWheel } from "../kit/sideways-scroll";
import type { ToolPart } from "../engine/message-model";
import { useRowState } from "./row-state";
import { toolStepLabel } from "./display-items";

function StatusIcon(props: { status: string | undefined }): JSX.Element {
  switch (props.status) {
    case "pending":
    case "running":
      return (
        <LoaderCircle
          size={14}
          class="shrink-0 animate-spin [animation-duration:2s] text-gray-slate-9"
          aria-label="执行中"
        />
      );
    case "completed":
      return <Check size={14} class="shrink-0 text-gray-slate-10" aria-label="完成" />;
    case "error":
      return <X size={14} class="shrink-0 text-red-500" aria-label="失败" />;
    default:
      return <span class="inline-block h-[14px] w-[14px] shrink-0" />;
  }
}

export function ToolSteps(props: { parts: ToolPart[]; expanded: boolean; onToggle: () => void }): JSX.Element {
  let block!: HTMLDivElement;
  let list: HTMLUListElement | undefined;
  const last = () => props.parts[props.parts.length - 1];
  const ids = () => ({ task_id: last()?.sessionID, message_id: last()?.messageID, step_count: props.parts.length });
  // Seen once per block, however often its row is drawn again.
  const [seen, setSeen] = useRowState(`tool-steps-seen:${props.parts[0]?.id ?? ""}`, false);
  onMount(() => {
    if (seen()) return;
    onCleanup(
      trackExposure(block, "tool_steps_exposed", () => {
        setSeen(true);
        return ids();
      }),
    );
  });
  const toggle = () => {
    track("tool_steps_toggled", { ...ids(), action: props.expanded ? "collapse" : "expand" });
    props.onToggle();
  };
  return (
    <div ref={block} class="w-[360px] max-w-full">
      <button
        type="button"
        aria-expanded={props.expanded}
        onClick={toggle}
        class={`flex w-full items-center gap-[8px] border border-gray-slate-5 bg-white px-[10px] py-[6px] text-left text-[13px] ${
          props.expanded ? "rounded-t-[8px]" : "rounded-[8px]"
        }`}
      >
        <SquareTerminal
          size={16}
          class={props.expanded ? "text-gray-slate-12" : "text-gray-slate-9"}
          aria-hidden="true"
        />
        <span class="shrink-0 text-gray-slate-12">步骤*{props.parts.length}</span>
        <span class="min-w-0 flex-1 truncate text-gray-slate-9">{last() ? toolStepLabel(last()!) : ""}</span>
        <ChevronDown size={14} class={props.expanded ? "rotate-180" : ""} aria-hidden="true" />
      </button>
      <Show when={props.expanded}>
        <ul
          ref={list}
          onWheel={(event) => list && scrollByWheel(list, event, "y")}
          class="max-h-[150px] overflow-y-auto rounded-b-[8px] border border-t-0 border-gray-slate-5 bg-white px-[10px] py-[6px]"
        >
          <For each={props.parts}>
            {(part) => (
              <li class="flex items-center gap-[8px] py-[3px] text-[12px] text-gray-slate-11">
                <StatusIcon status={part.state?.status} />
                <span class="min-w-0 truncate">{toolStepLabel(part)}</span>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </div>
  );
}
