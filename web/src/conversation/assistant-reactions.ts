// The page's mirror of the native reaction store: a click changes the mark at once, the
// write goes to the native store after the message's previous write, and a failed write of
// the latest change puts the last confirmed mark back and tells the user.
import { createStore, produce, reconcile } from "solid-js/store";
import type { AssistantReactionKind, AssistantReactionStore as NativeStore } from "../shell/command-types";
import { invoke } from "../shell/bridge";
import { toast } from "../kit/toast";

export type ReactionKind = AssistantReactionKind;

interface Mark {
  reaction: ReactionKind;
  updatedAt: number;
}

type Marks = Record<string, Record<string, Mark>>;

export const SAVE_FAILED_TEXT = "保存反馈失败";

const keyOf = (sessionId: string, messageId: string) => `${sessionId}\u0000${messageId}`;

export interface AssistantReactionStore {
  hydrate: () => Promise<void>;
  reset: () => void;
  reactionFor: (sessionId: string, messageId: string) => ReactionKind | null;
  toggleReaction: (sessionId: string, messageId: string, kind: ReactionKind) => Promise<void>;
  removeSession: (sessionId: string) => Promise<void>;
}

export function createAssistantReactionStore(): AssistantReactionStore {
  const [reactions, setReactions] = createStore<Marks>({});
  // The mark the native store is known to hold per message key (null: none).
  let confirmed = new Map<string, ReactionKind | null>();
  let versions = new Map<string, number>();
  let pendingWrites = new Map<string, Promise<void>>();
  const removing = new Set<string>();
  let generation = 0;
  let listing: Promise<void> | null = null;

  const setMark = (sessionId: string, messageId: string, reaction: ReactionKind | null) => {
    setReactions(
      produce((all) => {
        if (reaction) {
          (all[sessionId] ??= {})[messageId] = { reaction, updatedAt: Date.now() };
          return;
        }
        const session = all[sessionId];
        if (!session) return;
        delete session[messageId];
        if (Object.keys(session).length === 0) delete all[sessionId];
      }),
    );
  };

  const reactionFor = (sessionId: string, messageId: string): ReactionKind | null => {
    if (!sessionId || !messageId) return null;
    return reactions[sessionId]?.[messageId]?.reaction ?? null;
  };

  const hydrate = (): Promise<void> => {
    if (listing) return listing;
    const started = generation;
    listing = (async () => {
      try {
        const listed: NativeStore = await invoke("assistant_reaction_list");
        if (started !== generation) return;
        const next: Marks = {};
        const nextConfirmed = new Map<string, ReactionKind | null>();
        for (const [sessionId, session] of Object.entries(listed?.sessions ?? {})) {
          if (!session?.messages) continue;
          next[sessionId] = {};
          for (const [messageId, entry] of Object.entries(session.messages)) {
            next[sessionId][messageId] = { reaction: entry.reaction, updatedAt: entry.updatedAt };
            nextConfirmed.set(keyOf(sessionId, messageId), entry.reaction);
          }
        }
        confirmed = nextConfirmed;
        setReactions(reconcile(next));
      } catch (error) {
        console.error("[assistant-reaction] hydrate failed:", error);
      } finally {
        listing = null;
      }
    })();
    return listing;
  };

  const reset = () => {
    generation += 1;
    confirmed = new Map();
    versions = new Map();
    pendingWrites = new Map();
    removing.clear();
    listing = null;
    setReactions(reconcile({}));
  };

  const toggleReaction = (sessionId: string, messageId: string, kind: ReactionKind): Promise<void> => {
    if (!sessionId || !messageId || removing.has(sessionId)) return Promise.resolve();
    const key = keyOf(sessionId, messageId);
    const startedIn = generation;
    const current = reactionFor(sessionId, messageId);
    if (!confirmed.has(key)) confirmed.set(key, current);
    const next = current === kind ? null : kind;
    const version = (versions.get(key) ?? 0) + 1;
    versions.set(key, version);
    setMark(sessionId, messageId, next);

    const previous = pendingWrites.get(key) ?? Promise.resolve();
    const stale = () => startedIn !== generation || removing.has(sessionId);
    const write = previous
      .catch(() => {})
      .then(() =>
        next
          ? invoke("assistant_reaction_set", { sessionId, messageId, reaction: next })
          : invoke("assistant_reaction_clear", { sessionId, messageId }),
      )
      .then(
        () => {
          if (!stale() && versions.has(key)) confirmed.set(key, next);
        },
        (error: unknown) => {
          if (stale()) return;
          if (versions.get(key) === version) {
            setMark(sessionId, messageId, confirmed.get(key) ?? null);
            console.error("[assistant-reaction] save failed:", error);
            toast.error(SAVE_FAILED_TEXT);
          } else {
            console.warn("[assistant-reaction] stale save failed:", error);
          }
        },
      );
    const recorded = write.finally(() => {
      if (pendingWrites.get(key) === recorded) pendingWrites.delete(key);
    });
    pendingWrites.set(key, recorded);
    return recorded;
  };

  const removeSession = async (sessionId: string): Promise<void> => {
    if (!sessionId) return;
    removing.add(sessionId);
    const prefix = `${sessionId}\u0000`;
    const waiting: Promise<void>[] = [];
    for (const [key, pending] of pendingWrites) if (key.startsWith(prefix)) waiting.push(pending);
    setReactions(produce((all) => void delete all[sessionId]));
    for (const key of [...confirmed.keys()]) if (key.startsWith(prefix)) confirmed.delete(key);
    for (const key of [...versions.keys()]) if (key.startsWith(prefix)) versions.delete(key);
    try {
      await Promise.allSettled(waiting);
      await invoke("assistant_reaction_delete_session", { sessionId });
    } catch (error) {
      console.error("[assistant-reaction] delete session metadata failed:", error);
    } finally {
      removing.delete(sessionId);
    }
  };

  return { hydrate, reset, reactionFor, toggleReaction, removeSession };
}
