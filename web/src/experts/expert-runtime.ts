// One expert runtime per signed-in account and engine client: the turn machine wired to the
// native expert commands and fed by the engine's events through the facade's expert hook.
import { track } from "../analytics/analytics";
import {
  adoptExpertRecovery,
  configureExpertSession,
  type EngineClient,
  type ExpertEventHook,
  releaseExpertTurnEnd,
  stopExpertTask,
  unwrapResult,
} from "../engine/engine-client";
import { ENGINE_DISCONNECTED } from "../errors/error-text";
import { isExecutionEvent, isObject, type Json, text } from "../engine/item-readers";
import type { PermissionRequest } from "../engine/message-model";
import { invoke } from "../shell/bridge";
import type { Expert, ExpertCatalog } from "./expert-catalogue";
import {
  buildContinuationParts,
  buildExpertInstructions,
  defaultPolicy,
  mergeExpertDisplay,
  parseExpertCall,
  type RecommendationPolicy,
  type TaskInput,
} from "./expert-instructions";
import {
  cancelledError,
  configurationFailure,
  createExpertTurnMachine,
  type ExpertTask,
  type ExpertTurn,
  type ExpertTurnPort,
  isActivePhase,
  type RecordedChoice,
  SUBMIT_UNCONFIRMED,
  TASK_NOT_FINISHED,
  TurnRefusedError,
} from "./turn-machine";

export const RUNTIME_CLOSED = "专家运行时已关闭";
export const START_RUNNING = "当前任务正在准备";
export const CATALOGUE_NOT_READY = "专家目录尚未就绪";

/** The agent's reply text in an `agent_message` or a completed agent-message item. */
function replyText(msg: Json): string | null {
  if (msg.type === "agent_message") return typeof msg.message === "string" ? msg.message : null;
  if (msg.type !== "item_completed" || !isObject(msg.item)) return null;
  const item = msg.item;
  const agent = isObject(item.AgentMessage) ? item.AgentMessage : item.type === "agent_message" ? item : null;
  return agent && typeof agent.text === "string" ? agent.text : null;
}

/** An expert as an offer or a recovery names it: the full entry, or its badge. */
export function expertOf(snapshot: unknown): Expert | null {
  if (!isObject(snapshot) || typeof snapshot.id !== "string" || typeof snapshot.name !== "string") return null;
  const list = (value: unknown) =>
    Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  return {
    id: snapshot.id,
    name: snapshot.name,
    version: text(snapshot.version),
    icon_url: text(snapshot.icon_url ?? snapshot.iconUrl),
    description: text(snapshot.description),
    role_instructions: text(snapshot.role_instructions),
    tags: list(snapshot.tags),
    example_prompts: Array.isArray(snapshot.example_prompts)
      ? snapshot.example_prompts.filter((p): p is { id: string; text: string } => isObject(p))
      : [],
    skill_package_urls: list(snapshot.skill_package_urls),
    model: typeof snapshot.model === "string" ? snapshot.model : null,
  };
}

export function readPolicy(value: unknown): RecommendationPolicy {
  if (!isObject(value)) return defaultPolicy();
  const ids = value.rejectedExpertIds;
  return {
    rejectedExpertIds: Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [],
    consecutiveRejections:
      typeof value.consecutiveRejections === "number" && value.consecutiveRejections >= 0
        ? value.consecutiveRejections
        : 0,
    stopped: value.stopped === true,
  };
}

export interface ExpertRuntimeOptions {
  account: string;
  client: EngineClient;
  catalogue: () => ExpertCatalog | null;
  changed: (turn: ExpertTurn) => void;
  fallback: (sessionId: string) => void;
  error: (error: unknown) => void;
}

export type ExpertRuntime = ReturnType<typeof createExpertRuntime>;

export function createExpertRuntime(options: ExpertRuntimeOptions) {
  const submitting = new Map<string, string>();
  const snapshots = new Map<string, ExpertCatalog>();
  const tickets = new Map<string, { cancelled: boolean }>();
  const lastReply = new Map<string, string>();
  const taken = new Set<string>();
  const deferred = new Map<string, string>();
  let disposed = false;

  const catalogueOf = (sessionId: string) => snapshots.get(sessionId) ?? options.catalogue();

  async function configure(
    task: ExpertTask,
    expert: Expert | null,
    final: boolean,
    signal: AbortSignal,
    continuation = false,
  ): Promise<string> {
    if (signal.aborted) throw cancelledError();
    const catalog = catalogueOf(task.sessionId);
    if (!catalog) throw new Error(CATALOGUE_NOT_READY);
    const configurationId = crypto.randomUUID();
    try {
      await configureExpertSession({
        account: options.account,
        sessionId: task.sessionId,
        configurationId,
        logicalTurnId: task.logicalTurnId,
        continuation,
        expert,
        instructions: buildExpertInstructions(catalog, expert, machine.policy(task.sessionId), final),
      });
    } catch (error) {
      throw configurationFailure(error);
    }
    if (signal.aborted) throw cancelledError();
    return configurationId;
  }

  async function submit(
    task: ExpertTask,
    configurationId: string,
    signal: AbortSignal,
    continuation: { expert: Expert | null; decision: "accepted" | "declined" | "fallback" } | null,
  ) {
    if (signal.aborted) throw cancelledError();
    submitting.set(task.sessionId, configurationId);
    deferred.delete(task.sessionId);
    const display = mergeExpertDisplay(task.inputs);
    const result = await options.client.session.promptAsync({
      sessionID: task.sessionId,
      parts: continuation
        ? buildContinuationParts(task.inputs, continuation.expert, continuation.decision)
        : task.inputs.flatMap((input) => input.parts),
      layout: continuation ? undefined : task.inputs[0]?.layout,
      expertConfigurationId: configurationId,
      expertDisplay: display.layout ? { parts: display.parts, layout: display.layout } : undefined,
    });
    if (result.error) throw new TurnRefusedError(result.error.message, { cause: result.error });
    if (unwrapResult(result)?.accepted !== true) throw new Error(SUBMIT_UNCONFIRMED);
  }

  function decided(turn: ExpertTurn, offer: ExpertTurn["offer"], accepted: boolean, reason: string) {
    if (disposed || !offer) return;
    const recommend = offer.question.kind === "recommend";
    const key =
      reason === "timeout"
        ? recommend
          ? "expert_recommendation_timeout"
          : "expert_mismatch_timeout"
        : accepted
          ? recommend
            ? "expert_recommendation_enable"
            : "expert_mismatch_switch"
          : recommend
            ? "expert_recommendation_skip"
            : "expert_mismatch_continue";
    track(key, {
      task_id: turn.sessionId,
      logical_turn_id: turn.logicalTurnId,
      expert_id: offer.target.id,
      reason,
    });
  }

  const port: ExpertTurnPort = {
    start: async (task, expert, final, signal, onConfigured) => {
      const configurationId = await configure(task, expert, final, signal);
      onConfigured();
      await submit(task, configurationId, signal, null);
    },
    restart: async (task, expert, decision, signal) => {
      const configurationId = await configure(task, expert, true, signal, true);
      await submit(task, configurationId, signal, { expert, decision });
    },
    prepare: async (_expert, signal) => {
      if (signal.aborted) throw cancelledError();
    },
    stopAndWait: (sessionId) => stopExpertTask(sessionId, false),
    persistOffer: (turn, offer) =>
      invoke("morvanta_record_expert_offer", {
        sessionId: turn.sessionId,
        logicalTurnId: turn.logicalTurnId,
        offer: { ...offer, inputs: offer.inputs },
      } as never),
    persistDecision: async (task, requestId, accepted, appended) => {
      const stored = await invoke<unknown>("morvanta_decide_expert_question", {
        sessionId: task.sessionId,
        logicalTurnId: task.logicalTurnId,
        requestId,
        accepted,
        appendedInputs: appended,
      } as never);
      return { accepted: isObject(stored) && stored.accepted === true };
    },
    decided: (turn, offer, accepted, reason) => decided(turn, offer, accepted, reason),
    fallback: (sessionId) => {
      if (!disposed) options.fallback(sessionId);
    },
    changed: (turn) => {
      if (disposed) return;
      const configurationId = submitting.get(turn.sessionId);
      // A turn end the expert side took over and then could not use ends the turn after all.
      if (turn.phase === "failed" && configurationId && taken.has(configurationId)) {
        queueMicrotask(() => releaseExpertTurnEnd(turn.sessionId));
      }
      if (
        (turn.phase === "evaluating" || turn.phase === "executing") &&
        configurationId &&
        deferred.get(turn.sessionId) === configurationId
      ) {
        deferred.delete(turn.sessionId);
        queueMicrotask(() => machine.complete(turn.sessionId));
      }
      options.changed(turn);
    },
  };
  const machine = createExpertTurnMachine(port);

  async function loadPolicy(sessionId: string): Promise<RecommendationPolicy> {
    try {
      const history = await invoke<unknown>("morvanta_expert_history", { sessionId });
      return readPolicy(isObject(history) ? history.policy : null);
    } catch (error) {
      console.warn("[experts] expert history not read", error);
      return defaultPolicy();
    }
  }

  async function start(sessionId: string, input: TaskInput, expert: Expert | null): Promise<void> {
    if (disposed) throw new Error(RUNTIME_CLOSED);
    if (tickets.has(sessionId)) throw new Error(START_RUNNING);
    const ticket = { cancelled: false };
    tickets.set(sessionId, ticket);
    try {
      const turn = machine.get(sessionId);
      if (turn?.phase === "failed") await machine.cancel(sessionId);
      else if (turn && isActivePhase(turn.phase)) throw new Error(TASK_NOT_FINISHED);
      const catalog = options.catalogue();
      if (!catalog) throw new Error(CATALOGUE_NOT_READY);
      const snapshot: ExpertCatalog = { schema_version: 1, experts: catalog.experts.map((entry) => ({ ...entry })) };
      const policy = await loadPolicy(sessionId);
      if (disposed || ticket.cancelled) throw cancelledError();
      submitting.delete(sessionId);
      deferred.delete(sessionId);
      snapshots.set(sessionId, snapshot);
      await machine.start({ sessionId, logicalTurnId: crypto.randomUUID(), inputs: [input] }, expert, policy);
    } finally {
      if (tickets.get(sessionId) === ticket) tickets.delete(sessionId);
    }
  }

  function takeOffer(sessionId: string, configuration: Json, reply: string) {
    const turn = machine.get(sessionId);
    const experts = catalogueOf(sessionId)?.experts ?? [];
    const parses =
      turn !== null &&
      parseExpertCall(
        reply,
        turn.selected?.id ?? null,
        experts.map((expert) => expert.id),
      ) !== null;
    if (configuration.continuation === true || turn?.phase !== "evaluating" || !parses) {
      machine.protocolError(sessionId);
      return;
    }
    machine.offer(sessionId, crypto.randomUUID(), reply, experts).then(
      (taken) => {
        if (!taken) machine.protocolError(sessionId);
      },
      (error: unknown) => options.error(error),
    );
  }

  const onEvent: NonNullable<ExpertEventHook["onEvent"]> = (payload) => {
    if (disposed) return false;
    const context = payload.expertContext;
    const msg = payload.msg;
    if (!isObject(context) || !isObject(msg)) return false;
    const sessionId = text(payload.conversationId);
    const turn = machine.get(sessionId);
    const configurationId = text(context.configurationId);
    if (!turn || context.logicalTurnId !== turn.logicalTurnId || configurationId !== submitting.get(sessionId)) {
      return false;
    }
    const reply = replyText(msg);
    if (reply !== null) lastReply.set(configurationId, reply);
    if (msg.type === "task_complete") {
      if (taken.has(configurationId)) return true;
      const last = lastReply.get(configurationId) ?? "";
      lastReply.delete(configurationId);
      if (last.trimStart().startsWith("<expert_call")) {
        taken.add(configurationId);
        takeOffer(sessionId, context, last);
        return true;
      }
      if (turn.phase === "preparing") deferred.set(sessionId, configurationId);
      else machine.complete(sessionId);
      return false;
    }
    if (msg.type === "turn_aborted") machine.observeAborted(sessionId);
    else if (isExecutionEvent(msg)) machine.markExecuting(sessionId);
    return false;
  };

  const onRequest = (request: PermissionRequest): boolean => {
    if (!disposed && machine.get(request.sessionID)?.phase === "evaluating") machine.markExecuting(request.sessionID);
    return false;
  };

  const onDisconnected = () => {
    if (!disposed) machine.observeEngineGone(new Error(ENGINE_DISCONNECTED));
  };

  function restore(
    sessionId: string,
    recovered: { context: { configurationId: string; logicalTurnId: string }; choice: RecordedChoice },
    policy: RecommendationPolicy,
  ): Promise<boolean> {
    if (disposed || tickets.has(sessionId) || machine.get(sessionId)) return Promise.resolve(false);
    const { offer } = recovered.choice;
    submitting.set(sessionId, recovered.context.configurationId);
    snapshots.set(sessionId, {
      schema_version: 1,
      experts: offer.selected ? [offer.target, offer.selected] : [offer.target],
    });
    adoptExpertRecovery(sessionId, recovered.context);
    return machine.restoreChoice(sessionId, recovered.context.logicalTurnId, recovered.choice, policy);
  }

  async function cancel(sessionId: string): Promise<void> {
    const ticket = tickets.get(sessionId);
    if (ticket) ticket.cancelled = true;
    await machine.cancel(sessionId);
  }

  async function dispose(): Promise<void> {
    disposed = true;
    for (const ticket of tickets.values()) ticket.cancelled = true;
    await machine.dispose();
    submitting.clear();
    snapshots.clear();
    tickets.clear();
    lastReply.clear();
    taken.clear();
    deferred.clear();
  }

  return {
    start,
    restore,
    cancel,
    abandon: machine.abandon,
    onEvent,
    onRequest,
    onDisconnected,
    ownsRequest: () => false,
    get: machine.get,
    ownsSession: (sessionId: string) => tickets.has(sessionId) || machine.get(sessionId) !== null,
    resolve: (sessionId: string, requestId: string, accepted: boolean, appended: TaskInput[] | null = null) =>
      machine.resolve(sessionId, requestId, accepted, appended),
    dispose,
  };
}
