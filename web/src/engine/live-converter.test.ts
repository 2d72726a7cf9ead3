import { describe, expect, it } from "vitest";
import { createLiveEventConverter } from "./live-converter";
import { EXEC_OUTPUT_TAIL, KNOWN_EVENT_TYPES } from "./live-handlers";
import type { UiEvent } from "./message-model";

const b64 = (s: string) => btoa(s);

/** Runs messages of one turn of conversation "c1" and answers every record, with times zeroed. */
function run(messages: object[], turn = "t1") {
  const converter = createLiveEventConverter();
  return messages.flatMap((msg) => converter.convert(msg, "c1", turn)).map(stripTime);
}

function stripTime(event: UiEvent): UiEvent {
  if (event.type !== "message.updated") return event;
  return { ...event, properties: { info: { ...event.properties.info, time: { created: 0 } } } };
}

const busy = { type: "session.status", properties: { sessionID: "c1", turnID: "t1", status: { type: "busy" } } };
const info = {
  type: "message.updated",
  properties: { info: { id: "msg_t1", sessionID: "c1", role: "assistant", time: { created: 0 } } },
};
const part = (p: object, delta?: string) => ({
  type: "message.part.updated",
  properties: {
    part: { sessionID: "c1", messageID: "msg_t1", ...p },
    ...(delta !== undefined ? { delta } : {}),
    turnID: "t1",
  },
});

describe("live event conversion", () => {
  const cases: Array<[string, object[], unknown[]]> = [
    [
      "a streamed reply: every delta carries the whole text; agent_message and its item add nothing",
      [
        { type: "task_started" },
        { type: "agent_message_content_delta", item_id: "i1", delta: "Hel" },
        { type: "agent_message_content_delta", item_id: "i1", delta: "lo" },
        { type: "agent_message_delta", delta: "Hello" },
        { type: "agent_message", message: "Hello" },
        {
          type: "response_item",
          payload: { type: "message", role: "assistant", id: "i1", content: [{ type: "output_text", text: "Hello" }] },
        },
        { type: "task_complete" },
      ],
      [
        busy,
        info,
        part({ id: "part_agent_msg_t1_i1", type: "text", text: "Hel" }, "Hel"),
        part({ id: "part_agent_msg_t1_i1", type: "text", text: "Hello" }, "lo"),
        { type: "session.idle", properties: { sessionID: "c1", turnID: "t1" } },
      ],
    ],
    [
      "two retrying stream errors share one notice, which a delta removes before its text",
      [
        { type: "task_started" },
        { type: "stream_error", message: "Reconnecting... 1/5" },
        { type: "stream_error", message: "Reconnecting... 2/5" },
        { type: "agent_message_content_delta", item_id: "i1", delta: "ok" },
      ],
      [
        busy,
        info,
        busy,
        part({ id: "part_recovery_issue_t1", type: "transient-error", text: "正在重新连接... 1/5" }),
        busy,
        part({ id: "part_recovery_issue_t1", type: "transient-error", text: "正在重新连接... 2/5" }),
        {
          type: "message.part.removed",
          properties: { sessionID: "c1", messageID: "msg_t1", partID: "part_recovery_issue_t1", turnID: "t1" },
        },
        part({ id: "part_agent_msg_t1_i1", type: "text", text: "ok" }, "ok"),
      ],
    ],
    [
      "an error with a bracketed code ends the turn once; the task_complete after it adds no second end",
      [{ type: "task_started" }, { type: "error", message: "[ERR_20706] blocked" }, { type: "task_complete" }],
      [
        busy,
        info,
        {
          type: "session.idle",
          properties: { sessionID: "c1", turnID: "t1", error: expect.any(String), errorCode: "ERR_20706" },
        },
      ],
    ],
    [
      "a stream error that is not a retry ends the turn with its message",
      [{ type: "stream_error", message: "upstream closed" }],
      [{ type: "session.idle", properties: { sessionID: "c1", turnID: "t1", error: "upstream closed" } }],
    ],
    [
      "command output: base64 chunks accumulate (a chunk that is not base64 stays); an end without exit code fails",
      [
        { type: "exec_command_begin", call_id: "x", command: ["ls", "-la"] },
        { type: "exec_command_output_delta", call_id: "x", chunk: b64("a\n") },
        { type: "exec_command_output_delta", call_id: "x", chunk: "not base64!" },
        { type: "exec_command_end", call_id: "x", stderr: "boom" },
      ],
      [
        part({
          id: "part_exec_x",
          type: "tool",
          tool: "Bash",
          state: { status: "running", title: "ls -la", input: { command: "ls -la" }, output: null },
        }),
        part({
          id: "part_exec_x",
          type: "tool",
          tool: "Bash",
          state: { status: "running", title: "ls -la", output: "a\n" },
        }),
        part({
          id: "part_exec_x",
          type: "tool",
          tool: "Bash",
          state: { status: "running", title: "ls -la", output: "a\nnot base64!" },
        }),
        part({
          id: "part_exec_x",
          type: "tool",
          tool: "Bash",
          state: { status: "error", title: "ls -la", output: "a\nnot base64!", error: "boom" },
        }),
      ],
    ],
    [
      "patch and mcp calls keyed by their id; the mcp end keeps the begin's name and title",
      [
        { type: "patch_apply_begin", id: "p1" },
        { type: "patch_apply_end", id: "p1" },
        { type: "mcp_tool_call_begin", id: "m1", server: "docs", tool: "search" },
        { type: "mcp_tool_call_end", id: "m1" },
      ],
      [
        part({
          id: "part_patch_p1",
          type: "tool",
          tool: "Edit",
          state: { status: "running", title: "Applying changes..." },
        }),
        part({
          id: "part_patch_p1",
          type: "tool",
          tool: "Edit",
          state: { status: "completed", title: "Changes applied" },
        }),
        part({
          id: "part_mcp_m1",
          type: "tool",
          tool: "mcp:docs/search",
          state: { status: "running", title: "docs: search" },
        }),
        part({
          id: "part_mcp_m1",
          type: "tool",
          tool: "mcp:docs/search",
          state: { status: "completed", title: "docs: search" },
        }),
      ],
    ],
    [
      "reasoning appends; a section break opens a new part; a raw content replaces",
      [
        { type: "agent_reasoning_delta", delta: "a" },
        { type: "agent_reasoning", text: "b" },
        { type: "agent_reasoning_section_break" },
        { type: "agent_reasoning_raw_content", content: "whole" },
      ],
      [
        part({ id: "part_reasoning_t1", type: "reasoning", text: "a" }, "a"),
        part({ id: "part_reasoning_t1", type: "reasoning", text: "ab" }, "b"),
        part({ id: "part_reasoning_t1", type: "reasoning", text: "whole" }),
      ],
    ],
    [
      "a question call and its output show nothing; a failed function output is cut and marked error",
      [
        {
          type: "response_item",
          payload: {
            type: "function_call",
            name: "ask_user_question",
            call_id: "q",
            arguments: JSON.stringify({ questions: [{ question: "Which?" }] }),
          },
        },
        { type: "response_item", payload: { type: "function_call_output", call_id: "q", output: '"Which?"="A"' } },
        {
          type: "response_item",
          payload: {
            type: "function_call",
            name: "shell",
            call_id: "f",
            arguments: JSON.stringify({ command: ["bash", "-lc", "ls", "/"] }),
          },
        },
        {
          type: "response_item",
          payload: {
            type: "function_call_output",
            call_id: "f",
            output: { success: false, content: "x".repeat(2500) },
          },
        },
      ],
      [
        part({
          id: "part_fc_f",
          type: "tool",
          tool: "Bash",
          state: { status: "completed", title: "ls /", input: { command: ["bash", "-lc", "ls", "/"] } },
        }),
        part({
          id: "part_fc_f",
          type: "tool",
          tool: "Bash",
          state: { status: "error", title: "ls /", output: "x".repeat(2000), error: "x".repeat(2000) },
        }),
      ],
    ],
    [
      "an image the agent viewed: call, output, then a user message with the image triple",
      [
        { type: "response_item", payload: { type: "function_call", name: "view_image", call_id: "v" } },
        {
          type: "response_item",
          payload: { type: "function_call_output", call_id: "v", output: "attached local image path" },
        },
        {
          type: "response_item",
          payload: {
            type: "message",
            role: "user",
            content: [
              { type: "input_text", text: "<image>" },
              { type: "input_image", image_url: "data:image/png;base64,AA" },
              { type: "input_text", text: "</image>" },
            ],
          },
        },
      ],
      [
        part({
          id: "part_fc_v",
          type: "tool",
          tool: "view_image",
          state: { status: "completed", title: "view_image", input: {} },
        }),
        part({
          id: "part_fc_v",
          type: "tool",
          tool: "view_image",
          state: { status: "completed", title: "view_image", output: "attached local image path", error: null },
        }),
        part({ id: "part_view_image_content_v_0", type: "image", url: "data:image/png;base64,AA" }),
      ],
    ],
    [
      "plans and single-key todo items become todo updates",
      [
        {
          type: "plan_update",
          plan: [{ step: "one", status: "completed" }, { step: "" }, { text: "two", status: "running", id: "b" }],
        },
        { type: "item_completed", item: { TodoList: { items: [{ title: "three", completed: true }] } } },
      ],
      [
        {
          type: "todo.updated",
          properties: {
            sessionID: "c1",
            turnID: "t1",
            todos: [
              { id: "todo_0", content: "one", status: "completed", priority: "normal" },
              { id: "b", content: "two", status: "in_progress", priority: "normal" },
            ],
          },
        },
        {
          type: "todo.updated",
          properties: {
            sessionID: "c1",
            turnID: "t1",
            todos: [{ id: "todo_0", content: "three", status: "completed", priority: "normal" }],
          },
        },
      ],
    ],
  ];

  it.each(cases)("%s", (_name, messages, expected) => {
    expect(run(messages)).toEqual(expected);
  });

  it("a turn aborted before any event still ends, with its notice in that turn's message", () => {
    const converter = createLiveEventConverter();
    const out = converter.convert({ type: "turn_aborted", reason: "interrupted" }, "c1", "t9").map(stripTime);
    expect(out).toEqual([
      {
        type: "message.updated",
        properties: { info: { id: "msg_t9", sessionID: "c1", role: "assistant", time: { created: 0 } } },
      },
      {
        type: "message.part.updated",
        properties: {
          part: {
            id: "part_abort_t9",
            sessionID: "c1",
            messageID: "msg_t9",
            type: "abort-summary",
            text: "Velquor的回复已被你终止",
          },
          turnID: "t9",
        },
      },
      { type: "session.aborted", properties: { sessionID: "c1", turnID: "t9", reason: "interrupted" } },
    ]);
  });

  it("a new turn id starts a new message and forgets the last turn's texts and its failed end", () => {
    const converter = createLiveEventConverter();
    converter.convert({ type: "error", message: "bad" }, "c1", "t1");
    converter.convert({ type: "agent_message_content_delta", item_id: "i", delta: "old" }, "c1", "t1");
    const out = converter.convert({ type: "agent_message_content_delta", item_id: "i", delta: "new" }, "c1", "t2");
    expect(out).toEqual(
      [part({ id: "part_agent_msg_t2_i", type: "text", text: "new" }, "new")].map((e) => ({
        ...e,
        properties: { ...e.properties, part: { ...e.properties.part, messageID: "msg_t2" }, turnID: "t2" },
      })),
    );
    expect(converter.convert({ type: "task_complete" }, "c1", "t2")).toEqual([
      { type: "session.idle", properties: { sessionID: "c1", turnID: "t2" } },
    ]);
  });

  it("keeps only the tail of a long command output", () => {
    const converter = createLiveEventConverter();
    const chunk = b64("y".repeat(48 * 1024));
    let last: UiEvent[] = [];
    for (let i = 0; i < 4; i++)
      last = converter.convert({ type: "exec_command_output_delta", call_id: "x", chunk }, "c1", "t1");
    const event = last[0];
    expect(event?.type).toBe("message.part.updated");
    if (event?.type === "message.part.updated" && event.properties.part.type === "tool") {
      expect(event.properties.part.state.output).toHaveLength(EXEC_OUTPUT_TAIL);
    }
  });

  it("knows exactly the thirty types after which a reconnect notice goes", () => {
    expect(KNOWN_EVENT_TYPES.size).toBe(30);
    const converter = createLiveEventConverter();
    converter.convert({ type: "task_started" }, "c1", "t1");
    converter.convert({ type: "stream_error", message: "Retrying... 1/3" }, "c1", "t1");
    expect(converter.convert({ type: "user_message", message: "x" }, "c1", "t1")).toEqual([]);
    expect(converter.convert({ type: "plan_update", plan: [] }, "c1", "t1")[0]?.type).toBe("message.part.removed");
  });

  it("never throws on odd shapes", () => {
    const converter = createLiveEventConverter();
    const odd: unknown[] = [
      null,
      3,
      "x",
      [],
      { type: 5 },
      { type: "item_completed", item: [1] },
      { type: "exec_command_end" },
      { type: "response_item", payload: { type: "function_call", arguments: "{bad" } },
      { type: "response_item", item: { a: 1, b: 2 } },
      { type: "plan_update", plan: [null, 1, { step: 2 }] },
      { type: "mcp_tool_call_end" },
      { type: "web_search_end" },
    ];
    for (const msg of odd) expect(() => converter.convert(msg, "c1", "t1")).not.toThrow();
  });
});
