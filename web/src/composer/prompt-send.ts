// The send machine: a send from the composer, from the stops it waits for and the engine it goes
// to, through the session a new task gets, to the engine's answer; the optimistic user message
// and the content taken out of the composer, both given back when the send fails. Owned by the
// prompt store; one send runs at a time, and each ends with its answer.
import { createSignal } from "solid-js";
import { sendFailureText } from "../errors/error-text";
import {
  type EngineClient,
  type EngineResult,
  engineRecordsSession,
  type SessionRecord,
} from "../engine/engine-client";
import type { ExecutionTracker } from "../engine/execution-tracker";
import { errorText } from "../shell/bridge";
import { type StagedAttachment, attachmentCommands, deleteUploadedCopies } from "./attachment-files";
import type { createFirstSends } from "./first-sends";
import { buildMessage, optimisticMessage } from "./message-build";
import { type createPromptDrafts, NEW_TASK_SLOT, type PromptDraft, slotFor } from "./prompt-drafts";
import type { PromptStoreOptions } from "./prompt-options";
import type { createReplyWatch } from "./reply-watch";
import { SendFailure, thrownSendFailureText, workspaceErrorText } from "./send-failures";
import type { createSendRestart } from "./send-restart";
import type { createTurnStop } from "./turn-stop";

export interface PromptSendParts {
  client: () => EngineClient | null;
  tracker: Pick<ExecutionTracker, "setExecutionContext" | "clearExecutionContext">;
  drafts: ReturnType<typeof createPromptDrafts>;
  firstSends: ReturnType<typeof createFirstSends>;
  replies: ReturnType<typeof createReplyWatch>;
  stops: Pick<ReturnType<typeof createTurnStop>, "anyUnderWay" | "allSettled">;
  restart: ReturnType<typeof createSendRestart>;
}

export function createPromptSend(
  options: Pick<
    PromptStoreOptions,
    | "selectedSessionId"
    | "setSelectedSessionId"
    | "sessionStore"
    | "setError"
    | "forceUpdate"
    | "workspace"
    | "titles"
    | "experts"
  >,
  shared: PromptSendParts,
) {
  const { tracker, drafts, firstSends, replies, stops, restart } = shared;
  const [busy, setBusy] = createSignal(false);

  function removeOptimisticMessages() {
    options.sessionStore.setMessages(
      options.sessionStore.messages().filter((m) => !m.info.id.startsWith("__optimistic_")),
    );
  }

  /**
   * Creates the session of a new task, or, given the task it replaces, a conversation started
   * again for a task the engine has no record of: the new session takes that task's place in
   * the list, its draft and its selection.
   */
  async function createSession(engine: EngineClient, replacing: string | null = null): Promise<SessionRecord> {
    const workspacePath =
      replacing === null
        ? (options.workspace?.workspacePath?.() ?? null)
        : (options.sessionStore.sessions().find((s) => s.id === replacing)?.workspacePath ?? null);
    const isNewTask = replacing === null;
    if (isNewTask) firstSends.keepNewTaskPrompt(drafts.prompt());
    let created: EngineResult<SessionRecord>;
    try {
      created = await restart.untilWedged(engine, engine.session.create({ directory: workspacePath }));
    } catch (error) {
      if (isNewTask) firstSends.dropNewTaskPrompt();
      throw error;
    }
    if (created.error || !created.data) {
      if (isNewTask) firstSends.dropNewTaskPrompt();
      console.error("Failed to create session:", created.error);
      throw new SendFailure(workspaceErrorText(created.error ? errorText(created.error) : ""));
    }
    const record = created.data;
    options.workspace?.lockWorkspace?.();
    drafts.beginCreatingSession();
    drafts.storeDraft(`session:${record.id}`, drafts.currentDraft());
    if (isNewTask) firstSends.dropNewTaskPrompt();
    drafts.dropDraft(slotFor(replacing));
    if (replacing !== null) {
      console.info("[send] the engine has no record of the task's conversation; starting it again");
      drafts.writeStoredText(replacing, "");
      firstSends.markFailedFirstSend(replacing, false);
      options.experts?.carryChoice?.(replacing, record.id);
      options.sessionStore.setSessions(options.sessionStore.sessions().filter((s) => s.id !== replacing));
      void options.titles
        ?.removeSession?.(replacing)
        ?.catch((e: unknown) => console.warn("[session-title] remove title failed:", e));
    }
    drafts.showSlot(`session:${record.id}`);
    options.sessionStore.upsertOptimisticSession(record);
    // Kept as unsent until the send goes through: a program that ends meanwhile finds the task
    // after its next start with the prompt in its composer.
    firstSends.markFailedFirstSend(record.id, true);
    options.setSelectedSessionId(record.id);
    if (replacing === null) options.workspace?.registerSessionWorkspace?.(record.id, record.workspacePath);
    return record;
  }

  /** Copies pasted files into the new session's folder; answers the copies left behind. */
  async function promotePastedFiles(record: SessionRecord) {
    const obsolete: StagedAttachment[] = [];
    const directory = record.directory;
    if (!directory) return { obsolete };
    const next: StagedAttachment[] = [];
    for (const attachment of drafts.attachments()) {
      if (
        attachment.source !== "upload" ||
        (attachment.directoryPath === directory && attachment.uploadOwnerId === record.id)
      ) {
        next.push(attachment);
        continue;
      }
      try {
        const path = await attachmentCommands.copyUploadedFile(directory, attachment.path, record.id);
        const moved = { ...attachment, path, directoryPath: directory, uploadOwnerId: record.id };
        if (path !== attachment.path) obsolete.push(attachment);
        next.push(moved);
      } catch (error) {
        console.warn("Failed to promote pasted attachment into session directory:", error);
        next.push(attachment);
      }
    }
    const byId = new Map(next.map((a) => [a.id, a]));
    drafts.setAttachmentList((list) => list.map((a) => byId.get(a.id) ?? a));
    return { obsolete };
  }

  /** A new task whose first send failed keeps the placeholder title, in the list and after a restart. */
  function keepPlaceholderTitle(sessionId: string) {
    void options.titles
      ?.ensureDefaultTitle?.(sessionId)
      ?.catch((e: unknown) => console.warn("[session-title] set default title failed:", e));
  }

  async function sendPrompt(sendOptions: { onForceUpdateBlocked?: () => void } = {}): Promise<void> {
    if (busy()) return;
    if (drafts.isEmpty()) return;
    if (stops.anyUnderWay()) {
      // A stop under way may end the engine and start another: the send waits for it and then
      // goes out, to the engine the stop leaves, unless the person moved to another task meanwhile.
      const pressedIn = options.selectedSessionId();
      setBusy(true);
      try {
        await stops.allSettled();
      } finally {
        setBusy(false);
      }
      if (options.selectedSessionId() !== pressedIn) return;
      if (drafts.isEmpty()) return;
    }
    if (!(await options.forceUpdate.ensureAllowedToSend())) {
      // The typed prompt and its attachments stay in the composer for after the update.
      sendOptions.onForceUpdateBlocked?.();
      return;
    }
    let engine = shared.client();
    if (!engine) return;
    engine = await restart.engineForSend(engine, setBusy);
    if (!engine) return;
    const sentAt = Date.now();
    setBusy(true);
    options.setError(null);
    const generation = drafts.nextValidation();
    let sessionId = options.selectedSessionId();
    const isNew = sessionId === null;
    // The session's conversation starts with this send: a new task, or one started again.
    let firstSend = false;
    let contextSet = false;
    // Pasted copies moved into a new session's folder: the composer holds the moved copies from
    // then on, so the ones left behind go whether or not the send succeeds.
    let obsolete: StagedAttachment[] = [];
    // What the send took out of the composer, put back when the send fails.
    let taken: PromptDraft | null = null;
    try {
      await drafts.dropMissingAttachments(() => drafts.isCurrentValidation(generation));
      if (drafts.isEmpty()) return;
      let record: SessionRecord | undefined;
      if (sessionId === null) {
        // A send the expert side refuses creates no task.
        options.experts?.assertCanSubmit?.("");
        record = await createSession(engine);
        sessionId = record.id;
      } else if (firstSends.failed(sessionId) && !(await engineRecordsSession(engine, sessionId))) {
        record = await createSession(engine, sessionId);
        sessionId = record.id;
      }
      firstSend = record !== undefined;
      if (firstSend) firstSends.setSending(sessionId, true);
      if (record) ({ obsolete } = await promotePastedFiles(record));
      const sid = sessionId;
      const ordinal =
        options.sessionStore.messages().filter((m) => m.info.role === "user" && m.info.sessionID === sid).length + 1;
      const staged = drafts.attachments();
      const built = buildMessage(drafts.promptNodes(), staged, ordinal);
      taken = drafts.takeContent();
      const experts = options.experts;
      if (!isNew && experts?.canAppend?.(sid)) {
        // The open recommendation takes the input: the expert side shows and sends it.
        await experts.submit(sid, built, false);
        drafts.keepTypedSince(sid);
        replies.setGenerating(sid, experts.isActive?.(sid) ?? false);
        return;
      }
      if (!isNew) experts?.assertCanSubmit?.(sid);
      const titleText = built.parts
        .flatMap((p) => (p.type === "text" ? [p.text.trim()] : []))
        .filter((t) => t !== "")
        .join("\n");
      if (firstSend && titleText) options.titles?.markPendingTitle?.(sid);
      options.sessionStore.setMessages([...options.sessionStore.messages(), optimisticMessage(sid, built, staged)]);
      tracker.setExecutionContext(sid, {
        task_type: firstSend ? "initial" : "follow_up",
        workspace_status: options.workspace?.workspacePath?.() ? "bound" : "default",
        has_attachment: staged.length > 0,
        attachment_count: staged.length,
      });
      contextSet = true;
      const endsBeforeSend = replies.turnEndsOf(sid);
      const asExpertTask = options.experts ? await options.experts.submit(sid, built, isNew) : null;
      const result: { error?: unknown } = asExpertTask
        ? {}
        : await restart.untilWedged(
            engine,
            engine.session.promptAsync({ sessionID: sid, parts: built.parts, layout: built.layout }),
          );
      if (result.error) {
        tracker.clearExecutionContext(sid);
        removeOptimisticMessages();
        restart.showSendFailure(sendFailureText(errorText(result.error)));
        options.titles?.clearPendingTitle?.(sid);
        if (firstSend) keepPlaceholderTitle(sid);
        if (firstSend) firstSends.markFailedFirstSend(sid, true);
        if (firstSend) void options.sessionStore.loadSessions().catch(() => {});
        // The composer gets its content back with the moved copies, ready to send again.
        drafts.putBack(taken, sid);
        await deleteUploadedCopies(obsolete);
        return;
      }
      if (titleText) {
        void options.titles
          ?.recordPromptText?.(sid, titleText)
          ?.catch((e: unknown) => console.warn("[session-title] record prompt failed:", e));
      } else if (firstSend && staged.length > 0) {
        void options.titles
          ?.ensureDefaultTitle?.(sid)
          ?.catch((e: unknown) => console.warn("[session-title] set default title failed:", e));
      }
      await deleteUploadedCopies(obsolete);
      firstSends.markFailedFirstSend(sid, false);
      drafts.keepTypedSince(sid);
      if (isNew) drafts.dropDraft(NEW_TASK_SLOT);
      if (replies.turnEndsOf(sid) === endsBeforeSend)
        replies.setGenerating(sid, asExpertTask ? (options.experts?.isActive?.(sid) ?? true) : true);
      options.sessionStore.setSessions(
        options.sessionStore.sessions().map((s) =>
          s.id === sid
            ? {
                ...s,
                time: { ...s.time, updated: Date.now() },
                lastUserMessageAt: Math.max(s.lastUserMessageAt ?? 0, sentAt),
              }
            : s,
        ),
      );
    } catch (error) {
      if (contextSet && sessionId) tracker.clearExecutionContext(sessionId);
      removeOptimisticMessages();
      const aborted = error instanceof Error && error.name === "AbortError";
      if (!aborted) restart.showSendFailure(thrownSendFailureText(error));
      if (sessionId) replies.setGenerating(sessionId, false);
      if (sessionId) options.titles?.clearPendingTitle?.(sessionId);
      if (firstSend && sessionId) keepPlaceholderTitle(sessionId);
      if (firstSend && sessionId) firstSends.markFailedFirstSend(sessionId, true);
      if (firstSend && sessionId) void options.sessionStore.loadSessions().catch(() => {});
      if (taken) drafts.putBack(taken, sessionId);
      await deleteUploadedCopies(obsolete);
    } finally {
      if (sessionId) firstSends.setSending(sessionId, false);
      drafts.sessionCreated();
      setBusy(false);
    }
  }

  return {
    /** A send is on its way (or waits for a stop or a restart). */
    busy,
    sendPrompt,
  };
}
