// Placeholders for the parts of the page that later work builds. Each has the interface
// the root component and the frame use, and a neutral behaviour: signed out, nothing
// forced, empty lists, no notification. The work that builds a part replaces its entry
// here (and removes it from this list):
//
//   createWorkspaceStore            workspaces: none bound
//   createWorkspaceTaskGroupStore   task-group preferences: defaults
//   createWorkspaceDeletionStore    task and workspace deletion: nothing hidden
//   createSessionTitleStore         session titles: none
//   createUpdaterStore, createForceUpdateStore   updates: none found, nothing forced
//   createExpertStore               expert store: no offers, the expert page never opens
//   artifactPreviews                artifact previews and their automatic opening: none kept
//   createPromptStore               prompt sending: nothing to send
//   initQuickWakeShortcut           quick-wake shortcut: none stored
//   HotSwapWrapper, UpdaterProvider, ForceUpdateProvider, PaidFeatureProvider,
//   ExpertStoreProvider, PromptProvider, WorkspaceTaskGroupProvider
//                                   providers and wrappers: render their children
//   SettingsPage, PricingPage, CreditUpgradeNotice,
//   ExpertStopNotice, ExpertIntroduction   views: empty
//   TaskSidebar, RightSidebar, WelcomePage, Composer, PendingRequestSlot, PendingRequestNotice,
//   ExpertLabel, ExpertOfferCard, ExpertPage, ForcedUpdateCard,
//   UserInputSummaryCard, ApprovalSummaryCard, OutputArtifactCard   conversation pieces: empty
//   AttachmentChip                  attachment chips: the type badge and the name
import { type Accessor, type JSX, type ParentProps } from "solid-js";
import { attachmentBadge, attachmentName } from "../conversation/display-items";
import type { ConversationMessage, FilePart, ImagePart, MessagePart, PermissionRequest } from "../engine/message-model";

// ---- stores -------------------------------------------------------------------------------

export type { PendingPermission as PendingRequest } from "../engine/session-store";
import type { PendingPermission } from "../engine/session-store";

export function createSessionTitleStore(_sessions: Accessor<readonly { id: string }[]>, _selected: Accessor<string | null>) {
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
export const PaidFeatureProvider = HotSwapWrapper;
export const ExpertStoreProvider = HotSwapWrapper;
export const PromptProvider = HotSwapWrapper;
export const WorkspaceTaskGroupProvider = HotSwapWrapper;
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
export function PendingRequestNotice(_props: { requests: PendingPermission[]; onView: (sessionId: string) => void }): JSX.Element {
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
