// The spinner and phrase shown while a turn runs. It reports each status it has been seen in,
// so the execution tracker can tell whether the user saw the turn thinking or executing.
import LoaderCircle from "lucide-solid/icons/loader-circle";
import { type JSX, createEffect, on, onCleanup } from "solid-js";
import { observeExposure } from "../analytics/exposure";
import { usePrompt } from "../composer/prompt-context";
import { PROMPT_TEXTS } from "../composer/prompt-store";
import { executionTracker } from "../engine/execution-tracker";

export type ProgressStatus = "thinking" | "executing";

export interface ThinkingIndicatorProps {
  sessionId: string;
  status: ProgressStatus;
  tip: string;
  class?: string;
}

export function ThinkingIndicator(props: ThinkingIndicatorProps): JSX.Element {
  let element!: HTMLDivElement;
  const prompt = usePrompt();
  // A stop the engine has yet to confirm is said in place of the phrase.
  const tip = () => (prompt?.stopping(props.sessionId) ? PROMPT_TEXTS.stopping : props.tip);
  // The indicator stays in place while its turn turns from thinking to executing: each status
  // is watched for being seen on its own.
  createEffect(
    on([() => props.sessionId, () => props.status], ([sessionId, status]) => {
      onCleanup(observeExposure(element, () => executionTracker.noteProgressExposed(sessionId, status)));
    }),
  );
  return (
    <div
      ref={element}
      // The phrase changes every few seconds: a screen reader is not made to read each one, even
      // inside the message log.
      aria-live="off"
      data-progress={props.status}
      class={`flex items-center gap-[8px] text-[13px] text-gray-slate-9 ${props.class ?? ""}`}
    >
      <LoaderCircle size={16} class="animate-spin [animation-duration:1s]" aria-hidden="true" />
      <span>{tip()}</span>
    </div>
  );
}
