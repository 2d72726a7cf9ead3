import { createRoot, createSignal } from "solid-js";
import { describe, expect, it } from "vitest";
import type { EngineClient } from "./engine-client";
import type { ConversationMessage, MessagePart, ToolPart } from "./message-model";
import { createOpenedConversation } from "./opened-conversation";

/** A kept history of one exchange whose reply ran a command, as the engine client hands it out again at every opening. */
function keptHistory(): ConversationMessage[] {
  const tool: ToolPart = {
    id: "p3",
    sessionID: "s1",
    messageID: "m2",
    type: "tool",
    tool: "Bash",
    state: { status: "running", title: "ls" },
  } as ToolPart;
  return [
    {
      info: { id: "m1", sessionID: "s1", role: "user", time: { created: 1 } },
      parts: [{ id: "p1", sessionID: "s1", messageID: "m1", type: "text", text: "整理报表" }],
    },
    {
      info: { id: "m2", sessionID: "s1", role: "assistant", time: { created: 2 } },
      parts: [{ id: "p2", sessionID: "s1", messageID: "m2", type: "text", text: "已整理" }, tool],
    },
  ];
}

/** An opened conversation over a client that hands out the same kept messages at every opening. */
function openedOver(kept: ConversationMessage[]) {
  const client = {
    global: { health: async () => ({ data: { healthy: true, version: "0.8.12" } }) },
    session: {
      messages: async () => ({ data: [...kept] }),
      todo: async () => ({ data: [] }),
    },
  } as unknown as EngineClient;
  return createRoot((dispose) => {
    const [selected, setSelected] = createSignal<string | null>(null);
    const conversation = createOpenedConversation({
      currentClient: () => client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      setError: () => {},
      isDisposed: () => false,
      touchSession: () => {},
      refreshPendingPermissions: async () => {},
    });
    return { conversation, dispose };
  });
}

const shown = (messages: readonly ConversationMessage[]) =>
  messages.map((m) => [
    `${m.info.role} ${m.info.time.created}`,
    ...m.parts.map((p) =>
      "text" in p && typeof p.text === "string" ? p.text : `${p.type}:${(p as ToolPart).state?.status}`,
    ),
  ]);

const textPart = (id: string, text: string): MessagePart => ({
  id,
  sessionID: "s1",
  messageID: "m2",
  type: "text",
  text,
});

describe("an opened history", () => {
  type Opened = ReturnType<typeof openedOver>["conversation"];
  it.each<[string, (c: Opened) => void, string[][]]>([
    [
      "a piece streamed onto its reply",
      (c) => c.applyPart(textPart("p2", "已整理完毕"), "完毕"),
      [
        ["user 1", "整理报表"],
        ["assistant 2", "已整理完毕", "tool:running"],
      ],
    ],
    [
      "a part replaced whole",
      (c) =>
        c.applyPart(
          { ...keptHistory()[1]!.parts[1]!, state: { status: "completed", title: "ls" } } as ToolPart,
          undefined,
        ),
      [
        ["user 1", "整理报表"],
        ["assistant 2", "已整理", "tool:completed"],
      ],
    ],
    [
      "a part added to its reply",
      (c) => c.applyPart(textPart("p4", "再补充一句"), undefined),
      [
        ["user 1", "整理报表"],
        ["assistant 2", "已整理", "tool:running", "再补充一句"],
      ],
    ],
    [
      "a turn's failure",
      (c) => c.showTurnError("s1", "连接中断", undefined),
      [
        ["user 1", "整理报表"],
        ["assistant 2", "已整理", "tool:running", "连接中断"],
      ],
    ],
    [
      "its steps ended with the turn",
      (c) => c.endShownSteps("s1"),
      [
        ["user 1", "整理报表"],
        ["assistant 2", "已整理", "tool:error"],
      ],
    ],
    [
      "its reply's record changed",
      (c) => c.applyMessage({ id: "m2", sessionID: "s1", role: "assistant", time: { created: 99 } }),
      [
        ["user 1", "整理报表"],
        ["assistant 99", "已整理", "tool:running"],
      ],
    ],
  ])("shows %s and opens again as it was read", async (_name, change, after) => {
    const kept = keptHistory();
    const asRead = structuredClone(kept);
    const { conversation, dispose } = openedOver(kept);
    await conversation.selectSession("s1");
    change(conversation);
    expect(shown(conversation.messages())).toEqual(after);
    // What the client keeps is untouched, so the next opening shows the history as it was read.
    expect(kept).toEqual(asRead);
    await conversation.selectSession("s1");
    expect(shown(conversation.messages())).toEqual(shown(asRead));
    // A second change of the same message after its copy still shows.
    change(conversation);
    expect(shown(conversation.messages())).toEqual(after);
    expect(kept).toEqual(asRead);
    dispose();
  });
});
