// The composer's content and the drafts of each slot (the new task, or a session): kept in memory
// with their chips, the plain text also in the page's storage. Owned by the prompt store; a
// slot's draft ends when its content went out or its task was started again.
import { type Accessor, batch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { toast } from "../kit/toast";
import { type StagedAttachment, attachmentCommands } from "./attachment-files";
import { type PromptNode, normaliseNodes, plainText, removeReferences, textToNodes } from "./prompt-model";
import { PROMPT_TEXTS } from "./prompt-texts";

export const DRAFTS_STORAGE_KEY = "velquor.sessionDrafts";
export const DRAFT_SAVE_DELAY_MS = 500;
export const NEW_TASK_SLOT = "new-task";

export interface PromptDraft {
  nodes: PromptNode[];
  attachments: StagedAttachment[];
}

export type DraftStorage =
  | (Pick<Storage, "getItem" | "setItem"> & {
      /** The disk refuses what is set: nothing more can be kept until a retry goes through. */
      refusing?: () => boolean;
    })
  | undefined;

export function copyDraft(draft: PromptDraft): PromptDraft {
  return { nodes: draft.nodes.map((n) => ({ ...n })), attachments: draft.attachments.map((a) => ({ ...a })) };
}

/** The session's persisted texts; an unreadable value counts as none. */
export function readStoredDrafts(storage: DraftStorage): Record<string, string> {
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

export const slotFor = (sessionId: string | null) => (sessionId ? `session:${sessionId}` : NEW_TASK_SLOT);
const sessionOfSlot = (slot: string) => (slot.startsWith("session:") ? slot.slice("session:".length) : null);

export function createPromptDrafts(options: { storage: DraftStorage; selectedSessionId: Accessor<string | null> }) {
  const { storage } = options;
  const [promptNodes, setNodes] = createSignal<PromptNode[]>([]);
  const [attachments, setAttachmentList] = createSignal<StagedAttachment[]>([]);
  const prompt = () => plainText(promptNodes());
  const drafts = new Map<string, PromptDraft>();
  let currentSlot = NEW_TASK_SLOT;
  // A send is creating its task's session: the selection moves to it with the composer as it is.
  let creatingSession = false;
  let validationGeneration = 0;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;
  let switches = 0;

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

  return {
    prompt,
    promptNodes,
    setNodes,
    attachments,
    setAttachmentList,
    /** Whether the composer holds nothing to send. */
    isEmpty: () => prompt().trim() === "" && attachments().length === 0,
    currentDraft,
    setContent,
    takeContent,
    putBack,
    keepTypedSince,
    storeDraft,
    writeStoredText,
    dropDraft: (slot: string) => drafts.delete(slot),
    isShown: (slot: string) => slot === currentSlot,
    /** The text of the session's draft as stored. */
    storedText: (sessionId: string) => readStoredDrafts(storage)[sessionId] ?? "",
    dropMissingAttachments,
    /** Starts a new check of the attachments; a check of an earlier one finds it no longer current. */
    nextValidation: () => ++validationGeneration,
    isCurrentValidation: (generation: number) => generation === validationGeneration,
    /** A send creates its task's session (until `sessionCreated`): the composer goes with the selection to it as it is. */
    beginCreatingSession: () => {
      creatingSession = true;
    },
    sessionCreated: () => {
      creatingSession = false;
    },
    /** The slot shown in the composer from now on. */
    showSlot: (slot: string) => {
      currentSlot = slot;
    },
  };
}
