import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PromptProvider } from "../composer/prompt-context";
import { makePromptHarness } from "../composer/test-support";
import { createLiveEventConverter } from "../engine/live-converter";
import type { ConversationMessage, MessagePart, PermissionRequest, TodoItem } from "../engine/message-model";
import { convertRolloutHistory } from "../engine/rollout-converter";
import { visibleMessageText } from "../kit/visible-text";
import { installFakeBridge } from "../shell/fake-bridge";
import { SessionConversation } from "./SessionConversation";
import type { ConversationSession } from "./session-source";
import { giveGeometry } from "./test-geometry";

// What the person typed and what the agent answered, each with characters that would reverse or
// hide what is read, and what the conversation must show instead.
const PROMPT = "报告\u202eexe.txt]]";
const REPLY = "反向\u202e向反\u2066结束\u2069，ESC\u001b[31m红色，NUL\u0000完";
const SHOWN_PROMPT = "报告\\u202eexe.txt]]";
const SHOWN_REPLY = "反向\\u202e向反\\u2066结束\\u2069，ESC\\x1b[31m红色，NUL\\x00完";
/** Control characters (but for line breaks and tabs) and direction controls, where they are still raw. */
const RAW = /[\p{Cc}\u202a-\u202e\u2066-\u2069]/u;
const raw = (text: string | null) => RAW.test((text ?? "").replace(/[\n\t\r]/g, ""));

describe("a message's text as shown", () => {
  it.each<[string, string, string]>([
    ["direction override", "a\u202eexe.txt", "a\\u202eexe.txt"],
    ["isolates and marks", "\u2067x\u2069\u200f\u200e\u061c", "\\u2067x\\u2069\\u200f\\u200e\\u061c"],
    ["escape, bell, delete and a C1 control", "\u001b[0m\u0007\u007f\u0085", "\\x1b[0m\\x07\\x7f\\x85"],
    ["line breaks, tabs and carriage returns stay", "a\n\tb\r\nc", "a\n\tb\r\nc"],
    [
      "letters of any script and an emoji's joiners stay",
      "تقرير 家庭👨\u200d👩\u200d👧",
      "تقرير 家庭👨\u200d👩\u200d👧",
    ],
  ])("%s", (_name, text, shown) => {
    expect(visibleMessageText(text)).toBe(shown);
    // Shown again, an escape stays as it is.
    expect(visibleMessageText(shown)).toBe(shown);
  });
});

function makeSession(initial: readonly ConversationMessage[], todos: readonly TodoItem[] = []) {
  const [messages, setMessages] = createSignal<readonly ConversationMessage[]>(initial);
  const session: ConversationSession = {
    selectedSessionId: () => "c1",
    selectedSessionStatus: () => "idle",
    messages,
    todos: () => todos,
    sessions: () => [{ id: "c1", title: "报告" }],
    activePermission: () => null as PermissionRequest | null,
    activeSessionDirectory: () => "/w/c1",
  };
  return { session, setMessages };
}

function showConversation(initial: readonly ConversationMessage[], todos: readonly TodoItem[] = []) {
  installFakeBridge(async (name) => (name === "check_attachment_paths" ? [] : null));
  const made = makeSession(initial, todos);
  const prompt = makePromptHarness({}, "c1");
  render(() => (
    <PromptProvider store={prompt.store}>
      <SessionConversation sessionId="c1" session={made.session} directory={null} scrollToRequest={0} />
    </PromptProvider>
  ));
  giveGeometry(screen.getByRole("log"), { height: 400 });
  return { ...made, dispose: prompt.dispose };
}

async function expectEscapedConversation() {
  const log = screen.getByRole("log");
  await waitFor(() => expect(log.textContent).toContain(SHOWN_REPLY));
  expect(screen.getByTestId("user-bubble-text").textContent).toBe(SHOWN_PROMPT);
  expect(raw(log.textContent)).toBe(false);
}

vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

describe("control characters in a conversation", () => {
  it("show as escapes in a conversation read back from its history", async () => {
    const { messages } = convertRolloutHistory(
      [
        { type: "user_message", message: PROMPT },
        { type: "task_started" },
        { type: "agent_reasoning", text: "想一想\u202e再说" },
        { type: "agent_message", message: REPLY },
        { type: "task_complete" },
      ],
      "c1",
    );
    const shown = showConversation(messages);
    await expectEscapedConversation();
    shown.dispose();
  });

  it("show as escapes while a reply streams in and after its turn", async () => {
    const userMessage: ConversationMessage = {
      info: { id: "u1", sessionID: "c1", role: "user", time: { created: 1 } },
      parts: [{ id: "u1_t", sessionID: "c1", messageID: "u1", type: "text", text: PROMPT }],
    };
    const shown = showConversation([userMessage]);
    // The reply's deltas as the engine sends them, cut inside the controls' neighbourhood.
    const converter = createLiveEventConverter("c1");
    let reply: ConversationMessage | null = null;
    const pieces = [REPLY.slice(0, 3), REPLY.slice(3, 12), REPLY.slice(12)];
    const records: object[][] = [
      [{ type: "task_started" }],
      ...pieces.map((delta) => [{ type: "agent_message_content_delta", item_id: "i1", delta }]),
    ];
    for (const step of records) {
      for (const event of step.flatMap((record) => converter.convert(record, "c1", "t1"))) {
        if (event.type === "message.updated") reply = { info: event.properties.info, parts: [] };
        if (event.type === "message.part.updated" && reply) {
          const part = event.properties.part as MessagePart;
          reply = { ...reply, parts: [...reply.parts.filter((p) => p.id !== part.id), part] };
        }
      }
      if (reply) shown.setMessages([userMessage, reply]);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    expect(reply).not.toBeNull();
    await expectEscapedConversation();
    shown.dispose();
  });
});

describe("control characters in a command and a plan step", () => {
  it("show as escapes in the command the agent ran and in the plan's step", async () => {
    const command = "echo 命令\u202etxt.exe\u001b\u0007\u0000\r";
    const { messages } = convertRolloutHistory(
      [
        { type: "user_message", message: "运行" },
        { type: "task_started" },
        { type: "exec_command_begin", call_id: "x", command: ["bash", "-lc", command] },
        { type: "exec_command_end", call_id: "x", exit_code: 0, command: ["bash", "-lc", command] },
        { type: "agent_message", message: "好了" },
        { type: "task_complete" },
      ],
      "c1",
    );
    const shown = showConversation(messages, [
      { id: "p1", content: "整理\u202etxt.exe\u0007步骤", status: "in_progress", priority: "medium" },
    ]);
    const log = screen.getByRole("log");
    await waitFor(() => expect(log.textContent).toContain("已执行命令"));
    expect(log.textContent).toContain("命令\\u202etxt.exe\\x1b\\x07\\x00\\r");
    expect(raw(log.textContent)).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "展开任务规划" }));
    expect(await screen.findByText("整理\\u202etxt.exe\\x07步骤")).toBeTruthy();
    shown.dispose();
  });
});
