// The expert page inside the conversation view: using an expert selects it for the session whose
// composer opened the page, or for a new task, closes the page, fills in the prompt (when an
// example prompt was chosen) and hands the focus to the composer.
import { createEffect, type JSX, Show } from "solid-js";
import { usePrompt } from "../composer/prompt-context";
import { useSession } from "../engine/session-context";
import type { Expert } from "./expert-catalogue";
import { type ExpertPageOrigin, useExpertStore } from "./expert-store";
import { ExpertPage, expertUseTarget } from "./ExpertPage";

export interface ExpertUseOptions {
  pageOrigin: () => ExpertPageOrigin | null;
  selectedSessionId: () => string | null;
  createSessionAndOpen: () => void;
  select: (sessionId: string | null, expert: Expert) => void;
  closePage: () => void;
  setPrompt: (text: string) => void;
  focusComposer: () => void;
}

/**
 * Using an expert. The composer is filled and focused once the target is the selected task: at
 * once for the selected one, after the selection for a new task. Answers the use and the
 * selection watcher to run in an effect.
 */
export function createExpertUse(options: ExpertUseOptions) {
  let pending: { sessionId: string | null; text: string | undefined } | null = null;
  const fill = (text: string | undefined) => {
    pending = null;
    if (text !== undefined) options.setPrompt(text);
    queueMicrotask(options.focusComposer);
  };
  return {
    use(expert: Expert, text?: string) {
      const target = expertUseTarget(options.pageOrigin(), options.selectedSessionId());
      if (target.resetToNewSession) options.createSessionAndOpen();
      options.select(target.sessionId, expert);
      options.closePage();
      pending = { sessionId: target.sessionId, text };
      if (options.selectedSessionId() === target.sessionId) fill(text);
    },
    selectionChanged(selected: string | null) {
      if (pending && pending.sessionId === selected) fill(pending.text);
    },
  };
}

export function ExpertPageHost(): JSX.Element {
  const store = useExpertStore();
  const session = useSession();
  const prompt = usePrompt();
  const expertUse = createExpertUse({
    pageOrigin: () => store?.pageOrigin() ?? null,
    selectedSessionId: session.selectedSessionId,
    createSessionAndOpen: () => session.createSessionAndOpen(),
    select: (sessionId, expert) => store?.select(sessionId, expert),
    closePage: () => store?.setPageOpen(false),
    setPrompt: (text) => prompt?.setPrompt(text),
    focusComposer: () => document.querySelector<HTMLElement>("[contenteditable=true]")?.focus(),
  });

  // The prompt goes into the composer once the target is the selected task.
  createEffect(() => expertUse.selectionChanged(session.selectedSessionId()));

  const use = (expert: Expert, text?: string) => {
    if (store) expertUse.use(expert, text);
  };

  return (
    <Show when={store}>
      {(current) => (
        <ExpertPage store={current().experts} source={current().pageOrigin()?.kind ?? "unknown"} onUse={use} />
      )}
    </Show>
  );
}
