// Hands the prompt store to the composer.
import { createContext, type ParentProps, useContext } from "solid-js";
import type { PromptStore } from "./prompt-store";

const PromptContext = createContext<PromptStore>();

export function PromptProvider(props: ParentProps<{ store?: PromptStore }>) {
  return <PromptContext.Provider value={props.store}>{props.children}</PromptContext.Provider>;
}

/** The prompt store, or undefined outside a provider. */
export function usePrompt(): PromptStore | undefined {
  return useContext(PromptContext);
}
