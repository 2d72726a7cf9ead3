// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createUpdaterStore, createForceUpdateStore   updates: none found, nothing forced
//   createExpertStore               expert store: no offers, the expert page never opens
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   HotSwapWrapper, UpdaterProvider, ForceUpdateProvider,
//   ExpertStoreProvider
//                                   providers and wrappers: render their children
//   SettingsPage, ExpertStopNotice, ExpertIntroduction   views: empty
//   ExpertLabel, ExpertOfferCard,
//   ExpertPage, ForcedUpdateCard    conversation pieces: empty
//   ExpertPromptCapsules            the welcome page's expert prompt suggestions: none
import type { Accessor, JSX, ParentProps } from "solid-js";
import type { ConversationMessage } from "../engine/message-model";

// ---- stores -------------------------------------------------------------------------------

export function createUpdaterStore(_setError: (error: string | null) => void) {
  return { status: () => "idle" as const };
}

export function createForceUpdateStore(_updater: ReturnType<typeof createUpdaterStore>) {
  return { hasBlock: () => false, ensureAllowedToSend: async () => true };
}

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

// ---- shortcuts and notifications ------------------------------------------------------------

/** Registers the stored quick-wake shortcut; answers the operation that unregisters it. */
export async function initQuickWakeShortcut(_guard: () => boolean, _onPress: () => void): Promise<() => void> {
  return () => {};
}

// ---- providers, wrappers and views --------------------------------------------------------------

export function HotSwapWrapper(props: ParentProps): JSX.Element {
  return <>{props.children}</>;
}
export const UpdaterProvider = HotSwapWrapper;
export const ForceUpdateProvider = HotSwapWrapper;
export const ExpertStoreProvider = HotSwapWrapper;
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

export function ExpertPromptCapsules(_props: { disabled: boolean }): JSX.Element {
  return <></>;
}
export function ExpertLabel(_props: { message: ConversationMessage; processing: boolean }): JSX.Element {
  return <></>;
}
export function ExpertOfferCard(_props: { sessionId: string }): JSX.Element {
  return <></>;
}
export function ForcedUpdateCard(): JSX.Element {
  return <></>;
}
