// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createExpertStore               expert store: no offers, the expert page never opens
//   ExpertStoreProvider             renders its children
//   ExpertStopNotice, ExpertIntroduction   views: empty
//   ExpertLabel, ExpertOfferCard   conversation pieces: empty
//   ExpertPromptCapsules            the welcome page's expert prompt suggestions: none
import type { Accessor, JSX, ParentProps } from "solid-js";
import type { ConversationMessage } from "../engine/message-model";

// ---- stores -------------------------------------------------------------------------------

export interface ExpertPageOrigin {
  kind: string;
  sessionId: string | null;
}

export interface ExpertStoreOptions {
  catalogue: Accessor<unknown>;
  selectedSessionId: Accessor<string | null>;
  requestRefresh: () => void;
  account: Accessor<string | null>;
  accessToken: Accessor<string | null>;
  expertFeatureConfirmed: Accessor<boolean>;
  markExpertFeatureConfirmed: () => void;
  client: Accessor<unknown>;
  newestAssistantExpert: (sessionId: string) => string | null;
  onError: (error: unknown) => void;
  onFallback: () => void;
}

export function createExpertStore(_options: ExpertStoreOptions) {
  return {
    pendingOffers: () => [] as unknown[],
    pageOpen: () => false,
    setPageOpen: (_open: boolean, _origin?: ExpertPageOrigin) => {},
  };
}

// ---- providers, wrappers and views --------------------------------------------------------------

export function ExpertStoreProvider(props: ParentProps): JSX.Element {
  return <>{props.children}</>;
}
export function ExpertStopNotice(): JSX.Element {
  return <></>;
}
export function ExpertIntroduction(_props: { suspended: boolean; onTry: () => void }): JSX.Element {
  return <></>;
}

// ---- conversation pieces ----------------------------------------------------------------------

export function ExpertPromptCapsules(_props: { disabled: boolean }): JSX.Element {
  return <></>;
}
export function ExpertLabel(_props: { message: ConversationMessage; processing: boolean }): JSX.Element {
  return <></>;
}
export function ExpertOfferCard(_props: { sessionId: string }): JSX.Element {
  return <></>;
}
