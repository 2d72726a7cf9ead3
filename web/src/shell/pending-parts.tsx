// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createAssistantReactionStore    assistant reactions: no reactions
//   createWorkspaceStore            workspaces: none bound
//   createWorkspaceTaskGroupStore   task-group preferences: defaults
//   createWorkspaceDeletionStore    task and workspace deletion: nothing hidden
//   createSessionStore              sessions: none, no pending requests
//   createSessionTitleStore         session titles: none
//   createUpdaterStore, createForceUpdateStore   updates: none found, nothing forced
//   createExpertPreparation, createExpertStore   expert catalogue: none prepared, no error,
//                                   the expert page never opens
//   artifactPreviews                artifact previews and their automatic opening: none kept
//   createPromptStore               prompt sending: nothing to send
//   createEngineLifecycle           engine start and stop: nothing to do
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   startNotificationPermissionCheck  desktop notifications: not checked
//   HotSwapWrapper, UpdaterProvider, ForceUpdateProvider, PaidFeatureProvider,
//   ExpertStoreProvider, SessionProvider, PromptProvider, WorkspaceTaskGroupProvider,
//   ExpertPreparationScreen         providers and wrappers: render their children
//   ConversationView, SettingsPage, PricingPage, CreditUpgradeNotice,
//   ExpertStopNotice, ExpertIntroduction   views: empty
import { type Accessor, createSignal, type JSX, type ParentProps } from "solid-js";

// ---- stores -------------------------------------------------------------------------------

export interface PendingRequest {
  sessionId: string;
  id: number;
}

export interface SessionSummary {
  id: string;
  /** The session's own folder. */
  directory?: string | null;
  /** The workspace folder the session works in; null without one. */
  workspacePath?: string | null;
}

export interface SessionStoreOptions {
  client: Accessor<unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (error: string | null) => void;
  onSessionDeleted: (sessionId: string) => void;
  onDirectoryFilesChanged: () => void;
}

export function createSessionStore(_options: SessionStoreOptions) {
  const [sessions, setSessions] = createSignal<SessionSummary[]>([]);
  let onTurnEnd: ((sessionId: string) => void) | undefined;
  return {
    sessions,
    setSessions,
    sessionsLoaded: () => false,
    pendingRequests: (): PendingRequest[] => [],
    selectSession: (id: string) => _options.setSelectedSessionId(id),
    refreshPendingRequests: async () => {},
    loadSessions: async () => {},
    requestRefresh: () => {},
    setOnTurnEnd: (callback: (sessionId: string) => void) => {
      onTurnEnd = callback;
    },
    turnEnded: (sessionId: string) => onTurnEnd?.(sessionId),
    /** The expert of the session's newest assistant message; null when none. */
    newestAssistantExpert: (_sessionId: string): string | null => null,
  };
}
export type SessionStore = ReturnType<typeof createSessionStore>;

export function createAssistantReactionStore() {
  return { hydrate: async () => {}, reset: () => {}, dropSession: (_sessionId: string) => {} };
}

export function createSessionTitleStore(_sessions: Accessor<SessionSummary[]>, _selected: Accessor<string | null>) {
  return { hydrate: async () => {}, reset: () => {} };
}

export function createWorkspaceStore() {
  return { bindSessionWorkspace: (_workspacePath: string | null) => {}, startNewTask: () => {} };
}

export function createWorkspaceTaskGroupStore() {
  return {};
}

export function createWorkspaceDeletionStore() {
  return { isHidden: (_sessionId: string) => false };
}

export function createUpdaterStore(_setError: (error: string | null) => void) {
  return { status: () => "idle" as const };
}

export function createForceUpdateStore(_updater: ReturnType<typeof createUpdaterStore>) {
  return { hasBlock: () => false, ensureAllowedToSend: async () => true };
}

export function createExpertPreparation(_accessToken: Accessor<string | null>) {
  return {
    catalogue: () => null,
    error: (): string | null => null,
    prepare: async () => {},
    cancel: () => {},
  };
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

/** The artifact preview tabs of each task and the bookkeeping of their automatic opening. */
export const artifactPreviews = {
  /** Drops a deleted task's previews and automatic-preview marks. */
  forgetSessionPreviews: (_sessionId: string) => {},
  /** Clears every task's previews and marks (the engine started or stopped). */
  resetAllPreviews: () => {},
};

export function createPromptStore() {
  return { onTurnEnd: (_sessionId: string) => {} };
}

export interface EngineLifecycle {
  restart(): Promise<void>;
  stop(): Promise<void>;
}

export interface EngineLifecycleOptions {
  prepare: () => Promise<void>;
  cancelPreparation: () => void;
  client: Accessor<unknown>;
  setClient: (client: unknown) => void;
  setError: (error: string | null) => void;
  setOperationBusy: (busy: boolean) => void;
  sessionStore: SessionStore;
  resetWorkspace: () => void;
  resetArtifactAutoPreviews: () => void;
}

export function createEngineLifecycle(_options: EngineLifecycleOptions): EngineLifecycle {
  return { restart: async () => {}, stop: async () => {} };
}

// ---- shortcuts and notifications ------------------------------------------------------------

/** Registers the stored quick-wake shortcut; answers the operation that unregisters it. */
export async function initQuickWakeShortcut(_guard: () => boolean, _onPress: () => void): Promise<() => void> {
  return () => {};
}

export function startNotificationPermissionCheck(): void {}

// ---- providers, wrappers and views --------------------------------------------------------------

export function HotSwapWrapper(props: ParentProps): JSX.Element {
  return <>{props.children}</>;
}
export const UpdaterProvider = HotSwapWrapper;
export const ForceUpdateProvider = HotSwapWrapper;
export const PaidFeatureProvider = HotSwapWrapper;
export const ExpertStoreProvider = HotSwapWrapper;
export function SessionProvider(props: ParentProps<{ activeSessionDirectory: string }>): JSX.Element {
  return <>{props.children}</>;
}
export const PromptProvider = HotSwapWrapper;
export const WorkspaceTaskGroupProvider = HotSwapWrapper;
export function ExpertPreparationScreen(props: ParentProps<{ onRetry: () => void }>): JSX.Element {
  return <>{props.children}</>;
}

export interface ConversationViewProps {
  fullscreen: boolean;
  error: string | null;
  sessionsExpanded: boolean;
  setSessionsExpanded: (expanded: boolean) => void;
  fileTreeRefresh: number;
  scrollToRequest: number;
  pendingRequests: PendingRequest[];
  onOpenSettings: (section: string) => void;
  onOpenPricing: (source?: string) => void;
  onViewPendingSession: (sessionId: string) => void;
}

export function ConversationView(_props: ConversationViewProps): JSX.Element {
  return <div data-testid="conversation-view" class="h-full" />;
}
export function SettingsPage(_props: { section: string; onClose: () => void; onOpenPricing: () => void }): JSX.Element {
  return <div data-testid="settings-page" class="h-full" />;
}
export function PricingPage(_props: { source: string; onBack: () => void }): JSX.Element {
  return <div data-testid="pricing-page" class="h-full" />;
}
export function CreditUpgradeNotice(): JSX.Element {
  return <></>;
}
export function ExpertStopNotice(): JSX.Element {
  return <></>;
}
export function ExpertIntroduction(_props: { suspended: boolean; onTry: () => void }): JSX.Element {
  return <></>;
}
