// Hands the session store and what the views need beside it to the conversation views.
import { type Accessor, createContext, createMemo, type ParentProps, useContext } from "solid-js";
import type { EngineClient } from "./engine-client";
import { nativeRequestId } from "./permission-request";
import type { PendingPermission, SessionRunStatus, SessionStore } from "./session-store";

export const NEW_TASK_TITLE = "新任务";

export interface SidebarSession {
  id: string;
  title: string;
  workspacePath: string | null;
  createdAt: number;
  lastUserMessageAt: number;
  time: { updated: number };
  status: SessionRunStatus;
  hasPendingPermission: boolean;
  pendingPermissionEnteredAt: number | null;
  pendingPermissionRequestOrder: number;
}

/** Session titles as the title store keeps them; absent until that store exists. */
export interface SessionTitles {
  titleFor?: (sessionId: string) => string | null | undefined;
  isTitlePending?: (sessionId: string) => boolean;
  renameSession?: (sessionId: string, title: string) => Promise<void> | void;
  removeSessionTitle?: (sessionId: string) => Promise<void> | void;
}

/** Assistant reactions as the reaction store keeps them; absent until that store exists. */
export interface AssistantReactions {
  reactionFor?: (sessionId: string, messageId: string) => string | null;
  toggle?: (sessionId: string, messageId: string, reaction: string) => Promise<void> | void;
  removeSession?: (sessionId: string) => Promise<void> | void;
}

export interface SessionProviderProps {
  store: SessionStore;
  client: Accessor<EngineClient | null | unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  activeSessionDirectory?: Accessor<string | null>;
  isHidden?: (sessionId: string) => boolean;
  pendingExpertOffers?: Accessor<Record<string, { since: number }>>;
  titles?: SessionTitles;
  reactions?: AssistantReactions;
  onCreateSession?: () => void;
  /** A task the engine never recorded: its first send failed, so it lives only on the page. */
  isUnrecorded?: (sessionId: string) => boolean;
}

/** Later engines' requests after earlier ones', then by id. */
function requestOrder(id: string): number {
  const native = nativeRequestId(id);
  return native ? native.generation * 1_000_000 + native.requestId : 0;
}

/** The sidebar's rows: sessions waiting for the user first (latest first), the rest newest first. */
export function buildSidebarSessions(
  props: Pick<SessionProviderProps, "store" | "isHidden" | "pendingExpertOffers" | "titles">,
  previous: Map<string, SidebarSession>,
): SidebarSession[] {
  const hidden = props.isHidden ?? (() => false);
  const latest = new Map<string, { at: number; order: number }>();
  for (const request of props.store.pendingPermissions()) {
    if (hidden(request.sessionID)) continue;
    const entry = { at: request.receivedAt, order: requestOrder(request.id) };
    const known = latest.get(request.sessionID);
    if (!known || entry.at > known.at || (entry.at === known.at && entry.order > known.order))
      latest.set(request.sessionID, entry);
  }
  for (const [sessionId, offer] of Object.entries(props.pendingExpertOffers?.() ?? {})) {
    if (hidden(sessionId)) continue;
    const known = latest.get(sessionId);
    if (!known || offer.since > known.at) latest.set(sessionId, { at: offer.since, order: 0 });
  }
  const statuses = props.store.sessionStatusById();
  const rows: SidebarSession[] = [];
  for (const record of props.store.sessions()) {
    if (hidden(record.id)) continue;
    const stored = props.titles?.titleFor?.(record.id)?.trim();
    const title = stored || (props.titles?.isTitlePending?.(record.id) ? NEW_TASK_TITLE : record.title) || "Untitled";
    const pending = latest.get(record.id);
    const row: SidebarSession = {
      id: record.id,
      title,
      workspacePath: record.workspacePath,
      createdAt: record.time.created,
      lastUserMessageAt: record.lastUserMessageAt ?? record.time.created,
      time: { updated: record.time.updated ?? record.time.created },
      status: statuses[record.id] ?? "idle",
      hasPendingPermission: pending !== undefined,
      pendingPermissionEnteredAt: pending?.at ?? null,
      pendingPermissionRequestOrder: pending?.order ?? 0,
    };
    const old = previous.get(record.id);
    const same =
      old &&
      old.title === row.title &&
      old.workspacePath === row.workspacePath &&
      old.createdAt === row.createdAt &&
      old.lastUserMessageAt === row.lastUserMessageAt &&
      old.time.updated === row.time.updated &&
      old.status === row.status &&
      old.hasPendingPermission === row.hasPendingPermission &&
      old.pendingPermissionEnteredAt === row.pendingPermissionEnteredAt &&
      old.pendingPermissionRequestOrder === row.pendingPermissionRequestOrder;
    rows.push(same ? old : row);
  }
  return rows.sort((a, b) => {
    if (a.hasPendingPermission !== b.hasPendingPermission) return a.hasPendingPermission ? -1 : 1;
    if (a.hasPendingPermission) {
      const byTime = (b.pendingPermissionEnteredAt ?? 0) - (a.pendingPermissionEnteredAt ?? 0);
      return byTime !== 0 ? byTime : b.pendingPermissionRequestOrder - a.pendingPermissionRequestOrder;
    }
    return b.time.updated - a.time.updated;
  });
}

function createSessionContextValue(props: SessionProviderProps) {
  const hidden = (id: string) => props.isHidden?.(id) ?? false;
  let previous = new Map<string, SidebarSession>();
  const sessions = createMemo(() => {
    const rows = buildSidebarSessions(props, previous);
    previous = new Map(rows.map((row) => [row.id, row]));
    return rows;
  });
  const store = props.store;
  return {
    client: props.client,
    selectedSessionId: props.selectedSessionId,
    setSelectedSessionId: props.setSelectedSessionId,
    sessions,
    messages: store.messages,
    messagesVersion: store.messagesVersion,
    todos: store.todos,
    selectedSessionStatus: store.selectedSessionStatus,
    onRoundCompleted: store.onRoundCompleted,
    activePermission: (): PendingPermission | null => {
      const visible = store.pendingPermissions().filter((r) => !hidden(r.sessionID));
      const id = props.selectedSessionId();
      if (!id) return visible[0] ?? null;
      return visible.find((r) => r.sessionID === id) ?? null;
    },
    permissionReplyBusy: store.permissionReplyBusy,
    respondPermission: store.respondPermission,
    respondUserInput: store.respondUserInput,
    updateDraftUserInputAnswers: store.updateDraftUserInputAnswers,
    requestMemory: store.requestMemory,
    pendingPermissions: store.pendingPermissions,
    selectSession: (id: string) => (hidden(id) ? Promise.resolve() : store.selectSession(id)),
    renameSession: (id: string, title: string) => props.titles?.renameSession?.(id, title),
    removeSessionTitle: (id: string) => props.titles?.removeSessionTitle?.(id),
    assistantReactionFor: (sessionId: string, messageId: string) =>
      props.reactions?.reactionFor?.(sessionId, messageId) ?? null,
    toggleAssistantReaction: (sessionId: string, messageId: string, reaction: string) =>
      props.reactions?.toggle?.(sessionId, messageId, reaction),
    removeAssistantReactions: (sessionId: string) => props.reactions?.removeSession?.(sessionId),
    /** Removes a task the engine never recorded from the page; false for any other task. */
    forgetUnrecordedSession: (sessionId: string) => {
      if (!props.isUnrecorded?.(sessionId)) return false;
      store.removeSession(sessionId);
      return true;
    },
    createSessionAndOpen: () => {
      props.onCreateSession?.();
      props.setSelectedSessionId(null);
      store.setMessages([]);
      store.setTodos([]);
    },
    activeSessionDirectory: () => props.activeSessionDirectory?.() ?? store.selectedSession()?.directory ?? null,
  };
}
export type SessionContextValue = ReturnType<typeof createSessionContextValue>;

const SessionContext = createContext<SessionContextValue>();

export function SessionProvider(props: ParentProps<SessionProviderProps>) {
  const value = createSessionContextValue(props);
  return <SessionContext.Provider value={value}>{props.children}</SessionContext.Provider>;
}

export function useSession(): SessionContextValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession must be used within a SessionProvider");
  return value;
}
