// What the user is composing, per session, and sending it: drafts per slot (kept in memory
// with their chips, the plain text also in the composer's records), the first send that creates the
// session, the parts and layout record, the optimistic user message, and stopping a turn.
import { type Accessor, batch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { errorText } from "../shell/bridge";
import {
  ENGINE_BUSY,
  ENGINE_CHECK_FAILED,
  ENGINE_DISCONNECTED,
  isDiskFull,
  isEngineConnectionFailure,
  sendFailureText,
  engineHealthText,
} from "../errors/error-text";
import {
  type EngineClient,
  type EngineResult,
  engineRecordsSession,
  type SessionRecord,
  sessionTitle,
  unwrapResult,
} from "../engine/engine-client";
import { type ExecutionTracker, executionTracker } from "../engine/execution-tracker";
import type { ConversationMessage, MessagePart } from "../engine/message-model";
import { redactedText } from "../engine/redacted-text";
import { type EngineRecovery, createEngineRecovery, EngineUnusableError } from "../engine/engine-recovery";
import type { SessionStore } from "../engine/session-store";
import { toast } from "../kit/toast";
import { type StagedAttachment, attachmentCommands, deleteUploadedCopies } from "./attachment-files";
import { type BuiltMessage, buildMessage } from "./message-build";
import { type PromptNode, normaliseNodes, plainText, removeReferences, textToNodes } from "./prompt-model";
import { keepUnsentTask, readUnsentTasks, unsentTaskOf, unsentTaskRecord } from "./unsent-tasks";

export const DRAFTS_STORAGE_KEY = "velquor.sessionDrafts";
/** How long a stop waits for the engine to confirm it, as the native stop of a task does. */
export const STOP_CONFIRM_LIMIT_MS = 15_000;
export const DRAFT_SAVE_DELAY_MS = 500;
export const NEW_TASK_SLOT = "new-task";

export const PROMPT_TEXTS = {
  attachmentsGone: "有附件被删除或移动",
  sendFailed: "发送消息失败",
  abortNotice: "Velquor的回复已被你终止",
  stopping: "正在停止…",
  workspaceMissing: "该项目文件夹已被删除或移动",
  workspaceDenied: "没有权限访问该项目文件夹，请授权或重新选择目录",
  workspaceUnavailable: "无法访问该项目文件夹，请重试或重新选择目录",
  createFailed: "创建任务失败，请重试",
} as const;

export interface PromptDraft {
  nodes: PromptNode[];
  attachments: StagedAttachment[];
}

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

function isClient(value: unknown): value is EngineClient {
  return typeof value === "object" && value !== null && "session" in value;
}

function copyDraft(draft: PromptDraft): PromptDraft {
  return { nodes: draft.nodes.map((n) => ({ ...n })), attachments: draft.attachments.map((a) => ({ ...a })) };
}

/** The session's persisted texts; an unreadable value counts as none. */
function readStoredDrafts(storage: PromptStoreOptions["storage"]): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(DRAFTS_STORAGE_KEY) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [key, value] of Object.entries(parsed)) if (typeof value === "string") out[key] = value;
    return out;
  } catch {
    return {};
  }
}

/** The text shown for a failed session creation, by the error code its text carries. */
export function workspaceErrorText(error: string): string {
  if (isEngineConnectionFailure(error)) return ENGINE_DISCONNECTED;
  if (isDiskFull(error)) return sendFailureText(error);
  if (error.includes("workspace_directory_missing")) return PROMPT_TEXTS.workspaceMissing;
  if (error.includes("workspace_directory_permission_denied")) return PROMPT_TEXTS.workspaceDenied;
  if (error.includes("workspace_directory_unavailable")) return PROMPT_TEXTS.workspaceUnavailable;
  return PROMPT_TEXTS.createFailed;
}

class SendFailure extends Error {}

/**
 * The red line's text for a send that threw: the page's own failures as they are, anything the
 * native side or the engine answered in the user's words (the raw text goes to the log).
 */
function thrownSendFailureText(error: unknown): string {
  if (error instanceof SendFailure) return error.message;
  if (error instanceof Error || typeof error === "string") return sendFailureText(errorText(error));
  console.warn("[send] failed:", redactedText(error));
  return PROMPT_TEXTS.sendFailed;
}

/** The set with or without `id`: the same set when nothing changes. */
function withMember(ids: ReadonlySet<string>, id: string, present: boolean): ReadonlySet<string> {
  if (ids.has(id) === present) return ids;
  const next = new Set(ids);
  if (present) next.add(id);
  else next.delete(id);
  return next;
}

export function createPromptStore(options: PromptStoreOptions) {
  const storage = options.storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
  const tracker = options.tracker ?? executionTracker;
  const [promptNodes, setNodes] = createSignal<PromptNode[]>([]);
  const [attachments, setAttachmentList] = createSignal<StagedAttachment[]>([]);
  const [busy, setBusy] = createSignal(false);
  // The sessions whose reply the page expects, and how many turns each has seen end: a turn
  // that ends while its send is still awaiting the engine must not leave the session waiting.
  const [generatingIds, setGeneratingIds] = createSignal<ReadonlySet<string>>(new Set());
  const turnEnds = new Map<string, number>();
  // New sessions whose first send failed (or has not gone through yet): they have no message
  // yet, and their composer (with the kept prompt) stays in view so that it can be sent again.
  // They are kept across restarts, since the engine may not have recorded them.
  const [failedFirstSends, setFailedFirstSends] = createSignal<ReadonlySet<string>>(
    new Set(readUnsentTasks(storage).map((task) => task.id)),
  );
  const markFailedFirstSend = (sessionId: string, failed: boolean) => {
    if (!failed && !failedFirstSends().has(sessionId)) return;
    setFailedFirstSends((ids) => withMember(ids, sessionId, failed));
    const record = options.sessionStore.sessions().find((s) => s.id === sessionId);
    keepUnsentTask(storage, sessionId, failed && record ? unsentTaskOf(record) : null);
  };
  // Ends of every turn at once (the engine went away) count for each session.
  let everyTurnEnds = 0;
  const turnEndsOf = (sessionId: string) => (turnEnds.get(sessionId) ?? 0) + everyTurnEnds;
  const setGenerating = (sessionId: string, generating: boolean) =>
    setGeneratingIds((ids) => withMember(ids, sessionId, generating));
  const isGenerating = () => {
    const id = options.selectedSessionId();
    return id !== null && generatingIds().has(id);
  };
  const prompt = () => plainText(promptNodes());
  const drafts = new Map<string, PromptDraft>();
  // The new tasks whose first send is on its way: the engine may list their prompt before the
  // send returns.
  const sendingFirstPrompts = new Set<string>();
  let currentSlot = NEW_TASK_SLOT;
  let creatingSession = false;
  let validationGeneration = 0;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;
  let switches = 0;

  const client = (): EngineClient | null => {
    const value = options.client();
    return isClient(value) ? value : null;
  };
  const recovery =
    options.recovery ??
    createEngineRecovery({
      client: options.client,
      selectedSessionId: options.selectedSessionId,
      setSelectedSessionId: options.setSelectedSessionId,
    });
  const markEngineUnusable = () => recovery.markUnusable();
  /**
   * The person's stop found the engine gone or wedged: it ends here with every turn it ran, and
   * another engine starts (with the task shown opened again), so the stop ends as asked. Nothing
   * failed that the person did not ask for: no failure words.
   */
  const replaceEngineAfterStop = async () => {
    recovery.markUnusable();
    await recovery
      .usableClient()
      .catch((error: unknown) => console.warn("[stop] starting the engine again failed", error));
  };
  /**
   * A send's call to the engine, given up when the engine is found wedged meanwhile (a stop it
   * never confirmed): the send then fails with the busy words and its content back, and the
   * next send starts the engine again.
   */
  const untilWedged = <T>(engine: EngineClient, call: Promise<T>): Promise<T> =>
    recovery.whileUsable(engine, call).catch((error: unknown) => {
      if (error instanceof EngineUnusableError) throw new SendFailure(ENGINE_BUSY);
      throw error;
    });
  /**
   * Shows why a send failed. The red line of a gone engine promises that the next send starts
   * it again, so the engine is marked for that wherever the line is shown.
   */
  const showSendFailure = (text: string) => {
    if (text === ENGINE_DISCONNECTED) markEngineUnusable();
    options.setError(text);
  };

  // The tasks whose first send never went through are in the list whether the engine lists them or not.
  createEffect(
    on(client, (engine) => {
      if (!engine) return;
      for (const task of readUnsentTasks(storage)) {
        if (!failedFirstSends().has(task.id)) continue;
        options.sessionStore.upsertOptimisticSession(unsentTaskRecord(task));
        // Named as a new task (not by its id) until a send in it gives it a title.
        options.titles?.markPendingTitle?.(task.id);
      }
    }),
  );
  // A listed task that holds no prompt at all is a new task whose first send never reached the
  // engine, also when the page's own note of it was lost (the program ended right after the
  // engine made the conversation): it is kept as such, named as a new task and with its composer,
  // rather than shown as a blank conversation named by its id that nothing can be typed into.
  createEffect(
    on(options.sessionStore.sessions, (sessions) => {
      for (const session of sessions) {
        if (
          session.lastUserMessageAt !== null &&
          failedFirstSends().has(session.id) &&
          !sendingFirstPrompts.has(session.id)
        ) {
          takenFirstPrompt(session.id);
          continue;
        }
        if (session.lastUserMessageAt !== null || session.title !== sessionTitle("", session.id)) continue;
        if (failedFirstSends().has(session.id)) continue;
        markFailedFirstSend(session.id, true);
        options.titles?.markPendingTitle?.(session.id);
      }
    }),
  );
  const slotFor = (sessionId: string | null) => (sessionId ? `session:${sessionId}` : NEW_TASK_SLOT);
  /**
   * A task kept as unsent whose first prompt the engine took after all (the program ended before
   * it could note the send's success): that prompt is in the conversation now, so it is neither
   * kept as unsent nor left in the composer as a draft to be sent a second time.
   */
  function takenFirstPrompt(sessionId: string) {
    markFailedFirstSend(sessionId, false);
    options.titles?.clearPendingTitle?.(sessionId);
    const slot = slotFor(sessionId);
    const taken = readStoredDrafts(storage)[sessionId] ?? "";
    drafts.delete(slot);
    writeStoredText(sessionId, "");
    // What the person typed since stays; only the taken prompt itself leaves the composer.
    if (slot === currentSlot && attachments().length === 0 && prompt() === taken)
      setContent({ nodes: [], attachments: [] });
  }
  const sessionOfSlot = (slot: string) => (slot.startsWith("session:") ? slot.slice("session:".length) : null);

  function writeStoredText(sessionId: string, text: string) {
    try {
      const stored = readStoredDrafts(storage);
      if (text.trim() === "") delete stored[sessionId];
      else stored[sessionId] = text;
      storage?.setItem(DRAFTS_STORAGE_KEY, JSON.stringify(stored));
    } catch {
      // The draft stays in memory; the composer's records tell a write the disk refused.
    }
  }

  function storeDraft(slot: string, draft: PromptDraft) {
    if (draft.nodes.length === 0 && draft.attachments.length === 0) drafts.delete(slot);
    else drafts.set(slot, copyDraft(draft));
    const sessionId = sessionOfSlot(slot);
    if (sessionId) writeStoredText(sessionId, plainText(draft.nodes));
  }

  const currentDraft = (): PromptDraft => ({ nodes: promptNodes(), attachments: attachments() });

  function setContent(draft: PromptDraft) {
    batch(() => {
      setNodes(normaliseNodes(draft.nodes));
      setAttachmentList(draft.attachments.map((a) => ({ ...a })));
    });
  }

  /**
   * Empties the composer as its content goes out, answering that content: what the user types
   * while the send is on its way stays in the composer.
   */
  function takeContent(): PromptDraft {
    const taken = copyDraft(currentDraft());
    setContent({ nodes: [], attachments: [] });
    return taken;
  }

  /**
   * A send that failed puts what it took back into its session's draft, in front of anything
   * typed there since: into the composer, or into the slot when another task is shown now.
   */
  function putBack(taken: PromptDraft, sessionId: string | null) {
    const slot = slotFor(sessionId);
    const shown = slot === currentSlot;
    const typed = shown ? currentDraft() : (drafts.get(slot) ?? { nodes: [], attachments: [] });
    const takenIds = new Set(taken.attachments.map((a) => a.id));
    const draft = {
      nodes: normaliseNodes([...taken.nodes, ...typed.nodes]),
      attachments: [...taken.attachments, ...typed.attachments.filter((a) => !takenIds.has(a.id))],
    };
    if (shown) setContent(draft);
    // Kept at once: the program may end before the delayed save.
    storeDraft(slot, draft);
  }

  /**
   * After a send, its session's slot holds only what was typed while it went out; a slot left
   * meanwhile already holds that.
   */
  function keepTypedSince(sessionId: string) {
    const slot = slotFor(sessionId);
    if (slot === currentSlot) storeDraft(slot, currentDraft());
  }

  /** Drops attachments whose files are gone; true when some were dropped. */
  async function dropMissingAttachments(guard: () => boolean): Promise<boolean> {
    const staged = attachments();
    if (staged.length === 0) return false;
    let statuses;
    try {
      statuses = await attachmentCommands.checkAttachmentPaths(staged.map((a) => a.path));
    } catch (error) {
      console.warn("Failed to validate attachment paths:", error);
      return false;
    }
    if (!guard()) return false;
    const missing = new Set(statuses.filter((s) => s.status === "missing").map((s) => s.path));
    const gone = new Set(
      attachments()
        .filter((a) => missing.has(a.path))
        .map((a) => a.id),
    );
    if (gone.size === 0) return false;
    batch(() => {
      setAttachmentList((list) => list.filter((a) => !gone.has(a.id)));
      setNodes((nodes) => removeReferences(nodes, gone));
    });
    storeDraft(currentSlot, currentDraft());
    toast.warning(PROMPT_TEXTS.attachmentsGone);
    return true;
  }

  // Drafts follow the selection.
  createEffect(
    on(options.selectedSessionId, (sessionId) => {
      validationGeneration += 1;
      const slot = slotFor(sessionId);
      if (creatingSession) {
        currentSlot = slot;
        return;
      }
      if (switches++ > 0 && slot !== currentSlot) storeDraft(currentSlot, currentDraft());
      if (slot === currentSlot && switches > 1) return;
      currentSlot = slot;
      const draft = drafts.get(slot);
      const storedText = sessionId ? readStoredDrafts(storage)[sessionId] : undefined;
      setContent(draft ? copyDraft(draft) : { nodes: textToNodes(storedText ?? ""), attachments: [] });
      const generation = validationGeneration;
      void dropMissingAttachments(
        () => generation === validationGeneration && options.selectedSessionId() === sessionId,
      );
    }),
  );

  // The selected session's text is persisted shortly after each change.
  createEffect(
    on(prompt, (text) => {
      const sessionId = options.selectedSessionId();
      if (!sessionId || creatingSession) return;
      clearTimeout(saveTimer);
      saveTimer = setTimeout(() => writeStoredText(sessionId, text), DRAFT_SAVE_DELAY_MS);
    }),
  );
  onCleanup(() => clearTimeout(saveTimer));

  function removeOptimisticMessages() {
    options.sessionStore.setMessages(
      options.sessionStore.messages().filter((m) => !m.info.id.startsWith("__optimistic_")),
    );
  }

  function appendOptimisticMessage(
    sessionId: string,
    built: ReturnType<typeof buildMessage>,
    staged: StagedAttachment[],
  ) {
    const now = Date.now();
    const id = `__optimistic_${sessionId}_${now}`;
    const previews = new Map(staged.map((a) => [a.path, a.previewUrl]));
    const parts: MessagePart[] = built.layout.nodes.map((node, index) => {
      const base = { id: `part_${id}_${index}`, sessionID: sessionId, messageID: id };
      if (node.type === "text") return { ...base, type: "text", text: node.text };
      const common = {
        path: node.path,
        name: node.name,
        occurrenceId: node.occurrenceId,
        presentation: node.presentation,
      };
      if (node.attachmentType === "image")
        return { ...base, type: "image", ...common, previewUrl: previews.get(node.path) ?? undefined };
      return { ...base, type: "file", ...common };
    });
    const message: ConversationMessage = {
      info: { id, sessionID: sessionId, role: "user", time: { created: now } },
      parts,
    };
    options.sessionStore.setMessages([...options.sessionStore.messages(), message]);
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
    const created: EngineResult<SessionRecord> = await untilWedged(
      engine,
      engine.session.create({ directory: workspacePath }),
    );
    if (created.error || !created.data) {
      console.error("Failed to create session:", created.error);
      throw new SendFailure(workspaceErrorText(created.error ? errorText(created.error) : ""));
    }
    const record = created.data;
    options.workspace?.lockWorkspace?.();
    creatingSession = true;
    storeDraft(`session:${record.id}`, currentDraft());
    drafts.delete(slotFor(replacing));
    if (replacing !== null) {
      console.info("[send] the engine has no record of the task's conversation; starting it again");
      writeStoredText(replacing, "");
      markFailedFirstSend(replacing, false);
      options.experts?.carryChoice?.(replacing, record.id);
      options.sessionStore.setSessions(options.sessionStore.sessions().filter((s) => s.id !== replacing));
      void options.titles
        ?.removeSession?.(replacing)
        ?.catch((e: unknown) => console.warn("[session-title] remove title failed:", e));
    }
    currentSlot = `session:${record.id}`;
    options.sessionStore.upsertOptimisticSession(record);
    // Kept as unsent until the send goes through: a program that ends meanwhile finds the task
    // after its next start with the prompt in its composer.
    markFailedFirstSend(record.id, true);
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
    for (const attachment of attachments()) {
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
    setAttachmentList((list) => list.map((a) => byId.get(a.id) ?? a));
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
    if (prompt().trim() === "" && attachments().length === 0) return;
    if (stopsUnderWay.size > 0) {
      // A stop under way may end the engine and start another: the send waits for it and then
      // goes out, to the engine the stop leaves, unless the person moved to another task meanwhile.
      const pressedIn = options.selectedSessionId();
      setBusy(true);
      try {
        while (stopsUnderWay.size > 0) await Promise.allSettled(Array.from(stopsUnderWay));
      } finally {
        setBusy(false);
      }
      if (options.selectedSessionId() !== pressedIn) return;
      if (prompt().trim() === "" && attachments().length === 0) return;
    }
    if (!(await options.forceUpdate.ensureAllowedToSend())) {
      // The typed prompt and its attachments stay in the composer for after the update.
      sendOptions.onForceUpdateBlocked?.();
      return;
    }
    let engine = client();
    if (!engine) return;
    if (recovery.isUnusable()) {
      // The restart begins a new task's page afresh: the folder chosen for the new task being
      // written stays chosen (its text, attachments and expert stay in the composer).
      const chosenFolder = options.selectedSessionId() === null ? (options.workspace?.workspacePath?.() ?? null) : null;
      setBusy(true);
      try {
        engine = await recovery.usableClient();
      } finally {
        setBusy(false);
      }
      if (!engine) return;
      if (chosenFolder && options.selectedSessionId() === null && !options.workspace?.workspacePath?.()) {
        options.workspace?.chooseWorkspace?.(chosenFolder);
      }
    }
    const sentAt = Date.now();
    setBusy(true);
    options.setError(null);
    validationGeneration += 1;
    const generation = validationGeneration;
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
      await dropMissingAttachments(() => generation === validationGeneration);
      if (prompt().trim() === "" && attachments().length === 0) return;
      let record: SessionRecord | undefined;
      if (sessionId === null) {
        // A send the expert side refuses creates no task.
        options.experts?.assertCanSubmit?.("");
        record = await createSession(engine);
        sessionId = record.id;
      } else if (failedFirstSends().has(sessionId) && !(await engineRecordsSession(engine, sessionId))) {
        record = await createSession(engine, sessionId);
        sessionId = record.id;
      }
      firstSend = record !== undefined;
      if (firstSend) sendingFirstPrompts.add(sessionId);
      if (record) ({ obsolete } = await promotePastedFiles(record));
      const sid = sessionId;
      const ordinal =
        options.sessionStore.messages().filter((m) => m.info.role === "user" && m.info.sessionID === sid).length + 1;
      const staged = attachments();
      const built = buildMessage(promptNodes(), staged, ordinal);
      taken = takeContent();
      const experts = options.experts;
      if (!isNew && experts?.canAppend?.(sid)) {
        // The open recommendation takes the input: the expert side shows and sends it.
        await experts.submit(sid, built, false);
        keepTypedSince(sid);
        setGenerating(sid, experts.isActive?.(sid) ?? false);
        return;
      }
      if (!isNew) experts?.assertCanSubmit?.(sid);
      const titleText = built.parts
        .flatMap((p) => (p.type === "text" ? [p.text.trim()] : []))
        .filter((t) => t !== "")
        .join("\n");
      if (firstSend && titleText) options.titles?.markPendingTitle?.(sid);
      appendOptimisticMessage(sid, built, staged);
      tracker.setExecutionContext(sid, {
        task_type: firstSend ? "initial" : "follow_up",
        workspace_status: options.workspace?.workspacePath?.() ? "bound" : "default",
        has_attachment: staged.length > 0,
        attachment_count: staged.length,
      });
      contextSet = true;
      const endsBeforeSend = turnEndsOf(sid);
      const asExpertTask = options.experts ? await options.experts.submit(sid, built, isNew) : null;
      const result: { error?: unknown } = asExpertTask
        ? {}
        : await untilWedged(
            engine,
            engine.session.promptAsync({ sessionID: sid, parts: built.parts, layout: built.layout }),
          );
      if (result.error) {
        tracker.clearExecutionContext(sid);
        removeOptimisticMessages();
        showSendFailure(sendFailureText(errorText(result.error)));
        options.titles?.clearPendingTitle?.(sid);
        if (firstSend) keepPlaceholderTitle(sid);
        if (firstSend) markFailedFirstSend(sid, true);
        if (firstSend) void options.sessionStore.loadSessions().catch(() => {});
        // The composer gets its content back with the moved copies, ready to send again.
        putBack(taken, sid);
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
      markFailedFirstSend(sid, false);
      keepTypedSince(sid);
      if (isNew) drafts.delete(NEW_TASK_SLOT);
      if (turnEndsOf(sid) === endsBeforeSend)
        setGenerating(sid, asExpertTask ? (options.experts?.isActive?.(sid) ?? true) : true);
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
      if (!aborted) showSendFailure(thrownSendFailureText(error));
      if (sessionId) setGenerating(sessionId, false);
      if (sessionId) options.titles?.clearPendingTitle?.(sessionId);
      if (firstSend && sessionId) keepPlaceholderTitle(sessionId);
      if (firstSend && sessionId) markFailedFirstSend(sessionId, true);
      if (firstSend && sessionId) void options.sessionStore.loadSessions().catch(() => {});
      if (taken) putBack(taken, sessionId);
      await deleteUploadedCopies(obsolete);
    } finally {
      if (sessionId) sendingFirstPrompts.delete(sessionId);
      creatingSession = false;
      setBusy(false);
    }
  }

  /** Puts the abort notice under the turn; answers how to take it back. */
  function placeAbortNotice(sessionId: string): () => void {
    const messages = options.sessionStore.messages();
    let lastUserIndex = -1;
    let lastAssistantIndex = -1;
    messages.forEach((m, i) => {
      if (m.info.sessionID !== sessionId) return;
      if (m.info.role === "user") lastUserIndex = i;
      else lastAssistantIndex = i;
    });
    const now = Date.now();
    const target = lastAssistantIndex > lastUserIndex ? messages[lastAssistantIndex] : undefined;
    if (target?.parts.some((p) => p.type === "abort-summary")) return () => {};
    const messageId = target?.info.id ?? `msg_abort_${now}`;
    const part: MessagePart = {
      id: `part_abort_${messageId.replace(/^msg_/, "")}`,
      sessionID: sessionId,
      messageID: messageId,
      type: "abort-summary",
      text: PROMPT_TEXTS.abortNotice,
    };
    if (target) {
      options.sessionStore.setMessages(messages.map((m) => (m === target ? { ...m, parts: [...m.parts, part] } : m)));
    } else {
      options.sessionStore.setMessages([
        ...messages,
        { info: { id: messageId, sessionID: sessionId, role: "assistant", time: { created: now } }, parts: [part] },
      ]);
    }
    return () =>
      options.sessionStore.setMessages(
        options.sessionStore
          .messages()
          .map((m) => (m.info.id === messageId ? { ...m, parts: m.parts.filter((p) => p.id !== part.id) } : m))
          .filter((m) => m.parts.length > 0),
      );
  }

  /** Resolves at the next turn end the page hears of: its session, or undefined when every turn ended. */
  const turnEndWaiters = new Set<(sessionId: string | undefined) => void>();
  const nextTurnEnd = () => new Promise<string | undefined>((resolve) => turnEndWaiters.add(resolve));

  // The sessions whose stop is under way: from the press until the engine confirmed it or its
  // wait ran out, so that a stop the engine is slow to confirm does not look ignored.
  const [stoppingIds, setStoppingIds] = createSignal<ReadonlySet<string>>(new Set());
  const setStopping = (sessionId: string, stopping: boolean) =>
    setStoppingIds((ids) => withMember(ids, sessionId, stopping));
  // The stops under way, which a send waits for.
  const stopsUnderWay = new Set<Promise<void>>();

  async function abortSession(): Promise<void> {
    const engine = client();
    const sessionId = options.selectedSessionId();
    if (!engine || !sessionId || stoppingIds().has(sessionId)) return;
    setStopping(sessionId, true);
    const stop = stopTurn(engine, sessionId).finally(() => {
      stopsUnderWay.delete(stop);
      setStopping(sessionId, false);
    });
    stopsUnderWay.add(stop);
    await stop;
  }

  async function stopTurn(engine: EngineClient, sessionId: string): Promise<void> {
    let expertStopped = false;
    // The engine was found gone or wedged while the expert side stopped its task.
    let engineLost = false;
    const expertLimit = stopLimit();
    try {
      const outcome = await Promise.race([options.experts?.cancel?.(sessionId) ?? false, expertLimit.reached]);
      if (outcome === "unconfirmed") {
        engineLost = true;
        options.experts?.abandon?.(sessionId, new Error(await engineTroubleText(engine)));
      } else expertStopped = outcome;
    } catch (error) {
      // A gone or unanswering engine ends the turn here; any other failure is shown and the turn goes on.
      const trouble = await unhealthyEngineText(engine);
      if (trouble === null) {
        options.setError(errorText(error) || PROMPT_TEXTS.sendFailed);
        return;
      }
      engineLost = true;
      options.experts?.abandon?.(sessionId, new Error(trouble));
    } finally {
      expertLimit.clear();
    }
    if (expertStopped || engineLost) {
      // The expert side stopped its task and waited for the engine: nothing more to interrupt.
      setGenerating(sessionId, false);
      options.sessionStore.setSessionStatus(sessionId, "idle");
      options.sessionStore.dismissPendingPermissionsForSession(sessionId, { notifyHost: false });
      placeAbortNotice(sessionId);
      if (engineLost) await replaceEngineAfterStop();
      return;
    }
    // Only a turn the engine reported running has an end for the engine to confirm.
    const engineTurn = options.sessionStore.sessionStatusById()[sessionId] === "running";
    setGenerating(sessionId, false);
    options.sessionStore.setSessionStatus(sessionId, "idle");
    options.sessionStore.dismissPendingPermissionsForSession(sessionId, { notifyHost: true });
    placeAbortNotice(sessionId);
    const endsBeforeStop = turnEndsOf(sessionId);
    let everyTurnEnded = false;
    const ended = () => everyTurnEnded || turnEndsOf(sessionId) !== endsBeforeStop;
    const limit = stopLimit();
    const turnEnd = (async () => {
      while (!ended()) if ((await nextTurnEnd()) === undefined) everyTurnEnded = true;
      return "ended" as const;
    })();
    let failure: unknown = null;
    let unconfirmed = false;
    try {
      const result = await Promise.race([engine.session.abort({ sessionID: sessionId }), limit.reached]);
      if (result === "unconfirmed") unconfirmed = true;
      else failure = result.error ?? null;
      // The engine confirms the stop with the turn's end.
      if (failure === null && !unconfirmed && engineTurn)
        unconfirmed = (await Promise.race([turnEnd, limit.reached])) !== "ended";
    } catch (error) {
      failure = error;
    } finally {
      limit.clear();
    }
    if (failure === null && !unconfirmed) return;
    console.error("[abortSession] failed:", unconfirmed ? "not confirmed in time" : failure);
    // A turn that ended meanwhile has nothing left to stop.
    if (ended()) return;
    if (unconfirmed || isEngineConnectionFailure(errorText(failure))) {
      // The engine does not answer or is gone: the turn ends here, and so does the engine.
      turnEnds.set(sessionId, (turnEnds.get(sessionId) ?? 0) + 1);
      await replaceEngineAfterStop();
      return;
    }
    // The engine refused the stop: that is only logged (above). The turn stays ended on the
    // page; should the engine go on with it, its own events show it running again.
  }

  /** The wait a stop gives the engine to confirm it. */
  function stopLimit() {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const reached = new Promise<"unconfirmed">((resolve) => {
      timer = setTimeout(() => resolve("unconfirmed"), STOP_CONFIRM_LIMIT_MS);
    });
    return { reached, clear: () => clearTimeout(timer) };
  }

  /** What the engine's health says about a stop it did not confirm. */
  async function engineTroubleText(engine: EngineClient): Promise<string> {
    return (await unhealthyEngineText(engine)) ?? ENGINE_BUSY;
  }

  /** The text for an engine whose health is not good; null when it answers as it should. */
  async function unhealthyEngineText(engine: EngineClient): Promise<string | null> {
    try {
      return engineHealthText(unwrapResult(await engine.global.health()));
    } catch {
      return ENGINE_CHECK_FAILED;
    }
  }

  /** A turn of the session ended; without a session every expected reply is given up. */
  function onSessionIdle(sessionId?: string) {
    if (sessionId === undefined) {
      // Every turn ends at once only when the engine went away.
      markEngineUnusable();
      everyTurnEnds += 1;
      setGeneratingIds(new Set<string>());
    } else {
      turnEnds.set(sessionId, (turnEnds.get(sessionId) ?? 0) + 1);
      setGenerating(sessionId, false);
    }
    const waiters = Array.from(turnEndWaiters);
    turnEndWaiters.clear();
    for (const resolve of waiters) resolve(sessionId);
    void Promise.resolve(options.refreshUser?.()).catch(() => {});
  }

  return {
    prompt,
    setPrompt: (text: string) => setNodes(textToNodes(text)),
    promptNodes,
    setPromptNodes: (nodes: PromptNode[]) => setNodes(normaliseNodes(nodes)),
    attachments,
    setAttachments: (next: StagedAttachment[] | ((list: StagedAttachment[]) => StagedAttachment[])) =>
      setAttachmentList(next),
    busy,
    /** The selected session's reply is expected (set by its send, cleared by its turn end). */
    isGenerating,
    selectedSessionId: options.selectedSessionId,
    /** The selected session's turn state. */
    selectedSessionRunning: () => {
      const id = options.selectedSessionId();
      return id !== null && options.sessionStore.sessionStatusById()[id] === "running";
    },
    /** A stop of the session's turn (the selected one's by default) is under way. */
    stopping: (sessionId: string | null = options.selectedSessionId()) =>
      sessionId !== null && stoppingIds().has(sessionId),
    /** The session's first send failed and nothing was sent since: its composer stays in view. */
    keepsComposer: (sessionId: string) => failedFirstSends().has(sessionId),
    /** A forced update blocks sending and editing. */
    forceUpdateBlocked: () => options.forceUpdate.hasBlock?.() ?? false,
    sendPrompt,
    abortSession,
    onSessionIdle,
    /** A deleted task is no longer kept as one whose first send failed. */
    forgetSession: (sessionId: string) => markFailedFirstSend(sessionId, false),
  };
}

export type PromptStore = ReturnType<typeof createPromptStore>;
