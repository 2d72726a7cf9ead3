// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   authStore                       sign-in state and login tokens: ready at once, signed out
//   SignInPage                      the sign-in page: the product name and the version only
//   createAssistantReactionStore    assistant reactions: no reactions
//   createWorkspaceStore            workspaces: none bound
//   createWorkspaceTaskGroupStore   task-group preferences: defaults
//   createWorkspaceDeletionStore    task and workspace deletion: nothing hidden
//   createSessionStore              sessions: none, no pending requests
//   createSessionTitleStore         session titles: none
//   createUpdaterStore, createForceUpdateStore   updates: none found, nothing forced
//   createExpertPreparation, createExpertStore   expert catalogue: none prepared, no error
//   createPromptStore               prompt sending: nothing to send
//   createEngineLifecycle           engine start and stop: nothing to do
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   startNotificationPermissionCheck  desktop notifications: not checked
//   HotSwapWrapper, UpdaterProvider, ForceUpdateProvider, PaidFeatureProvider,
//   ExpertStoreProvider, SessionProvider, PromptProvider, WorkspaceTaskGroupProvider,
//   ExpertPreparationScreen         providers and wrappers: render their children
//   SettingsPage, PricingPage, CreditUpgradeNotice,
//   ExpertStopNotice, ExpertIntroduction   views: empty
//   useSession                      the selected session as the conversation reads it: none selected
//   TaskSidebar, RightSidebar, WelcomePage, Composer, PendingRequestSlot, PendingRequestNotice,
//   ReactionBar, ExpertLabel, ExpertOfferCard, ExpertPage, ForcedUpdateCard,
//   UserInputSummaryCard, ApprovalSummaryCard, OutputArtifactCard   conversation pieces: empty
//   AttachmentChip                  attachment chips: the type badge and the name
import { type Accessor, createSignal, type JSX, type ParentProps } from "solid-js";
import { attachmentBadge, attachmentName } from "../conversation/display-items";
import type { ConversationSession } from "../conversation/session-source";
import type { ConversationMessage, FilePart, ImagePart, MessagePart, PermissionRequest } from "../engine/message-model";
import { AppVersion } from "./AppVersion";

// ---- sign-in state ----------------------------------------------------------------------

export interface AuthStore {
  isAuthReady: Accessor<boolean>;
  isAuthenticated: Accessor<boolean>;
  /** The signed-in user's mobile number; null when signed out. */
  account: Accessor<string | null>;
  accessToken: Accessor<string | null>;
  expertFeatureConfirmed: Accessor<boolean>;
  markExpertFeatureConfirmed(): void;
  initAuth(): Promise<void>;
  refreshUser(): Promise<void>;
}

function createNeutralAuthStore(): AuthStore {
  const [ready, setReady] = createSignal(false);
  return {
    isAuthReady: ready,
    isAuthenticated: () => false,
    account: () => null,
    accessToken: () => null,
    expertFeatureConfirmed: () => false,
    markExpertFeatureConfirmed() {},
    async initAuth() {
      setReady(true);
    },
    async refreshUser() {},
  };
}

export const authStore: AuthStore = createNeutralAuthStore();

export function SignInPage(): JSX.Element {
  return (
    <main data-testid="sign-in-page" class="flex h-full flex-col items-center justify-center gap-[12px] bg-[var(--bg-page)]">
      <img src="/favicon-32x32.png" alt="" width={40} height={40} />
      <h1 class="text-[24px] font-semibold text-gray-slate-12">Velquor</h1>
      <footer class="absolute bottom-[18px] flex gap-[8px] text-[12px] text-gray-slate-9">
        <span>版本</span>
        <AppVersion />
      </footer>
    </main>
  );
}

// ---- stores -------------------------------------------------------------------------------

export interface PendingRequest {
  sessionId: string;
  id: number;
}

export interface SessionSummary {
  id: string;
  directory?: string;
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
  return { bindSessionWorkspace: (_directory: string) => {}, startNewTask: () => {} };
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

export function createExpertStore() {
  return { pendingOffers: () => [] as unknown[] };
}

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
export const SessionProvider = HotSwapWrapper;
export const PromptProvider = HotSwapWrapper;
export const WorkspaceTaskGroupProvider = HotSwapWrapper;
export function ExpertPreparationScreen(props: ParentProps<{ onRetry: () => void }>): JSX.Element {
  return <>{props.children}</>;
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

// ---- conversation pieces ----------------------------------------------------------------------

export function useSession(): ConversationSession {
  return {
    selectedSessionId: () => null,
    selectedSessionStatus: () => "idle",
    messages: () => [],
    todos: () => [],
    sessions: () => [],
    activePermission: () => null,
    activeSessionDirectory: () => null,
  };
}

export function TaskSidebar(_props: { collapsed: boolean; onCollapsedChange: (collapsed: boolean) => void }): JSX.Element {
  return <></>;
}
export function RightSidebar(_props: { collapsed: boolean; sessionDirectory: string | null }): JSX.Element {
  return <></>;
}
export function WelcomePage(): JSX.Element {
  return <></>;
}
export function Composer(_props: { sessionDirectory: string | null }): JSX.Element {
  return <></>;
}
export function PendingRequestSlot(_props: { request: PermissionRequest }): JSX.Element {
  return <></>;
}
export function PendingRequestNotice(_props: { requests: PendingRequest[]; onView: (sessionId: string) => void }): JSX.Element {
  return <></>;
}
export function ReactionBar(_props: { message: ConversationMessage }): JSX.Element {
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
export function UserInputSummaryCard(_props: { part: MessagePart }): JSX.Element {
  return <></>;
}
export function ApprovalSummaryCard(_props: { part: MessagePart }): JSX.Element {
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
export function AttachmentChip(props: { part: FilePart | ImagePart }): JSX.Element {
  return (
    <span class="inline-flex items-center gap-[6px] rounded-[8px] border border-gray-slate-5 px-[8px] py-[4px] text-[12px]">
      <span class="font-semibold">{attachmentBadge(props.part)}</span>
      <span class="max-w-[160px] truncate">{attachmentName(props.part)}</span>
    </span>
  );
}
