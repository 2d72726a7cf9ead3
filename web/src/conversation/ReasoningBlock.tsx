// The agent's reasoning: a header that opens and closes it, and the merged text in light grey. A
// reasoning too long to lay out at once shows its beginning and the way to the whole text.
import ChevronDown from "lucide-solid/icons/chevron-down";
import { createMemo, type JSX, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import type { ReasoningPart } from "../engine/message-model";
import { visibleMessageText } from "../kit/visible-text";
import { LargeTextNote } from "./FullTextDialog";
import { headOf, LARGE_TEXT_CHARS } from "./large-text";
import { useRowState } from "./row-state";

export function ReasoningBlock(props: {
  part: ReasoningPart;
  expanded: boolean;
  onToggle: () => void;
  /** The last item of the last message of a running turn: the text shimmers. */
  active: boolean;
}): JSX.Element {
  let block!: HTMLDivElement;
  // Seen once per block, however often its row is drawn again.
  const [seen, setSeen] = useRowState(`reasoning-seen:${props.part.id}`, false);
  onMount(() => {
    if (seen()) return;
    onCleanup(
      trackExposure(block, "reasoning_exposed", () => {
        setSeen(true);
        return { task_id: props.part.sessionID, message_id: props.part.messageID, reasoning_id: props.part.id };
      }),
    );
  });
  const head = createMemo(() => (props.part.text.length > LARGE_TEXT_CHARS ? headOf(props.part.text) : null));
  const toggle = () => {
    track("reasoning_toggled", {
      task_id: props.part.sessionID,
      reasoning_id: props.part.id,
      action: props.expanded ? "collapse" : "expand",
    });
    props.onToggle();
  };
  return (
    <div ref={block}>
      <button
        type="button"
        aria-expanded={props.expanded}
        aria-label={props.expanded ? "收起深度思考" : "展开深度思考"}
        onClick={toggle}
        class="flex items-center gap-[4px] text-[13px] text-gray-slate-10 hover:text-gray-slate-12"
      >
        深度思考
        <ChevronDown
          size={14}
          class={`transition-transform duration-200 ${props.expanded ? "rotate-180" : ""}`}
          aria-hidden="true"
        />
      </button>
      {/* The body stays in place while closed, so that it fades and folds away in 0.2 s; closed,
          it is out of reach of the keyboard and of screen readers. */}
      <div
        data-testid="reasoning-body"
        class={`expandable-content ${props.expanded ? "expanded" : ""}`}
        aria-hidden={!props.expanded}
        inert={!props.expanded || undefined}
      >
        <div>
          <p
            class={`mt-[6px] whitespace-pre-wrap border-l-2 border-gray-slate-4 pl-[10px] text-[13px] text-gray-slate-8 ${
              props.active ? "thinking-shimmer" : ""
            }`}
          >
            {visibleMessageText(head() ?? (props.part.text || "思考中..."))}
          </p>
          <Show when={head()}>
            {(shown) => (
              <div class="mt-[6px]">
                <LargeTextNote left={props.part.text.length - shown().length} text={props.part.text} />
              </div>
            )}
          </Show>
        </div>
      </div>
    </div>
  );
}
