import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { convertRolloutHistory, convertRolloutHistoryInSlices } from "./rollout-converter";

// A history of `turns` exchanges, with a layout waiting for its user turn and a plan update.
function history(turns: number): object[] {
  const records: object[] = [];
  for (let t = 1; t <= turns; t++) {
    records.push(
      { type: "task_started" },
      { type: "user_message", message: `第${t}个问题` },
      { type: "agent_reasoning", text: `想一想 ${t}` },
      { type: "exec_command_begin", call_id: `c${t}`, command: ["ls", `d${t}`] },
      { type: "exec_command_end", call_id: `c${t}`, exit_code: 0, formatted_output: "ok" },
      { type: "agent_message", message: `第${t}个回答` },
      { type: "task_complete" },
    );
  }
  records.push({ type: "plan_update", plan: [{ step: "收尾", status: "in_progress" }] });
  return records;
}

describe("a history converted in slices", () => {
  // Messages are stamped with the time of their conversion.
  beforeEach(() => vi.useFakeTimers({ now: 1000, toFake: ["Date"] }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ["a short history", 2, 8],
    ["a long one, handing the thread back between slices", 400, 0],
  ])("%s reads as converted at once", async (_name, turns, sliceMs) => {
    const records = history(turns);
    const atOnce = convertRolloutHistory(records, "s1");
    const handedBack = vi.spyOn(globalThis, "setTimeout");
    const sliced = await convertRolloutHistoryInSlices(records, "s1", {}, sliceMs);
    expect(sliced).toEqual(atOnce);
    expect(sliced.messages).toHaveLength(2 * turns);
    if (sliceMs === 0) expect(handedBack.mock.calls.length).toBeGreaterThan(10);
  });

  it("leaves a turn cut off with the program as cut off, and a running one running", async () => {
    const records = [{ type: "task_started" }, { type: "user_message", message: "还在跑" }];
    for (const turnRunning of [false, true]) {
      const sliced = await convertRolloutHistoryInSlices(records, "s1", { turnRunning }, 0);
      expect(sliced).toEqual(convertRolloutHistory(records, "s1", { turnRunning }));
    }
  });
});
