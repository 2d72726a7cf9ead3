import { describe, expect, it } from "vitest";
import type { ConversationMessage } from "./message-model";
import { convertRolloutHistory } from "./rollout-converter";
import { parseUserText } from "./user-text";

const item = (payload: object) => ({ type: "response_item", payload });
const userItem = (text: string) => item({ type: "message", role: "user", content: [{ type: "input_text", text }] });

/** Each message as [role, [type, what it shows]...] for compact expectations. */
function shape(messages: ConversationMessage[]) {
  return messages.map((m) => [
    m.info.role,
    m.parts.map((p) => {
      switch (p.type) {
        case "text":
        case "reasoning":
        case "abort-summary":
        case "transient-error":
          return [p.type, p.text];
        case "error":
          return [p.type, p.text, p.errorCode];
        case "tool":
          return [p.type, p.tool, p.state.title, p.state.status];
        case "image":
        case "file":
          return [p.type, p.path ?? ("url" in p ? p.url : undefined), p.name, p.presentation];
        case "approval-summary":
          return [p.type, p.approval_summary.decision, p.approval_summary.content];
        case "user-input-summary":
          return [p.type, p.user_input_summary.answers];
      }
    }),
  ]);
}

const layout = (nodes: object[], extra: object = {}) => ({
  type: "velquor_user_message_layout",
  version: 1,
  nodes,
  ...extra,
});
const pdfNode = {
  type: "attachment",
  occurrenceId: "o1",
  transportPartIndex: 1,
  path: "/w/a.pdf",
  name: "a.pdf",
  attachmentType: "file",
  presentation: "trailing-attachment",
};

describe("rollout history conversion", () => {
  const cases: Array<[string, object[], unknown]> = [
    [
      "the engine's repeated user text and injected context give one user text",
      [
        userItem("<environment_context>\n<cwd>/w</cwd>\n</environment_context>"),
        userItem("hello"),
        { type: "user_message", message: "hello" },
        { type: "task_started" },
        { type: "agent_message", message: "one" },
        { type: "agent_message", message: "two" },
        { type: "task_complete" },
      ],
      [
        ["user", [["text", "hello"]]],
        ["assistant", [["text", "one\n\ntwo"]]],
      ],
    ],
    [
      "a command's begin, end and shell call make one part with the end's status; patch, mcp and search by key",
      [
        { type: "exec_command_begin", call_id: "x", command: ["ls"] },
        item({ type: "function_call", name: "shell", call_id: "x", arguments: JSON.stringify({ command: ["ls"] }) }),
        { type: "exec_command_end", call_id: "x", exit_code: 2, stderr: "no", command: ["ls"] },
        item({ type: "function_call_output", call_id: "x", output: "no" }),
        { type: "patch_apply_begin", id: "p" },
        { type: "patch_apply_end", id: "p" },
        { type: "mcp_tool_call_begin", id: "m", server: "docs", tool: "search" },
        { type: "mcp_tool_call_end", id: "m", server: "docs", tool: "search" },
        { type: "web_search_begin", call_id: "s" },
        { type: "web_search_end", call_id: "s", query: "weather" },
      ],
      [
        [
          "assistant",
          [
            ["tool", "Bash", "ls", "error"],
            ["tool", "Edit", "Changes applied", "completed"],
            ["tool", "mcp:docs/search", "docs: search", "completed"],
            ["tool", "WebSearch", "Search: weather", "completed"],
          ],
        ],
      ],
    ],
    [
      "errors: retries skipped, a terminal error mapped by its code, an abort shown once",
      [
        { type: "stream_error", message: "Reconnecting... 1/5" },
        { type: "error", message: "failed", error_code: "ERR_20706" },
        { type: "turn_aborted" },
        { type: "turn_aborted" },
      ],
      [
        [
          "assistant",
          [
            ["error", expect.not.stringMatching(/^failed$/), "ERR_20706"],
            ["abort-summary", "Velquor的回复已被你终止"],
          ],
        ],
      ],
    ],
    [
      "two reasoning records join; an approval decision becomes a summary",
      [
        { type: "agent_reasoning", text: "think " },
        { type: "agent_reasoning", text: "more" },
        {
          type: "approval_decision",
          payload: {
            id: 7,
            method: "execCommandApproval",
            params: { command: ["rm", "x"] },
            decision: "approved_for_session",
          },
        },
      ],
      [
        [
          "assistant",
          [
            ["reasoning", "think more"],
            ["approval-summary", "approved", "rm x"],
          ],
        ],
      ],
    ],
    [
      "a question call's output becomes the answered questions; skill plumbing and skill blocks stay hidden",
      [
        item({ type: "function_call", name: "skill", call_id: "k", arguments: "{}" }),
        item({ type: "function_call_output", call_id: "k", output: "loaded" }),
        userItem("<skill>\n<name>pdf</name>\n<path>/s/pdf</path>\nbody\n</skill>"),
        item({
          type: "function_call",
          name: "ask_user_question",
          call_id: "q",
          arguments: JSON.stringify({ questions: [{ question: "格式？" }] }),
        }),
        item({ type: "function_call_output", call_id: "q", output: '"格式？"="PDF", "格式？"="Word"' }),
      ],
      [["assistant", [["user-input-summary", { "格式？": "Word" }]]]],
    ],
    [
      "a layout before its user message lays the message out",
      [
        layout([{ type: "text", text: "see" }, pdfNode]),
        { type: "user_message", message: "see\nAttached file: /w/a.pdf" },
      ],
      [
        [
          "user",
          [
            ["text", "see"],
            ["file", "/w/a.pdf", "a.pdf", "trailing-attachment"],
          ],
        ],
      ],
    ],
    [
      "a layout after its user message lays the message out, and the repeated text adds nothing",
      [
        { type: "user_message", message: 'see <file path="/w/a.pdf">x</file>' },
        layout([{ type: "text", text: "see" }, pdfNode]),
        userItem("see"),
      ],
      [
        [
          "user",
          [
            ["text", "see"],
            ["file", "/w/a.pdf", "a.pdf", "trailing-attachment"],
          ],
        ],
      ],
    ],
    [
      "a layout for the third user turn waits for it",
      [
        layout([{ type: "text", text: "third laid out" }], { userTurnOrdinal: 3 }),
        { type: "user_message", message: "first" },
        { type: "agent_message", message: "a" },
        { type: "user_message", message: "second" },
        { type: "agent_message", message: "b" },
        { type: "user_message", message: "third" },
      ],
      [
        ["user", [["text", "first"]]],
        ["assistant", [["text", "a"]]],
        ["user", [["text", "second"]]],
        ["assistant", [["text", "b"]]],
        ["user", [["text", "third laid out"]]],
      ],
    ],
    [
      "an invalid layout is ignored and the message keeps what its content says",
      [
        layout([{ ...pdfNode, presentation: "floating" }]),
        { type: "user_message", message: "Attached file: /w/a.pdf" },
      ],
      [["user", [["file", "/w/a.pdf", "a.pdf", undefined]]]],
    ],
  ];

  it.each(cases)("%s", (_name, records, expected) => {
    expect(shape(convertRolloutHistory(records, "s1").messages)).toEqual(expected);
  });

  // The program writes the end of a turn its engine never ended (see the event relay): replayed,
  // it shows how the turn ended, not what the live view told of the next send.
  it.each([
    [
      "a turn whose engine died shows as interrupted",
      { type: "error", message: "Morvanta connection closed" },
      ["error", "本地服务意外停止，Velquor的回复已中断", undefined],
    ],
    [
      "a turn of a hung engine the program closed shows the stop notice",
      { type: "turn_aborted", reason: "interrupted" },
      ["abort-summary", "Velquor的回复已被你终止"],
    ],
  ])("%s", (_name, end, shown) => {
    const records = [
      { type: "task_started" },
      { type: "user_message", message: "写一份总结" },
      { type: "agent_message_content_delta", delta: "Starting" },
      end,
    ];
    expect(shape(convertRolloutHistory(records, "s1").messages)).toEqual([
      ["user", [["text", "写一份总结"]]],
      ["assistant", [shown]],
    ]);
  });

  // A program killed mid-reply (or a machine that went down) left its turn without an end.
  const cutOff = [
    { type: "task_started" },
    { type: "user_message", message: "写一份总结" },
    { type: "agent_reasoning", text: "先看看文件" },
    { type: "agent_message_content_delta", delta: "..." },
  ];
  const interrupted = ["error", "本地服务意外停止，Velquor的回复已中断", undefined];
  it.each([
    [
      "a turn the records never end shows as cut off, after what the engine recorded of it",
      cutOff,
      false,
      [
        ["user", [["text", "写一份总结"]]],
        ["assistant", [["reasoning", "先看看文件"], interrupted]],
      ],
    ],
    [
      "a cut-off turn followed by a later one is marked before the later prompt",
      [
        ...cutOff,
        { type: "task_started" },
        { type: "user_message", message: "再试一次" },
        { type: "agent_message", message: "好的" },
        { type: "task_complete" },
      ],
      false,
      [
        ["user", [["text", "写一份总结"]]],
        ["assistant", [["reasoning", "先看看文件"], interrupted]],
        ["user", [["text", "再试一次"]]],
        ["assistant", [["text", "好的"]]],
      ],
    ],
    [
      "as the engine records a turn (its prompt first), a cut-off turn without a word is still marked before the next",
      [
        userItem("写一份总结"),
        { type: "task_started" },
        { type: "user_message", message: "写一份总结" },
        userItem("再试一次"),
        { type: "task_started" },
        { type: "user_message", message: "再试一次" },
        { type: "agent_message", message: "好的" },
        { type: "task_complete" },
      ],
      false,
      [
        ["user", [["text", "写一份总结"]]],
        ["assistant", [interrupted]],
        ["user", [["text", "再试一次"]]],
        ["assistant", [["text", "好的"]]],
      ],
    ],
    [
      "a turn the engine of this run still runs is not cut off",
      cutOff,
      true,
      [
        ["user", [["text", "写一份总结"]]],
        ["assistant", [["reasoning", "先看看文件"]]],
      ],
    ],
    [
      "a prompt the engine refused at once (no turn started) gets no notice",
      [{ type: "user_message", message: "你好" }],
      false,
      [["user", [["text", "你好"]]]],
    ],
  ])("%s", (_name, records, turnRunning, expected) => {
    expect(shape(convertRolloutHistory(records, "s1", { turnRunning }).messages)).toEqual(expected);
  });

  it("gives messages and parts stable ids and keeps the last plan", () => {
    const { messages, todos } = convertRolloutHistory(
      [
        { type: "user_message", message: "hi" },
        { type: "plan_update", plan: [{ step: "a", status: "completed" }] },
        { type: "agent_message", message: "yo" },
        { type: "exec_command_begin", call_id: "x", command: "ls" },
      ],
      "s1",
    );
    expect(messages.map((m) => [m.info.id, m.parts.map((p) => [p.id, p.messageID, p.sessionID])])).toEqual([
      ["hist_1", [["hist_1_text_1", "hist_1", "s1"]]],
      [
        "hist_2",
        [
          ["hist_2_text_2", "hist_2", "s1"],
          ["hist_tool_exec_x", "hist_2", "s1"],
        ],
      ],
    ]);
    expect(todos).toEqual([{ id: "todo_0", content: "a", status: "completed", priority: "normal" }]);
  });

  describe("requests the program showed", () => {
    const asked = (generation: number, id: number, conversationId = "s1") => ({
      type: "approval_request",
      payload: {
        generation,
        id,
        method: "execCommandApproval",
        params: { conversationId, command: ["rm", `build${generation}`] },
      },
    });
    const decided = (id: number, decision: string) => ({
      type: "approval_decision",
      payload: { id, method: "execCommandApproval", params: { command: ["rm", "?"] }, decision },
    });
    const question = (callId: string) => ({
      type: "approval_request",
      payload: {
        generation: 2,
        id: 5,
        method: "requestUserInput",
        params: { conversationId: "s1", callId, questions: [{ question: "格式？", options: [{ label: "PDF" }] }] },
      },
    });
    const questionCall = (callId: string) =>
      item({
        type: "function_call",
        name: "ask_user_question",
        call_id: callId,
        arguments: JSON.stringify({ questions: [{ question: "格式？" }] }),
      });
    const cutOff = { type: "error", message: "Morvanta connection closed", debugSource: "velquor_host" };

    it.each([
      [
        "an answered approval shows its decision where it was asked, once",
        [
          { type: "task_started" },
          asked(1, 1),
          { type: "agent_message", message: "好" },
          decided(1, "approved"),
          { type: "task_complete" },
        ],
        false,
        [
          [
            "assistant",
            [
              ["approval-summary", "approved", "rm build1"],
              ["text", "好"],
            ],
          ],
        ],
      ],
      [
        "an approval the program never saw answered stands as ended, before the notice of its cut-off turn",
        [{ type: "task_started" }, { type: "user_message", message: "清理" }, asked(1, 1), cutOff],
        false,
        [
          ["user", [["text", "清理"]]],
          [
            "assistant",
            [
              ["approval-summary", "expired", "rm build1"],
              ["error", "本地服务意外停止，Velquor的回复已中断", undefined],
            ],
          ],
        ],
      ],
      [
        "a killed program left no end: the request stands as ended, then the turn reads as interrupted",
        [{ type: "task_started" }, { type: "user_message", message: "清理" }, asked(1, 1)],
        false,
        [
          ["user", [["text", "清理"]]],
          [
            "assistant",
            [
              ["approval-summary", "expired", "rm build1"],
              ["error", "本地服务意外停止，Velquor的回复已中断", undefined],
            ],
          ],
        ],
      ],
      [
        "a request of the turn under way is left to its live card",
        [{ type: "task_started" }, { type: "user_message", message: "清理" }, asked(1, 1)],
        true,
        [["user", [["text", "清理"]]]],
      ],
      [
        "a later engine's request of the same number is its own: the earlier stays ended",
        [
          { type: "task_started" },
          asked(1, 1),
          cutOff,
          { type: "task_started" },
          asked(2, 1),
          decided(1, "denied"),
          { type: "task_complete" },
        ],
        false,
        [
          [
            "assistant",
            [
              ["approval-summary", "expired", "rm build1"],
              ["error", "本地服务意外停止，Velquor的回复已中断", undefined],
              ["approval-summary", "denied", "rm build2"],
            ],
          ],
        ],
      ],
      [
        "a question asked and answered shows its answers where it was asked, once",
        [
          { type: "task_started" },
          questionCall("q1"),
          question("q1"),
          item({ type: "function_call_output", call_id: "q1", output: '"格式？"="PDF"' }),
          { type: "task_complete" },
        ],
        false,
        [["assistant", [["user-input-summary", { "格式？": "PDF" }]]]],
      ],
      [
        "a question never answered stands as ended",
        [{ type: "task_started" }, questionCall("q1"), question("q1"), { type: "turn_aborted" }],
        false,
        [
          [
            "assistant",
            [
              ["user-input-summary", {}],
              ["abort-summary", "Velquor的回复已被你终止"],
            ],
          ],
        ],
      ],
    ])("%s", (_name, records, turnRunning, want) => {
      const { messages } = convertRolloutHistory(records, "s1", { turnRunning });
      expect(shape(messages)).toEqual(want);
      const expiredQuestions = messages
        .flatMap((m) => m.parts)
        .filter((p) => p.type === "user-input-summary" && p.user_input_summary.expired);
      expect(expiredQuestions).toHaveLength(_name === "a question never answered stands as ended" ? 1 : 0);
    });
  });

  it("never throws on odd records", () => {
    const odd: unknown[] = [
      null,
      1,
      "x",
      { type: 3 },
      { type: "user_message", message: { content: 5 } },
      { type: "approval_decision" },
      { type: "response_item" },
      item({ type: "function_call_output", output: { metadata: null } }),
      layout([null as unknown as object]),
    ];
    expect(() => convertRolloutHistory(odd, "s1")).not.toThrow();
    expect(convertRolloutHistory({ not: "a list" }, "s1")).toEqual({ messages: [], todos: [] });
  });
});

describe("user text with attachment references", () => {
  it.each([
    [
      "Attached file: /w/report.pdf\nUse this local filesystem path to inspect the attachment when needed. The file content is not included inline.",
      [["file", "/w/report.pdf", "report.pdf"]],
    ],
    [
      "look <attachment path='C:\\d\\shot.PNG'/> here",
      [
        ["text", "look"],
        ["image", "C:\\d\\shot.PNG", "shot.PNG"],
        ["text", "here"],
      ],
    ],
    ["Morvanta cannot attach image at `/w/x.heic`: unsupported image `x.heic`.", [["file", "/w/x.heic", "x.heic"]]],
    // The sending side writes the path as an attribute value; the file is named by what it stands for.
    [
      '<attachment path="/w/P&amp;L &quot;Q1&quot; &lt;draft&gt; it\'s.xlsx" />',
      [["file", `/w/P&L "Q1" <draft> it's.xlsx`, `P&L "Q1" <draft> it's.xlsx`]],
    ],
    ['<attachment path="/w/a&#xA;b&#x4E2D;&#20013;.png" />', [["image", "/w/a\nb中中.png", "a\nb中中.png"]]],
    [
      '<attachment path="/w/&amp;amp;&#x0;&bogus;.txt" />',
      [["file", "/w/&amp;&#x0;&bogus;.txt", "&amp;&#x0;&bogus;.txt"]],
    ],
    ["<environment_context>\n</environment_context>\n  ", []],
  ])("%s", (input, expected) => {
    expect(
      parseUserText(input).map((p) =>
        p.type === "text"
          ? [p.type, p.text]
          : p.type === "file" || p.type === "image"
            ? [p.type, p.path, p.name]
            : [p.type],
      ),
    ).toEqual(expected);
  });
});
