import { describe, expect, it, vi } from "vitest";
import { createExecutionTracker } from "./execution-tracker";
import type { MessagePart } from "./message-model";

function setup() {
  let time = 1000;
  const report = vi.fn();
  const tracker = createExecutionTracker(() => time, report);
  const names = () => report.mock.calls.map(([name]) => name);
  return { tracker, report, names, advance: (ms: number) => (time += ms) };
}

const tool = (status: "running" | "completed"): MessagePart => ({
  id: "part_exec_x",
  sessionID: "s1",
  messageID: "msg_t1",
  type: "tool",
  tool: "Bash",
  state: { status, title: "ls" },
});

describe("execution tracking", () => {
  it("starts once per turn id, with the pending context, and a new turn id starts again", () => {
    const { tracker, report, names } = setup();
    tracker.setExecutionContext("s1", { task_type: "initial" });
    tracker.startExecution("s1", "t1");
    tracker.startExecution("s1", "t1");
    tracker.startExecution("s1");
    tracker.startExecution("s1", "t2");
    expect(names()).toEqual(["execution_started", "execution_started"]);
    expect(report.mock.calls[0]?.[1]).toEqual({ task_id: "s1", turn_id: "t1", task_type: "initial" });
    expect(report.mock.calls[1]?.[1]).toEqual({ task_id: "s1", turn_id: "t2" });
  });

  it("a tool update before any running status starts the execution; an unchanged status reports nothing", () => {
    const { tracker, report, names } = setup();
    tracker.trackToolStatus(tool("running"), "t1");
    tracker.trackToolStatus(tool("running"), "t1");
    tracker.trackToolStatus(tool("completed"), "t1");
    expect(names()).toEqual(["execution_started", "tool_status_changed", "tool_status_changed"]);
    expect(report.mock.calls[1]?.[1]).not.toHaveProperty("old_status");
    expect(report.mock.calls[2]?.[1]).toMatchObject({
      old_status: "running",
      new_status: "completed",
      tool_type: "Bash",
    });
  });

  it("reports a plan once, then only its changed steps; the same list again reports nothing", () => {
    const { tracker, report, names } = setup();
    const plan = (second: "pending" | "completed") => [
      { id: "a", content: "A", status: "completed" as const, priority: "normal" },
      { id: "b", content: "B", status: second, priority: "normal" },
    ];
    tracker.trackPlan("s1", plan("pending"), "t1");
    tracker.trackPlan("s1", plan("pending"), "t1");
    tracker.trackPlan("s1", plan("completed"), "t1");
    expect(names()).toEqual([
      "plan_created",
      "plan_step_status_changed",
      "plan_step_status_changed",
      "plan_updated",
      "plan_step_status_changed",
    ]);
    expect(report.mock.calls[4]?.[1]).toMatchObject({ step_index: 2, old_status: "pending", new_status: "completed" });
  });

  it.each([
    ["success", ["execution_succeeded"]],
    ["aborted", []],
    ["failed", ["execution_failed"]],
  ] as const)("a %s turn ends with its terminal event", (outcome, extra) => {
    const { tracker, report, names, advance } = setup();
    tracker.startExecution("s1", "t1");
    advance(250);
    tracker.finishExecution("s1", outcome, undefined, outcome === "failed" ? "ERR_1" : undefined);
    tracker.finishExecution("s1", outcome);
    expect(names()).toEqual(["execution_started", "execution_finished", ...extra]);
    expect(report.mock.calls[1]?.[1]).toMatchObject({
      execution_status: outcome === "aborted" ? "cancelled" : outcome,
      duration: 250,
      turn_id: "t1",
      has_plan: false,
    });
    expect(tracker.executionDuration("s1")).toBeUndefined();
  });

  it("reports each exposure once per execution", () => {
    const { tracker, names } = setup();
    tracker.noteProgressExposed("s1", "thinking");
    tracker.startExecution("s1", "t1");
    tracker.noteProgressExposed("s1", "thinking");
    tracker.noteProgressExposed("s1", "thinking");
    tracker.noteProgressExposed("s1", "executing");
    expect(names()).toEqual(["execution_started", "thinking_exposed", "executing_exposed"]);
  });
});
