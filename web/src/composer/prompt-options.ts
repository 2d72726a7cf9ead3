// What a prompt store is given: the engine, the selection, the session store and the stores a
// send reaches (workspace, titles, experts, the engine's restart).
import type { Accessor } from "solid-js";
import type { EngineClient } from "../engine/engine-client";
import type { EngineRecovery } from "../engine/engine-recovery";
import type { ExecutionTracker } from "../engine/execution-tracker";
import type { SessionStore } from "../engine/session-store";
import type { BuiltMessage } from "./message-build";

/** The workspace store's part in sending (absent members do nothing). */
export interface PromptWorkspace {
  workspacePath?: () => string | null;
  /** Chooses the folder of the new task again. */
  chooseWorkspace?: (path: string) => void;
  lockWorkspace?: () => void;
  registerSessionWorkspace?: (sessionId: string, workspacePath: string | null) => void;
}

/** The session title store's part in sending (absent members do nothing). */
export interface PromptTitles {
  markPendingTitle?: (sessionId: string) => void;
  clearPendingTitle?: (sessionId: string) => void;
  recordPromptText?: (sessionId: string, text: string) => Promise<unknown>;
  ensureDefaultTitle?: (sessionId: string) => Promise<unknown>;
  removeSession?: (sessionId: string) => Promise<unknown>;
}

export interface PromptStoreOptions {
  client: Accessor<EngineClient | null | unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  sessionStore: Pick<
    SessionStore,
    | "sessions"
    | "setSessions"
    | "sessionStatusById"
    | "messages"
    | "setMessages"
    | "upsertOptimisticSession"
    | "loadSessions"
    | "setSessionStatus"
    | "dismissPendingPermissionsForSession"
  >;
  setError: (error: string | null) => void;
  forceUpdate: { ensureAllowedToSend: () => Promise<boolean> | boolean; hasBlock?: () => boolean };
  workspace?: PromptWorkspace;
  titles?: PromptTitles;
  refreshUser?: () => Promise<unknown> | void;
  /**
   * The expert side, which submits a signed-in user's message as an expert task; it answers
   * null when the message goes plainly, and a continuation when the message joined an open offer.
   */
  experts?: {
    submit: (sessionId: string, input: BuiltMessage, isNew: boolean) => Promise<{ continuation: boolean } | null>;
    /** The session's open recommendation takes the input as an addition. */
    canAppend?: (sessionId: string) => boolean;
    /** The session's expert task is still running. */
    isActive?: (sessionId: string) => boolean;
    /** Refuses sending while the expert runtime is being switched. */
    assertCanSubmit?: (sessionId: string) => void;
    /** Stops the session's expert task; false when the expert side owns no task of the session. */
    cancel?: (sessionId: string) => Promise<boolean>;
    /** Lets the session's expert task go after a stop the engine never confirmed. */
    abandon?: (sessionId: string, error: unknown) => void;
    /** The expert chosen for a task goes with it to the conversation started again for it. */
    carryChoice?: (from: string, to: string) => void;
  };
  /**
   * The owner of restarting a gone or wedged engine: a send asks it for a working engine first,
   * and a stop the engine never confirmed marks the engine there.
   */
  recovery?: EngineRecovery;
  tracker?: Pick<ExecutionTracker, "setExecutionContext" | "clearExecutionContext">;
  storage?: Pick<Storage, "getItem" | "setItem">;
}
