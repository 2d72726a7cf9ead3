// The page's mirror of the native title store: loads the titles when an engine is
// connected, records the user's prompts (the native side decides when a title is due),
// starts title generation, applies renames, follows the four title events and keeps the
// "新任务" mark of tasks that wait for their first title. Generation numbers order
// everything: an older event never overwrites a newer title or status.
import { type Accessor, createEffect, createSignal, onCleanup } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import type { SessionRecord } from "../engine/engine-client";
import { errorText, invoke, isDesktopShell, listen, type Unlisten } from "../shell/bridge";
import type { SessionTitleEntry } from "../shell/command-types";

export const TITLE_STATUS_EXPIRY_MS = 180_000;
export const DEFAULT_TASK_TITLE = "新任务";
export const MAX_TITLE_CHARS = 30;

export type TitleGenerationStatus = "queued" | "running";

interface TitleEventPayload {
  sessionId?: unknown;
  title?: unknown;
  promptTextCount?: unknown;
  generationSeq?: unknown;
}

/** Lines trimmed, blank lines dropped, joined by one blank; at most 30 characters. */
export function normalizeManualTitle(value: string): string {
  const joined = value
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .join(" ")
    .trim();
  return Array.from(joined).slice(0, MAX_TITLE_CHARS).join("");
}

const numberOr = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export interface SessionTitleStoreOptions {
  sessions: Accessor<readonly SessionRecord[]>;
  setSessions: (sessions: SessionRecord[]) => void;
  selectedSessionId?: Accessor<string | null>;
  now?: () => number;
}

export function createSessionTitleStore(options: SessionTitleStoreOptions) {
  const now = options.now ?? Date.now;
  const [titles, setTitles] = createStore<Record<string, SessionTitleEntry>>({});
  const [statuses, setStatuses] = createStore<Record<string, TitleGenerationStatus | undefined>>({});
  const [pending, setPending] = createSignal<ReadonlySet<string>>(new Set());
  const latest = new Map<string, number>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let loading: Promise<void> | null = null;

  const markPending = (id: string, on: boolean) => {
    if (pending().has(id) === on) return;
    setPending((set) => {
      const next = new Set(set);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  };

  const clearTimer = (id: string) => {
    clearTimeout(timers.get(id));
    timers.delete(id);
  };

  const setStatus = (id: string, status: TitleGenerationStatus, seq: number) => {
    if (seq < (latest.get(id) ?? 0)) return;
    latest.set(id, seq);
    clearTimer(id);
    setStatuses(id, status);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        if ((latest.get(id) ?? 0) !== seq) return;
        setStatuses(id, undefined);
        markPending(id, false);
      }, TITLE_STATUS_EXPIRY_MS),
    );
  };

  const clearStatus = (id: string, seq: number) => {
    if (seq < (latest.get(id) ?? 0)) return;
    clearTimer(id);
    setStatuses(id, undefined);
  };

  const storeEntry = (id: string, entry: SessionTitleEntry) => setTitles(id, reconcile(entry));

  // Every known title goes into the session list; the list is replaced only when one changed.
  createEffect(() => {
    const list = options.sessions();
    let changed = false;
    const next = list.map((record) => {
      const title = titles[record.id]?.title?.trim();
      if (!title || title === record.title) return record;
      changed = true;
      return { ...record, title };
    });
    if (changed) options.setSessions(next);
  });

  async function hydrate(): Promise<void> {
    if (loading) return loading;
    loading = (async () => {
      try {
        const listed = await invoke("session_title_list");
        const sessions = listed?.sessions ?? {};
        setTitles(reconcile({ ...sessions }));
        latest.clear();
        for (const [id, entry] of Object.entries(sessions)) latest.set(id, numberOr(entry.generationSeq, 0));
      } catch (error) {
        console.warn("[session-title] hydrate failed:", errorText(error));
      } finally {
        loading = null;
      }
    })();
    return loading;
  }

  function reset() {
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
    latest.clear();
    setStatuses(reconcile({}));
    setTitles(reconcile({}));
    setPending(new Set<string>());
  }

  async function recordPromptText(sessionId: string, text: string): Promise<void> {
    const prompt = text.trim();
    if (!sessionId || !prompt) return;
    try {
      const result = await invoke("session_title_record_prompt", { sessionId, text: prompt });
      latest.set(sessionId, Math.max(latest.get(sessionId) ?? 0, result.generationSeq));
      if (!result.shouldGenerate) {
        markPending(sessionId, false);
        return;
      }
      setStatus(sessionId, "queued", result.generationSeq);
      invoke("morvanta_generate_session_title", {
        sessionId,
        promptTexts: result.promptTextsForTitle,
        promptTextCount: result.promptTextCount,
        generationSeq: result.generationSeq,
      }).catch((error: unknown) => {
        clearStatus(sessionId, result.generationSeq);
        markPending(sessionId, false);
        console.warn("[session-title] generation invoke failed:", errorText(error));
      });
    } catch (error) {
      markPending(sessionId, false);
      console.warn("[session-title] record prompt failed:", errorText(error));
    }
  }

  async function ensureDefaultTitle(sessionId: string): Promise<void> {
    if (titles[sessionId]?.title?.trim()) return;
    await invoke("session_title_set_auto", { sessionId, title: DEFAULT_TASK_TITLE, promptTextCount: 0 });
    if (titles[sessionId]?.title?.trim()) return;
    storeEntry(sessionId, {
      title: DEFAULT_TASK_TITLE,
      source: "auto",
      promptTextCount: 0,
      lastTitlePromptCount: 0,
      recentPromptTexts: [],
      generationSeq: 0,
      updatedAt: now(),
    });
  }

  async function renameSession(sessionId: string, title: string): Promise<void> {
    const normalized = normalizeManualTitle(title);
    if (!normalized) throw new Error("标题不能为空");
    await invoke("session_title_set_manual", { sessionId, title: normalized });
    const old = titles[sessionId];
    storeEntry(sessionId, {
      title: normalized,
      source: "manual",
      promptTextCount: old?.promptTextCount ?? 0,
      lastTitlePromptCount: old?.lastTitlePromptCount ?? 0,
      recentPromptTexts: old ? [...old.recentPromptTexts] : [],
      generationSeq: old?.generationSeq ?? 0,
      updatedAt: now(),
    });
    markPending(sessionId, false);
  }

  async function removeSession(sessionId: string): Promise<void> {
    clearTimer(sessionId);
    setStatuses(sessionId, undefined);
    markPending(sessionId, false);
    latest.delete(sessionId);
    setTitles(sessionId, undefined as unknown as SessionTitleEntry);
    try {
      await invoke("session_title_delete", { sessionId });
    } catch (error) {
      console.warn("[session-title] delete metadata failed:", errorText(error));
    }
  }

  const handlers: Record<string, (payload: TitleEventPayload) => void> = {
    "session-title-updated": (payload) => {
      const id = payload.sessionId;
      const title = typeof payload.title === "string" ? payload.title.trim() : "";
      const seq = numberOr(payload.generationSeq, 0);
      if (typeof id !== "string" || !id || !title || seq < (latest.get(id) ?? 0)) return;
      clearStatus(id, seq);
      latest.set(id, seq);
      const count = numberOr(payload.promptTextCount, 0);
      storeEntry(id, {
        title,
        source: "auto",
        promptTextCount: count,
        lastTitlePromptCount: count,
        recentPromptTexts: titles[id] ? [...titles[id].recentPromptTexts] : [],
        generationSeq: seq,
        updatedAt: now(),
      });
      markPending(id, false);
    },
    "session-title-generation-queued": (payload) => {
      if (typeof payload.sessionId === "string")
        setStatus(payload.sessionId, "queued", numberOr(payload.generationSeq, 0));
    },
    "session-title-generation-started": (payload) => {
      if (typeof payload.sessionId === "string")
        setStatus(payload.sessionId, "running", numberOr(payload.generationSeq, 0));
    },
    "session-title-generation-failed": (payload) => {
      const id = payload.sessionId;
      const seq = numberOr(payload.generationSeq, 0);
      if (typeof id !== "string" || !id || seq < (latest.get(id) ?? 0)) return;
      console.warn("[session-title] generation failed:", JSON.stringify(payload));
      clearStatus(id, seq);
      markPending(id, false);
    },
  };
  const unlisteners: Unlisten[] = [];
  let disposed = false;
  if (isDesktopShell()) {
    for (const [event, handle] of Object.entries(handlers)) {
      listen<TitleEventPayload>(event, (e) => handle(e.payload ?? {})).then(
        (stop) => (disposed ? stop() : unlisteners.push(stop)),
        (error: unknown) => console.warn("[session-title] listen failed:", errorText(error)),
      );
    }
  }
  onCleanup(() => {
    disposed = true;
    reset();
    for (const stop of unlisteners.splice(0)) stop();
  });

  return {
    hydrate,
    reset,
    recordPromptText,
    ensureDefaultTitle,
    markPendingTitle: (id: string) => markPending(id, true),
    clearPendingTitle: (id: string) => markPending(id, false),
    renameSession,
    removeSession,
    titleBySessionId: () => titles,
    titleFor: (id: string) => titles[id]?.title ?? null,
    isPendingTitle: (id: string) => pending().has(id),
    titleGenerationStatus: (id: string) => statuses[id] ?? null,
    isGeneratingTitle: (id: string) => statuses[id] !== undefined,
  };
}
export type SessionTitleStore = ReturnType<typeof createSessionTitleStore>;
