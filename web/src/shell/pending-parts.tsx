// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createUpdaterStore, createForceUpdateStore   updates: none found, nothing forced
//   artifactPreviews                artifact previews and their automatic opening: none kept
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   HotSwapWrapper, UpdaterProvider, ForceUpdateProvider
//                                   providers and wrappers: render their children
//   SettingsPage                    views: empty
//   RightSidebar, ForcedUpdateCard, OutputArtifactCard   conversation pieces: empty
import type { JSX, ParentProps } from "solid-js";

// ---- stores -------------------------------------------------------------------------------

export function createUpdaterStore(_setError: (error: string | null) => void) {
  return { status: () => "idle" as const };
}

export function createForceUpdateStore(_updater: ReturnType<typeof createUpdaterStore>) {
  return { hasBlock: () => false, ensureAllowedToSend: async () => true };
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

export function HotSwapWrapper(props: ParentProps): JSX.Element {
  return <>{props.children}</>;
}
export const UpdaterProvider = HotSwapWrapper;
export const ForceUpdateProvider = HotSwapWrapper;
export function SettingsPage(_props: { section: string; onClose: () => void; onOpenPricing: () => void }): JSX.Element {
  return <div data-testid="settings-page" class="h-full" />;
}

// ---- conversation pieces ----------------------------------------------------------------------

export function RightSidebar(_props: { collapsed: boolean; sessionDirectory: string | null }): JSX.Element {
  return <></>;
}
export function ForcedUpdateCard(): JSX.Element {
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
