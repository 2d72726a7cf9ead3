// The frame around the conversation, with the task list, the home page and the right sidebar
// stood in for: what the frame itself keeps while the conversation comes and goes.
import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PromptProvider } from "../composer/prompt-context";
import { makePromptHarness } from "../composer/test-support";
import type { ConversationMessage, MessagePart, PermissionRequest } from "../engine/message-model";
import { installFakeBridge } from "../shell/fake-bridge";
import { ConversationFrame } from "./ConversationView";
import type { ConversationSession } from "./session-source";

vi.mock("../workspaces/TaskSidebar", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../workspaces/TaskSidebar")>()),
  TaskSidebar: () => null,
}));
vi.mock("../artifacts/RightSidebar", () => ({ RightSidebar: () => null }));
vi.mock("./WelcomePage", () => ({ WelcomePage: () => <p>home page</p> }));

vi.setConfig({ testTimeout: 60_000 });
afterEach(() => cleanup());

const message = (id: string, role: "user" | "assistant", parts: Array<Record<string, unknown>>) =>
  ({
    info: { id, sessionID: "s1", role, time: { created: 1 } },
    parts: parts.map((p, i) => ({ sessionID: "s1", messageID: id, id: `${id}_${i}`, ...p }) as MessagePart),
  }) as ConversationMessage;

describe("the conversation frame", () => {
  it("keeps the opened reasoning and tool steps open across a visit to the home page", async () => {
    installFakeBridge(async () => null);
    const [selected, setSelected] = createSignal<string | null>("s1");
    const messages = [
      message("u1", "user", [{ type: "text", text: "sort the files" }]),
      message("a1", "assistant", [
        { type: "reasoning", text: "by date first" },
        { type: "tool", tool: "Bash", state: { status: "completed", title: "ls" } },
        { type: "text", text: "Sorted." },
      ]),
    ];
    const session: ConversationSession = {
      selectedSessionId: selected,
      selectedSessionStatus: () => "idle",
      messages: () => (selected() ? messages : []),
      todos: () => [],
      sessions: () => [{ id: "s1", title: "Files" }],
      activePermission: () => null as PermissionRequest | null,
      activeSessionDirectory: () => "/w/s1",
    };
    const prompt = makePromptHarness({}, "s1");
    render(() => (
      <PromptProvider store={prompt.store}>
        <ConversationFrame
          session={session}
          fullscreen={false}
          error={null}
          sessionsExpanded={false}
          setSessionsExpanded={() => {}}
          fileTreeRefresh={0}
          scrollToRequest={0}
          pendingRequests={[]}
          onOpenSettings={() => {}}
          onOpenPricing={() => {}}
          onViewPendingSession={() => {}}
        />
      </PromptProvider>
    ));
    fireEvent.click(screen.getByRole("button", { name: "展开深度思考" }));
    fireEvent.click(screen.getByRole("button", { name: /步骤\*1/ }));

    setSelected(null);
    expect(await screen.findByText("home page")).toBeTruthy();
    setSelected("s1");
    expect(await screen.findByRole("button", { name: "收起深度思考" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /步骤\*1/ }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("listitem").textContent).toBe("已执行命令 ls");
  });
});
