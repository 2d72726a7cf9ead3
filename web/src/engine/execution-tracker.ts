// Per session, the running execution of a turn: when it started, what the user saw, how its
// tools and plan changed and how it ended, reported as usage events.
import { track } from "../analytics/analytics";
import type { MessagePart, TodoItem } from "./message-model";

export type ExposedStatus = "thinking" | "executing";
export type ExecutionOutcome = "success" | "failed" | "aborted";

interface Execution {
  startedAt: number;
  turnID?: string;
  thinkingExposed: boolean;
  executingExposed: boolean;
  context: Record<string, unknown>;
}

export function createExecutionTracker(now: () => number = Date.now, report: typeof track = track) {
  const executions = new Map<string, Execution>();
  const pendingContext = new Map<string, Record<string, unknown>>();
  const toolStatuses = new Map<string, string>();
  const planSteps = new Map<string, Map<string, string>>();
  const planSignatures = new Map<string, string>();

  function startExecution(sessionId: string, turnId?: string) {
    const current = executions.get(sessionId);
    if (current && (!turnId || turnId === current.turnID)) return;
    planSteps.delete(sessionId);
    planSignatures.delete(sessionId);
    const context = pendingContext.get(sessionId) ?? {};
    pendingContext.delete(sessionId);
    executions.set(sessionId, {
      startedAt: now(),
      turnID: turnId,
      thinkingExposed: false,
      executingExposed: false,
      context,
    });
    report("execution_started", { task_id: sessionId, turn_id: turnId, ...context });
  }

  return {
    setExecutionContext(sessionId: string, properties: Record<string, unknown>) {
      pendingContext.set(sessionId, properties);
    },
    clearExecutionContext(sessionId: string) {
      pendingContext.delete(sessionId);
    },
    startExecution,
    noteProgressExposed(sessionId: string, status: ExposedStatus) {
      const execution = executions.get(sessionId);
      if (!execution) return;
      if (status === "thinking") {
        if (execution.thinkingExposed) return;
        execution.thinkingExposed = true;
        report("thinking_exposed", { task_id: sessionId, turn_id: execution.turnID });
      } else {
        if (execution.executingExposed) return;
        execution.executingExposed = true;
        report("executing_exposed", { task_id: sessionId, turn_id: execution.turnID });
      }
    },
    trackToolStatus(part: MessagePart, turnId?: string) {
      if (part.type !== "tool" || !part.state) return;
      if (!executions.has(part.sessionID)) startExecution(part.sessionID, turnId);
      const key = `${part.sessionID}:${part.id}`;
      const old = toolStatuses.get(key);
      if (old === part.state.status) return;
      toolStatuses.set(key, part.state.status);
      report("tool_status_changed", {
        task_id: part.sessionID,
        turn_id: turnId ?? executions.get(part.sessionID)?.turnID,
        tool_id: part.id,
        tool_type: part.tool || "unknown",
        ...(old !== undefined ? { old_status: old } : {}),
        new_status: part.state.status,
      });
    },
    trackPlan(sessionId: string, todos: TodoItem[], turnId?: string) {
      const signature = JSON.stringify(todos.map((t) => [t.id, t.content, t.status, t.priority]));
      if (planSignatures.get(sessionId) === signature) return;
      const hadPlan = planSignatures.has(sessionId);
      const previousSteps = planSteps.get(sessionId) ?? new Map<string, string>();
      planSignatures.set(sessionId, signature);
      if (hadPlan) {
        report("plan_updated", {
          task_id: sessionId,
          turn_id: turnId,
          old_step_count: previousSteps.size,
          new_step_count: todos.length,
          update_reason: "morvanta_plan_update",
        });
      } else {
        report("plan_created", { task_id: sessionId, turn_id: turnId, step_count: todos.length });
      }
      const next = new Map<string, string>();
      todos.forEach((todo, index) => {
        const old = hadPlan ? previousSteps.get(todo.id) : undefined;
        if (!hadPlan || old !== todo.status) {
          report("plan_step_status_changed", {
            task_id: sessionId,
            turn_id: turnId,
            step_index: index + 1,
            old_status: old,
            new_status: todo.status,
          });
        }
        next.set(todo.id, todo.status);
      });
      planSteps.set(sessionId, next);
    },
    finishExecution(sessionId: string, outcome: ExecutionOutcome, turnId?: string, errorCode?: string) {
      const execution = executions.get(sessionId);
      if (!execution) return;
      const steps = planSteps.get(sessionId);
      const properties = {
        task_id: sessionId,
        turn_id: turnId ?? execution.turnID,
        execution_status: outcome === "aborted" ? "cancelled" : outcome,
        duration: now() - execution.startedAt,
        error_code: errorCode,
        has_plan: steps !== undefined && steps.size > 0,
        plan_step_count: steps?.size ?? 0,
      };
      report("execution_finished", properties);
      if (outcome === "success") report("execution_succeeded", properties);
      if (outcome === "failed") report("execution_failed", properties);
      executions.delete(sessionId);
      planSteps.delete(sessionId);
      planSignatures.delete(sessionId);
      for (const key of Array.from(toolStatuses.keys())) if (key.startsWith(`${sessionId}:`)) toolStatuses.delete(key);
    },
    executionDuration(sessionId: string): number | undefined {
      const execution = executions.get(sessionId);
      return execution ? now() - execution.startedAt : undefined;
    },
  };
}
export type ExecutionTracker = ReturnType<typeof createExecutionTracker>;

/** The page's one tracker. */
export const executionTracker: ExecutionTracker = createExecutionTracker();
