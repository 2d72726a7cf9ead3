// What the user is composing, per session, and sending it: drafts per slot (kept in memory
// with their chips, the plain text also in the composer's records), the first send that creates the
// session, the parts and layout record, the optimistic user message, and stopping a turn. Each
// kind of state is a part of its own, created here and ended by its owner; this store composes them.
import { type EngineClient, isEngineClient } from "../engine/engine-client";
import { executionTracker } from "../engine/execution-tracker";
import type { StagedAttachment } from "./attachment-files";
import { createFirstSends } from "./first-sends";
import { createPromptDrafts } from "./prompt-drafts";
import { type PromptNode, normaliseNodes, textToNodes } from "./prompt-model";
import type { PromptStoreOptions } from "./prompt-options";
import { createPromptSend } from "./prompt-send";
import { createReplyWatch } from "./reply-watch";
import { createSendRestart } from "./send-restart";
import { createTurnStop } from "./turn-stop";

export { DRAFT_SAVE_DELAY_MS, DRAFTS_STORAGE_KEY } from "./prompt-drafts";
export type { PromptStoreOptions } from "./prompt-options";
export { PROMPT_TEXTS } from "./prompt-texts";

export function createPromptStore(options: PromptStoreOptions) {
  const storage = options.storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
  const tracker = options.tracker ?? executionTracker;
  const client = (): EngineClient | null => {
    const value = options.client();
    return isEngineClient(value) ? value : null;
  };

  // Each expectation ends with its session's turn end, all at once with the engine.
  const replies = createReplyWatch();
  // A task leaves when its first prompt went through or the task was deleted.
  const firstSends = createFirstSends({ ...options, storage, client, drafts: () => drafts });
  // A slot's draft ends when its content went out or its task was started again.
  const drafts = createPromptDrafts({ storage, selectedSessionId: options.selectedSessionId });
  // The mark of a gone engine ends with the engine that replaces it.
  const restart = createSendRestart(options);
  // Each stop ends when the engine confirmed it, its wait ran out, or its engine was replaced.
  const stops = createTurnStop({ ...options, client, replies, restart });
  // One send at a time, each ended by its answer.
  const send = createPromptSend(options, { client, tracker, drafts, firstSends, replies, stops, restart });

  /** A turn of the session ended; without a session every expected reply is given up. */
  function onSessionIdle(sessionId?: string) {
    // Every turn ends at once only when the engine went away.
    if (sessionId === undefined) restart.markEngineUnusable();
    replies.turnEnded(sessionId);
    void Promise.resolve(options.refreshUser?.()).catch(() => {});
  }

  return {
    prompt: drafts.prompt,
    setPrompt: (text: string) => drafts.setNodes(textToNodes(text)),
    promptNodes: drafts.promptNodes,
    setPromptNodes: (nodes: PromptNode[]) => drafts.setNodes(normaliseNodes(nodes)),
    attachments: drafts.attachments,
    setAttachments: (next: StagedAttachment[] | ((list: StagedAttachment[]) => StagedAttachment[])) =>
      drafts.setAttachmentList(next),
    busy: send.busy,
    /** The selected session's reply is expected (set by its send, cleared by its turn end). */
    isGenerating: () => {
      const id = options.selectedSessionId();
      return id !== null && replies.isGenerating(id);
    },
    selectedSessionId: options.selectedSessionId,
    /** The selected session's turn state. */
    selectedSessionRunning: () => {
      const id = options.selectedSessionId();
      return id !== null && options.sessionStore.sessionStatusById()[id] === "running";
    },
    /** A stop of the session's turn (the selected one's by default) is under way. */
    stopping: (sessionId: string | null = options.selectedSessionId()) =>
      sessionId !== null && stops.stopping(sessionId),
    /** The session's first send failed and nothing was sent since: its composer stays in view. */
    keepsComposer: (sessionId: string) => firstSends.failed(sessionId),
    /** A forced update blocks sending and editing. */
    forceUpdateBlocked: () => options.forceUpdate.hasBlock?.() ?? false,
    sendPrompt: send.sendPrompt,
    abortSession: stops.abortSession,
    onSessionIdle,
    /** A deleted task is no longer kept as one whose first send failed. */
    forgetSession: (sessionId: string) => firstSends.markFailedFirstSend(sessionId, false),
  };
}

export type PromptStore = ReturnType<typeof createPromptStore>;
