// The person's stop of a turn: the stops under way (which a send waits for), the turn ended on
// the page at once, and the engine's confirmation awaited for a while. Owned by the prompt store;
// each stop ends when the engine confirmed it, its wait ran out, or its engine was replaced.
import { createSignal } from "solid-js";
import { ENGINE_BUSY, ENGINE_CHECK_FAILED, engineHealthText, isEngineConnectionFailure } from "../errors/error-text";
import { type EngineClient, unwrapResult } from "../engine/engine-client";
import type { MessagePart } from "../engine/message-model";
import type { SessionStore } from "../engine/session-store";
import { errorText } from "../shell/bridge";
import { PROMPT_TEXTS } from "./prompt-texts";
import { type createReplyWatch, withMember } from "./reply-watch";
import type { createSendRestart } from "./send-restart";

/** How long a stop waits for the engine to confirm it, as the native stop of a task does. */
export const STOP_CONFIRM_LIMIT_MS = 15_000;

export interface TurnStopOptions {
  client: () => EngineClient | null;
  selectedSessionId: () => string | null;
  setError: (error: string | null) => void;
  sessionStore: Pick<
    SessionStore,
    "messages" | "setMessages" | "sessionStatusById" | "setSessionStatus" | "dismissPendingPermissionsForSession"
  >;
  experts?: {
    cancel?: (sessionId: string) => Promise<boolean>;
    abandon?: (sessionId: string, error: unknown) => void;
  };
  replies: ReturnType<typeof createReplyWatch>;
  restart: Pick<ReturnType<typeof createSendRestart>, "replaceEngineAfterStop">;
}

/** The wait a stop gives the engine to confirm it. */
function stopLimit() {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const reached = new Promise<"unconfirmed">((resolve) => {
    timer = setTimeout(() => resolve("unconfirmed"), STOP_CONFIRM_LIMIT_MS);
  });
  return { reached, clear: () => clearTimeout(timer) };
}

/** The text for an engine whose health is not good; null when it answers as it should. */
async function unhealthyEngineText(engine: EngineClient): Promise<string | null> {
  try {
    return engineHealthText(unwrapResult(await engine.global.health()));
  } catch {
    return ENGINE_CHECK_FAILED;
  }
}

/** What the engine's health says about a stop it did not confirm. */
async function engineTroubleText(engine: EngineClient): Promise<string> {
  return (await unhealthyEngineText(engine)) ?? ENGINE_BUSY;
}

export function createTurnStop(options: TurnStopOptions) {
  const { sessionStore, replies, restart } = options;
  // The sessions whose stop is under way: from the press until the engine confirmed it or its
  // wait ran out, so that a stop the engine is slow to confirm does not look ignored.
  const [stoppingIds, setStoppingIds] = createSignal<ReadonlySet<string>>(new Set());
  const setStopping = (sessionId: string, stopping: boolean) =>
    setStoppingIds((ids) => withMember(ids, sessionId, stopping));
  // The stops under way, which a send waits for.
  const stopsUnderWay = new Set<Promise<void>>();

  /** Puts the abort notice under the turn; answers how to take it back. */
  function placeAbortNotice(sessionId: string): () => void {
    const messages = sessionStore.messages();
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
      sessionStore.setMessages(messages.map((m) => (m === target ? { ...m, parts: [...m.parts, part] } : m)));
    } else {
      sessionStore.setMessages([
        ...messages,
        { info: { id: messageId, sessionID: sessionId, role: "assistant", time: { created: now } }, parts: [part] },
      ]);
    }
    return () =>
      sessionStore.setMessages(
        sessionStore
          .messages()
          .map((m) => (m.info.id === messageId ? { ...m, parts: m.parts.filter((p) => p.id !== part.id) } : m))
          .filter((m) => m.parts.length > 0),
      );
  }

  async function abortSession(): Promise<void> {
    const engine = options.client();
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
      replies.setGenerating(sessionId, false);
      sessionStore.setSessionStatus(sessionId, "idle");
      sessionStore.dismissPendingPermissionsForSession(sessionId, { notifyHost: false });
      placeAbortNotice(sessionId);
      if (engineLost) await restart.replaceEngineAfterStop();
      return;
    }
    // Only a turn the engine reported running has an end for the engine to confirm.
    const engineTurn = sessionStore.sessionStatusById()[sessionId] === "running";
    replies.setGenerating(sessionId, false);
    sessionStore.setSessionStatus(sessionId, "idle");
    sessionStore.dismissPendingPermissionsForSession(sessionId, { notifyHost: true });
    placeAbortNotice(sessionId);
    const endsBeforeStop = replies.turnEndsOf(sessionId);
    let everyTurnEnded = false;
    const ended = () => everyTurnEnded || replies.turnEndsOf(sessionId) !== endsBeforeStop;
    const limit = stopLimit();
    const turnEnd = (async () => {
      while (!ended()) if ((await replies.nextTurnEnd()) === undefined) everyTurnEnded = true;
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
      replies.countTurnEnd(sessionId);
      await restart.replaceEngineAfterStop();
      return;
    }
    // The engine refused the stop: that is only logged (above). The turn stays ended on the
    // page; should the engine go on with it, its own events show it running again.
  }

  return {
    abortSession,
    /** A stop of the session's turn is under way. */
    stopping: (sessionId: string) => stoppingIds().has(sessionId),
    /** Whether any stop is under way. */
    anyUnderWay: () => stopsUnderWay.size > 0,
    /** Resolves when no stop is under way any more (also those begun meanwhile). */
    async allSettled() {
      while (stopsUnderWay.size > 0) await Promise.allSettled(Array.from(stopsUnderWay));
    },
  };
}
