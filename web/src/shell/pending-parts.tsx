// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createExpertStore               expert store: no offers, the expert page never opens
//   artifactPreviews                artifact previews and their automatic opening: none kept
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   ExpertStoreProvider
//                                   providers and wrappers: render their children
//   SettingsPage, ExpertStopNotice, ExpertIntroduction   views: empty
//   RightSidebar, ExpertLabel, ExpertOfferCard,
//   ExpertPage, OutputArtifactCard  conversation pieces: empty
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

/** The artifact preview tabs of each task and the bookkeeping of their automatic opening. */
export const artifactPreviews = {
  /** Drops a deleted task's previews and automatic-preview marks. */
  forgetSessionPreviews: (_sessionId: string) => {},
  /** Clears every task's previews and marks (the engine started or stopped). */
  resetAllPreviews: () => {},
};

// ---- shortcuts and notifications ------------------------------------------------------------

/** Registers the stored quick-wake shortcut; answers the operation that unregisters it. */
export async function initQuickWakeShortcut(_guard: () => boolean, _onPress: () => void): Promise<() => void> {
  return () => {};
}

// ---- providers, wrappers and views --------------------------------------------------------------

export function ExpertStoreProvider(props: ParentProps): JSX.Element {
  return <>{props.children}</>;
}
export function SettingsPage(_props: { section: string; onClose: () => void; onOpenPricing: () => void }): JSX.Element {
  return <div data-testid="settings-page" class="h-full" />;
}
export function ExpertStopNotice(): JSX.Element {
  return <></>;
}
export function ExpertIntroduction(_props: { suspended: boolean; onTry: () => void }): JSX.Element {
  return <></>;
}

// ---- conversation pieces ----------------------------------------------------------------------

export function RightSidebar(_props: { collapsed: boolean; sessionDirectory: string | null }): JSX.Element {
  return <></>;
}
export function ExpertPromptCapsules(_props: { disabled: boolean }): JSX.Element {
  return <></>;
}
export function ExpertLabel(_props: { message: ConversationMessage; processing: boolean }): JSX.Element {
  return <></>;
}
export function ExpertOfferCard(_props: { sessionId: string }): JSX.Element {
  return <></>;
}
export function OutputArtifactCard(props: {
  path: string;
  taskId: string;
  messageId: string;
  generatedWhileStreaming: boolean;
  onPreview?: (path: string) => void;
}): JSX.Element {
  return <div class="text-[13px] text-gray-slate-11">{props.path.split(/[/\\]/).pop()}</div>;
}
