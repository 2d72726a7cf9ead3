// What the conversation view reads of the selected session. The session store's provider hands
// it down; the view owns no engine state of its own.
import type { Accessor } from "solid-js";
import type { ConversationMessage, PermissionRequest, TodoItem } from "../engine/message-model";
import type { AnswerOutcome } from "../engine/session-store";
import type { RequestMemory } from "./request-memory";

export interface ListedSessionTitle {
  id: string;
  title?: string;
}

export interface ConversationSession {
  selectedSessionId: Accessor<string | null>;
  /** "running" while a turn runs; anything else counts as not running. */
  selectedSessionStatus: Accessor<string>;
  messages: Accessor<readonly ConversationMessage[]>;
  /**
   * Changes with every change of `messages`, where the source counts them: a reader of the whole
   * conversation then watches it and reads the plain messages (see plainMessages).
   */
  messagesVersion?: Accessor<number>;
  todos: Accessor<readonly TodoItem[]>;
  sessions: Accessor<readonly ListedSessionTitle[]>;
  activePermission: Accessor<PermissionRequest | null>;
  activeSessionDirectory: Accessor<string | null>;
  /** Answering the active request; where absent the request is shown but cannot be answered. */
  permissionReplyBusy?: Accessor<boolean>;
  respondPermission?: (requestId: string, reply: "approved" | "denied") => Promise<AnswerOutcome>;
  respondUserInput?: (requestId: string, answers: Record<string, string>) => Promise<AnswerOutcome>;
  updateDraftUserInputAnswers?: (requestId: string, answers: Record<string, string>) => void;
  /** What is remembered of the waiting requests while the person is elsewhere (the slot's own when absent). */
  requestMemory?: RequestMemory;
  /** Every request that waits for its answer, in any task. */
  pendingPermissions?: Accessor<readonly PermissionRequest[]>;
  /** The user's mark on an assistant message, and its toggle (absent: no reactions). */
  assistantReactionFor?: (sessionId: string, messageId: string) => string | null;
  toggleAssistantReaction?: (sessionId: string, messageId: string, reaction: "like" | "dislike") => unknown;
  /** The engine client (lists the session directory); absent or null: nothing listed. */
  client?: Accessor<unknown>;
  /** Registers a callback for the end of each round; answers the operation that removes it. */
  onRoundCompleted?: (callback: (sessionId: string) => void) => () => void;
}
