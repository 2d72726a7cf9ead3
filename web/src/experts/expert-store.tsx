// The page's single entry to experts: the catalogue store, the expert chosen for each session
// and for a new task, and one expert runtime per signed-in account and running engine. Runtimes
// are created and disposed one after the other on a promise chain, so the old account's tasks
// have stopped before the new account's runtime exists; a disposal that cannot be confirmed
// blocks sending until the user retries it.
import {
  type Accessor,
  batch,
  createContext,
  createEffect,
  createMemo,
  createSignal,
  on,
  onCleanup,
  type ParentProps,
  untrack,
  useContext,
} from "solid-js";
import { confirmExpertFeature } from "../account/api-client";
import { track } from "../analytics/analytics";
import { type EngineClient, registerExpertEventHook } from "../engine/engine-client";
import { isObject } from "../engine/item-readers";
import { notifyDesktop } from "../notifications/notification-gate";
import { invoke } from "../shell/bridge";
import { createCatalogueStore, PREPARATION_UNFINISHED } from "./catalogue-store";
import type { Expert, ExpertCatalog } from "./expert-catalogue";
import type { TaskInput } from "./expert-instructions";
import { createExpertRuntime, type ExpertRuntime, expertOf, readPolicy } from "./expert-runtime";
import { cancelledError, type ExpertTurn, isActivePhase, type RecordedChoice } from "./turn-machine";

export const RUNTIME_SWITCHING = "专家运行时正在切换或停止状态未确认，请稍后重试";
export const RUNTIME_INITIALISING = "专家功能正在初始化，请稍后重试";
export const SIGN_IN_CHANGED = "登录状态已变化，请重试";
export const FALLBACK_NOTICE = "专家暂时不可用，已降级为常规模式";

export interface ExpertPageOrigin {
  kind: "composer" | "nav" | "intro";
  sessionId: string | null;
}

export interface ExpertStoreOptions {
  /** The start-up preparation's catalogue. */
  catalogue: Accessor<ExpertCatalog | null>;
  selectedSessionId: Accessor<string | null>;
  /** Lists the pending engine requests again (they pass the facade's expert hook). */
  requestRefresh: () => void;
  account: Accessor<string | null>;
  accessToken: Accessor<string | null>;
  expertFeatureConfirmed: Accessor<boolean>;
  markExpertFeatureConfirmed: () => unknown;
  client: Accessor<EngineClient | null>;
  /** The expert id of the session's latest assistant message, or null. */
  newestAssistantExpert: (sessionId: string) => string | null;
  onError: (error: unknown) => void;
  /** A failure the store reported is over (a recovery succeeded): the error area may let it go. */
  onRecovered?: (error: unknown) => void;
  onFallback: () => void;
  /** The service's acknowledgement of the feature; the service client's by default. */
  confirmFeature?: () => Promise<unknown>;
  storage?: () => Storage | null;
}

const NEW_TASK = "";
const keyOf = (sessionId: string | null) => sessionId ?? NEW_TASK;

export type ExpertStore = ReturnType<typeof createExpertStore>;

export function createExpertStore(options: ExpertStoreOptions) {
  const experts = createCatalogueStore({
    catalogue: async (signal) => {
      if (signal.aborted) throw cancelledError();
      const catalog = options.catalogue();
      if (!catalog) throw new Error(PREPARATION_UNFINISHED);
      return catalog;
    },
    confirm: () => {
      if (options.confirmFeature) return options.confirmFeature();
      const token = options.accessToken();
      if (!token) return Promise.reject(new Error("请先登录"));
      return confirmExpertFeature(token);
    },
    markConfirmed: options.markExpertFeatureConfirmed,
    confirmed: options.expertFeatureConfirmed,
    storage: options.storage,
  });

  // The account as a value: the user record it is read from is replaced after every turn, and
  // only another account may tear the runtime down.
  const account = createMemo(options.account);
  const [turns, setTurns] = createSignal<Record<string, ExpertTurn>>({});
  const [selections, setSelections] = createSignal<Record<string, string | null>>({});
  const [runtime, setRuntime] = createSignal<ExpertRuntime | null>(null);
  // The engine client being stopped: its runtime goes before the engine does, and none is
  // created for it again.
  const [releasedClient, setReleasedClient] = createSignal<EngineClient | null>(null);
  const liveClient = createMemo(() => {
    const client = options.client();
    return client && client !== releasedClient() ? client : null;
  });
  const [ready, setReady] = createSignal(false);
  const [pageOpen, setPageOpenSignal] = createSignal(false);
  const [pageOrigin, setPageOrigin] = createSignal<ExpertPageOrigin | null>(null);
  const [ownershipBlocked, setOwnershipBlocked] = createSignal(false);
  const [ownershipRetrying, setOwnershipRetrying] = createSignal(false);
  const [generation, setGeneration] = createSignal(0);
  const [definitions, setDefinitions] = createSignal<Record<string, Expert>>({});
  const changeCounts = new Map<string, number>();
  const countsAtSubmit = new Map<string, number>();
  const countedTurns = new Set<string>();
  const notified = new Map<string, number>();
  const definitionAsked = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  let blocked: { runtime: ExpertRuntime; error: unknown } | null = null;
  let retrying: Promise<void> | null = null;

  const report = (error: unknown) => {
    if (error instanceof Error && error.name === "AbortError") return;
    options.onError(error);
  };

  function published(turn: ExpertTurn) {
    const before = untrack(() => turns()[turn.sessionId]?.phase);
    const offer = turn.phase === "waiting" ? turn.offer : null;
    if (offer && !notified.has(offer.requestId)) {
      notified.set(offer.requestId, Date.now());
      const body =
        offer.question.kind === "switch"
          ? `Velquor 建议换用「${offer.target.name}」，请前往应用内确认`
          : `Velquor 推荐由「${offer.target.name}」接手，请前往应用内确认`;
      notifyDesktop("前往应用", body, turn.sessionId);
    }
    setTurns((all) => ({ ...all, [turn.sessionId]: turn }));
    if ((turn.phase === "executing" || turn.phase === "completed") && !countedTurns.has(turn.logicalTurnId)) {
      countedTurns.add(turn.logicalTurnId);
      if (turn.actual) {
        experts.recordUsage(turn.actual.id);
        track("expert_message_send", {
          task_id: turn.sessionId,
          logical_turn_id: turn.logicalTurnId,
          expert_id: turn.actual.id,
        });
      }
      if ((changeCounts.get(turn.sessionId) ?? 0) === countsAtSubmit.get(turn.sessionId)) {
        setSelections((all) => ({ ...all, [turn.sessionId]: turn.actual?.id ?? null }));
      }
    }
    // A stop that failed is told by whoever asked for the stop.
    if (turn.phase === "failed" && before !== "cancelling") report(turn.error);
  }

  // The runtime of the current account and engine client.
  // An engine that starts again for the same account keeps the experts the user chose in the
  // composer and the catalogue they come from.
  createEffect(
    on([account, liveClient, generation], ([account, client], before) => {
      let current = true;
      let created: ExpertRuntime | null = null;
      let unregister: (() => void) | null = null;
      const sameAccount = before !== undefined && before[0] === account;
      batch(() => {
        setReady(false);
        setRuntime(null);
        setTurns({});
        if (!sameAccount) setSelections({});
        setDefinitions({});
        setPageOpenSignal(false);
        setPageOrigin(null);
      });
      if (!sameAccount) changeCounts.clear();
      countsAtSubmit.clear();
      countedTurns.clear();
      notified.clear();
      definitionAsked.clear();
      try {
        if (!sameAccount) experts.bindAccount(null);
      } catch (error) {
        report(error);
      }
      chain = chain.then(async () => {
        if (!current) return;
        if (blocked) {
          setOwnershipBlocked(true);
          throw blocked.error;
        }
        experts.bindAccount(account);
        if (!account || !client) {
          setReady(true);
          return;
        }
        created = createExpertRuntime({
          account,
          client,
          catalogue: experts.catalog,
          changed: (turn) => {
            if (current) published(turn);
          },
          fallback: () => {
            if (current) options.onFallback();
          },
          error: (error) => {
            if (current) report(error);
          },
        });
        unregister = registerExpertEventHook(created);
        setRuntime(created);
        setReady(true);
        await experts.refresh().catch(() => {});
        if (current && experts.catalog()) options.requestRefresh();
      });
      chain = chain.catch(report);
      onCleanup(() => {
        current = false;
        unregister?.();
        chain = chain
          .then(async () => {
            const old = created;
            if (!old) return;
            try {
              await old.dispose();
            } catch (error) {
              blocked = { runtime: old, error };
              setOwnershipBlocked(true);
              throw error;
            }
          })
          .catch(report);
      });
    }),
  );

  // Recovery of the selected session: an offer left open when the program closed shows again.
  createEffect(() => {
    const sessionId = options.selectedSessionId();
    const active = runtime();
    const turn = sessionId ? turns()[sessionId] : undefined;
    if (!sessionId || !active || (turn && isActivePhase(turn.phase))) return;
    const account = options.account();
    void (async () => {
      try {
        const recovery = await invoke<unknown>("morvanta_expert_recovery", { sessionId });
        if (runtime() !== active || options.account() !== account || !isObject(recovery)) return;
        const attempt = recovery.attempt;
        const status = recovery.status;
        if (status !== "awaiting_choice" && status !== "decision_pending") return;
        if (!isObject(attempt) || !isObject(attempt.choice) || !isObject(attempt.context)) return;
        const choice = attempt.choice;
        if (typeof choice.callId !== "string" || !choice.callId.startsWith("xml:")) return;
        const recorded = recordedChoice(choice);
        if (!recorded) return;
        await active.restore(
          sessionId,
          {
            context: {
              configurationId: String(attempt.context.configurationId ?? ""),
              logicalTurnId: String(attempt.context.logicalTurnId ?? ""),
            },
            choice: recorded,
          },
          readPolicy(recovery.policy),
        );
      } catch (error) {
        console.warn("[experts] recovery failed", error);
      }
    })();
    if (!definitionAsked.has(sessionId)) {
      definitionAsked.add(sessionId);
      invoke<unknown>("morvanta_expert_definition", { sessionId })
        .then((answer) => {
          const expert = expertOf(answer);
          if (expert && runtime() === active) setDefinitions((all) => ({ ...all, [sessionId]: expert }));
        })
        .catch(() => {});
    }
  });

  /**
   * The engine is about to stop: the runtime of its client stops its tasks now, while the
   * engine can still confirm that, and no runtime is created for that client again.
   */
  async function releaseEngine(): Promise<void> {
    const client = untrack(options.client);
    if (client) setReleasedClient(client);
    await Promise.resolve();
    await chain.catch(() => {});
  }

  /**
   * The engine was found gone or wedged: its tasks end with it, and none is stopped there again
   * (a stop would only wait on an engine that does not answer, and is not the person's).
   */
  function engineEnded() {
    untrack(runtime)?.onDisconnected();
  }

  /**
   * The engine stopped: whatever ran on it has ended with it, so a stop that could not be
   * confirmed no longer holds sending back.
   */
  function engineStopped() {
    const stuck = blocked;
    if (!stuck) return;
    blocked = null;
    batch(() => {
      setOwnershipBlocked(false);
      setGeneration((n) => n + 1);
    });
    options.onRecovered?.(stuck.error);
  }

  function retryOwnership(): Promise<void> {
    if (retrying) return retrying;
    if (!blocked) return Promise.resolve();
    setOwnershipRetrying(true);
    const running = chain
      .then(async () => {
        const stuck = blocked;
        if (stuck) await stuck.runtime.dispose();
        blocked = null;
        setOwnershipBlocked(false);
        setGeneration((n) => n + 1);
        if (stuck) options.onRecovered?.(stuck.error);
      })
      .catch((error: unknown) => {
        setOwnershipBlocked(true);
        report(error);
        throw error;
      })
      .finally(() => {
        setOwnershipRetrying(false);
        retrying = null;
      });
    retrying = running;
    return running;
  }

  function assertCanSubmit() {
    if (!ready() || ownershipBlocked()) throw new Error(RUNTIME_SWITCHING);
  }

  function selected(sessionId: string | null): Expert | null {
    const key = keyOf(sessionId);
    const chosen = selections();
    const id = key in chosen ? chosen[key] : sessionId ? options.newestAssistantExpert(sessionId) : null;
    if (!id) return null;
    const found = experts.experts().find((expert) => expert.id === id);
    if (found) return found;
    const definition = sessionId ? definitions()[sessionId] : undefined;
    return definition?.id === id ? definition : null;
  }

  function select(sessionId: string | null, expert: Expert | null) {
    const key = keyOf(sessionId);
    const previous = selected(sessionId);
    if ((previous?.id ?? null) !== (expert?.id ?? null)) {
      track("expert_switch", {
        task_id: sessionId,
        previous_expert_id: previous?.id ?? null,
        expert_id: expert?.id ?? null,
        source: "composer",
      });
    }
    changeCounts.set(key, (changeCounts.get(key) ?? 0) + 1);
    setSelections((all) => ({ ...all, [key]: expert?.id ?? null }));
  }

  /** A task whose conversation started again under a new id keeps the expert chosen for it. */
  function carryChoice(from: string, to: string) {
    setSelections((all) => {
      if (!(from in all)) return all;
      const { [from]: chosen, ...others } = all;
      return { ...others, [to]: chosen ?? null };
    });
  }

  async function submit(
    sessionId: string,
    input: TaskInput,
    isNew: boolean,
  ): Promise<{ continuation: boolean } | null> {
    assertCanSubmit();
    const active = runtime();
    const choiceKey = isNew ? null : sessionId;
    if (!active) {
      if (selected(choiceKey)) throw new Error(RUNTIME_INITIALISING);
      return null;
    }
    const turn = turns()[sessionId];
    if (turn?.phase === "waiting" && turn.offer) {
      await active.resolve(sessionId, turn.offer.requestId, false, [input]);
      return { continuation: true };
    }
    const chosen = selected(choiceKey);
    try {
      await experts.refresh();
    } catch (error) {
      if (error instanceof Error && error.name === "AbortError") throw error;
    }
    if (!experts.catalog()) {
      options.onFallback();
      return null;
    }
    if (runtime() !== active || !ready()) throw new Error(SIGN_IN_CHANGED);
    let expert = selected(choiceKey);
    if (chosen && !expert) {
      options.onFallback();
      expert = null;
    }
    if (isNew) {
      const newChoice = selections()[NEW_TASK];
      setSelections((all) => ({ ...all, [sessionId]: newChoice ?? expert?.id ?? null, [NEW_TASK]: null }));
    }
    countsAtSubmit.set(sessionId, changeCounts.get(sessionId) ?? 0);
    await active.start(sessionId, input, expert);
    return { continuation: false };
  }

  async function cancel(sessionId: string): Promise<boolean> {
    if (!ready()) {
      await chain;
      if (blocked) throw blocked.error;
    }
    const active = runtime();
    if (!active?.ownsSession(sessionId)) return false;
    await active.cancel(sessionId);
    return true;
  }

  /** Lets the session's task go after a stop that was never confirmed. */
  function abandon(sessionId: string, error: unknown) {
    runtime()?.abandon(sessionId, error);
  }

  async function resolve(sessionId: string, requestId: string, accepted: boolean): Promise<void> {
    const active = runtime();
    if (!active) return;
    try {
      await active.resolve(sessionId, requestId, accepted);
    } catch (error) {
      const phase = turns()[sessionId]?.phase;
      if (runtime() === active && phase !== "cancelling" && phase !== "cancelled") report(error);
    }
  }

  const pendingOffers = createMemo(() => {
    const offers: Record<string, { requestId: string; since: number }> = {};
    for (const [sessionId, turn] of Object.entries(turns())) {
      if (turn.phase === "waiting" && turn.offer) {
        offers[sessionId] = {
          requestId: turn.offer.requestId,
          since: notified.get(turn.offer.requestId) ?? Date.now(),
        };
      }
    }
    return offers;
  });

  return {
    experts,
    ownershipBlocked,
    ownershipRetrying,
    retryOwnership,
    releaseEngine,
    engineEnded,
    engineStopped,
    assertCanSubmit,
    turns,
    pendingOffers,
    pageOpen,
    pageOrigin,
    setPageOpen: (open: boolean, origin?: ExpertPageOrigin) => {
      setPageOpenSignal(open);
      setPageOrigin(open ? (origin ?? null) : null);
    },
    selected,
    select,
    carryChoice,
    submit,
    canAppend: (sessionId: string) => {
      const turn = turns()[sessionId];
      return turn?.phase === "waiting" && turn.offer?.question.kind === "recommend";
    },
    isActive: (sessionId: string) => {
      const turn = turns()[sessionId];
      return !!turn && isActivePhase(turn.phase);
    },
    cancel,
    abandon,
    resolve,
  };
}

/** The recorded offer of a recovery answer, in the turn machine's terms. */
function recordedChoice(choice: Record<string, unknown>): RecordedChoice | null {
  const offer = choice.offer;
  if (!isObject(offer)) return null;
  const target = expertOf(offer.target);
  if (!target || (offer.kind !== "recommend" && offer.kind !== "switch")) return null;
  const inputs = (Array.isArray(offer.inputs) ? offer.inputs : [])
    .filter((input): input is TaskInput => isObject(input) && Array.isArray(input.parts))
    .map((input) => ({ parts: input.parts, layout: input.layout ?? null }));
  const decision = isObject(choice.decision)
    ? {
        accepted: choice.decision.accepted === true,
        appendedInputs: Array.isArray(choice.decision.appendedInputs)
          ? (choice.decision.appendedInputs as TaskInput[])
          : null,
      }
    : null;
  return {
    offer: {
      requestId: String(offer.requestId ?? ""),
      originalQuestion: String(offer.originalQuestion ?? ""),
      kind: offer.kind,
      expiresAt: typeof offer.expiresAt === "number" ? offer.expiresAt : 0,
      target,
      selected: expertOf(offer.selected),
      inputs,
    },
    decision,
  };
}

const ExpertStoreContext = createContext<ExpertStore | null>(null);

export function ExpertStoreProvider(props: ParentProps<{ store: ExpertStore }>) {
  return <ExpertStoreContext.Provider value={props.store}>{props.children}</ExpertStoreContext.Provider>;
}

/** The page's expert store, or null outside its provider. */
export function useExpertStore(): ExpertStore | null {
  return useContext(ExpertStoreContext);
}
