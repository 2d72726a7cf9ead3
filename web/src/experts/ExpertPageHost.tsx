// The expert page inside the conversation view: using an expert selects it for the session whose
// composer opened the page, or for a new task, closes the page and fills in the prompt.
import { createEffect, type JSX, Show } from "solid-js";
import { usePrompt } from "../composer/prompt-context";
import { useSession } from "../engine/session-context";
import type { Expert } from "./expert-catalogue";
import { useExpertStore } from "./expert-store";
import { ExpertPage, expertUseTarget } from "./ExpertPage";

export function ExpertPageHost(): JSX.Element {
  const store = useExpertStore();
  const session = useSession();
  const prompt = usePrompt();
  let pending: { sessionId: string | null; text: string } | null = null;
  const fill = (text: string) => {
    pending = null;
    prompt?.setPrompt(text);
    queueMicrotask(() => document.querySelector<HTMLElement>("[contenteditable=true]")?.focus());
  };

  // The prompt goes into the composer once the target is the selected task.
  createEffect(() => {
    const selected = session.selectedSessionId();
    if (pending && pending.sessionId === selected) fill(pending.text);
  });

  const use = (expert: Expert, text?: string) => {
    if (!store) return;
    const target = expertUseTarget(store.pageOrigin(), session.selectedSessionId());
    if (target.resetToNewSession) session.createSessionAndOpen();
    store.select(target.sessionId, expert);
    store.setPageOpen(false);
    if (text === undefined) return;
    pending = { sessionId: target.sessionId, text };
    if (session.selectedSessionId() === target.sessionId) fill(text);
  };

  return (
    <Show when={store}>
      {(current) => (
        <ExpertPage store={current().experts} source={current().pageOrigin()?.kind ?? "unknown"} onUse={use} />
      )}
    </Show>
  );
}
