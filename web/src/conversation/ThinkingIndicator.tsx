// The spinner and phrase shown while a turn runs. It reports once it has been seen, so the
// execution tracker can tell whether the user saw the turn thinking or executing.
import { LoaderCircle } from "lucide-solid";
import { type JSX, onCleanup, onMount } from "solid-js";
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
  onMount(() => {
    const stop = observeExposure(element, () => executionTracker.noteProgressExposed(props.sessionId, props.status));
    onCleanup(stop);
  });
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
