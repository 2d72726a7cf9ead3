import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PromptProvider } from "../composer/prompt-context";
import { makePromptHarness } from "../composer/test-support";
import type { ConversationMessage, MessagePart, PermissionRequest } from "../engine/message-model";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { clearToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { COMPOSER_FOCUS_DELAY_MS, SessionConversation } from "./SessionConversation";
import type { ConversationSession } from "./session-source";
import { giveGeometry, readerScrollsTo } from "./test-geometry";

const user = (id: string, text: string): ConversationMessage => ({
  info: { id, sessionID: "s1", role: "user", time: { created: 1 } },
  parts: [{ sessionID: "s1", messageID: id, id: `${id}_t`, type: "text", text }],
});
const assistant = (id: string, part: Record<string, unknown> & { type: string }): ConversationMessage => ({
  info: { id, sessionID: "s1", role: "assistant", time: { created: 2 } },
  parts: [{ sessionID: "s1", messageID: id, id: `${id}_0`, ...part } as MessagePart],
});

function makeSession(initial: ConversationMessage[], status = "running") {
  const [messages, setMessages] = createSignal<readonly ConversationMessage[]>(initial);
  const session: ConversationSession = {
    selectedSessionId: () => "s1",
    selectedSessionStatus: () => status,
    messages,
    todos: () => [],
    sessions: () => [{ id: "s1", title: "Report" }],
    activePermission: () => null as PermissionRequest | null,
    activeSessionDirectory: () => "/w/s1",
  };
  return { session, setMessages };
}

function bridge() {
  installFakeBridge(async (name) => (name === "check_attachment_paths" ? [] : null));
}

vi.setConfig({ testTimeout: 60_000 });
afterEach(() => {
  cleanup();
  clearToasts();
});

describe("sending from a conversation scrolled up", () => {
  it("follows the list to its end again: the sent message and the reply show", async () => {
    bridge();
    const content = { height: 2000 };
    const first = [user("u1", "write a report"), assistant("a1", { type: "text", text: "Done" })];
    const { session, setMessages } = makeSession(first, "idle");
    const prompt = makePromptHarness({}, "s1");
    // The send stays in flight, as while the engine takes the message.
    prompt.client.session.promptAsync.mockImplementation(() => new Promise(() => {}));
    render(() => (
      <PromptProvider store={prompt.store}>
        <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
      </PromptProvider>
    ));
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    setMessages([...first]);
    await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });
    readerScrollsTo(list, 300);

    prompt.store.setPromptNodes([{ type: "text", text: "add a chart" }]);
    void prompt.store.sendPrompt();
    await waitFor(() => expect(prompt.store.busy()).toBe(true));
    content.height += 300;
    setMessages([...first, user("u2", "add a chart")]);
    await waitFor(() => expect(list.scrollTop).toBe(content.height - 500), { timeout: 10_000 });
    prompt.dispose();
  });
});

describe("the standalone progress indicator and expert offers", () => {
  it.each([
    { name: "shows without an offer", offers: {}, indicators: 1 },
    { name: "hides while this task's offer waits", offers: { s1: { requestId: "r1", since: 1 } }, indicators: 0 },
    {
      name: "shows while only another task's offer waits",
      offers: { s2: { requestId: "r2", since: 1 } },
      indicators: 1,
    },
  ])("$name", ({ offers, indicators }) => {
    const { session } = makeSession([user("u1", "做 PPT")]);
    const experts = { pendingOffers: () => offers, turns: () => ({}) } as unknown as ExpertStore;
    render(() => (
      <ExpertStoreProvider store={experts}>
        <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
      </ExpertStoreProvider>
    ));
    expect(document.querySelectorAll("[data-progress]")).toHaveLength(indicators);
  });
});

describe("selecting a session", () => {
  it("gives the composer the focus shortly after each selection", async () => {
    bridge();
    const { session } = makeSession([user("u1", "hello")], "idle");
    const prompt = makePromptHarness({}, "s1");
    const [sessionId, setSessionId] = createSignal("s1");
    render(() => (
      <PromptProvider store={prompt.store}>
        <SessionConversation sessionId={sessionId()} session={session} directory={null} scrollToRequest={0} />
      </PromptProvider>
    ));
    const editor = screen.getByRole("textbox");
    await waitFor(() => expect(document.activeElement).toBe(editor));
    // A press on a task in the list leaves the focus on it for a moment.
    const row = document.createElement("button");
    document.body.append(row);
    row.focus();
    setSessionId("s2");
    expect(document.activeElement).toBe(row);
    await new Promise((resolve) => setTimeout(resolve, COMPOSER_FOCUS_DELAY_MS + 20));
    expect(document.activeElement).toBe(editor);
    row.remove();
    // Focus that went away with its view (nothing holds it) comes to the composer at once.
    editor.blur();
    setSessionId("s2b");
    expect(document.activeElement).toBe(editor);
    // A menu the user opened right after the selection keeps the focus, also where the focus
    // stayed on the button that opened it.
    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    document.body.append(menu);
    const trigger = document.createElement("button");
    document.body.append(trigger);
    setSessionId("s3");
    trigger.focus();
    await new Promise((resolve) => setTimeout(resolve, COMPOSER_FOCUS_DELAY_MS + 20));
    expect(document.activeElement).toBe(trigger);
    menu.remove();
    trigger.remove();
    prompt.dispose();
  });
});

describe("a turn that ran out of credits", () => {
  it("refreshes the user record once while a refresh runs, and again for a later failure", async () => {
    const insufficient = (id: string) =>
      assistant(id, { type: "error", text: "当前积分余额不足，请升级额度后继续使用", errorCode: "ERR_20801" });
    const { session, setMessages } = makeSession([user("u1", "q"), insufficient("a1"), insufficient("a2")], "idle");
    let finish = () => {};
    const refresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(() => (
      <SessionConversation
        sessionId="s1"
        session={session}
        directory={null}
        scrollToRequest={0}
        onRefreshUser={refresh}
      />
    ));
    expect(await screen.findAllByRole("button", { name: "升级额度" })).toHaveLength(2);
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    finish();
    await new Promise((resolve) => setTimeout(resolve, 0));
    setMessages([...session.messages(), user("u2", "again"), insufficient("a3")]);
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(2));
  });
});
