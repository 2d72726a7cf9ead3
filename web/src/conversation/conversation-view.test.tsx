import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { ConversationMessage, MessagePart, PermissionRequest, TodoItem } from "../engine/message-model";
import { clearToasts } from "../kit/toast";
import { PromptProvider } from "../composer/prompt-context";
import { makePromptHarness } from "../composer/test-support";
import { normalisePermissionRequest } from "../engine/permission-request";
import { installFakeBridge } from "../shell/fake-bridge";
import { createAssistantReactionStore } from "./assistant-reactions";
import { SessionConversation } from "./SessionConversation";
import { revealDelta } from "./reveal-arrivals";
import type { ConversationSession } from "./session-source";
import { giveGeometry, readerScrollsTo } from "./test-geometry";
import { executionTracker } from "../engine/execution-tracker";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";
import { forgetPendingRequestMemory } from "./PendingRequestSlot";
import { pickThinkingPhrase, THINKING_PHRASES } from "./thinking";

const base = (messageID: string) => ({ sessionID: "s1", messageID });
const user = (id: string, text: string, extra: MessagePart[] = []): ConversationMessage => ({
  info: { id, sessionID: "s1", role: "user", time: { created: 1 } },
  parts: [{ ...base(id), id: `${id}_t`, type: "text", text }, ...extra],
});
const assistant = (id: string, parts: Array<Record<string, unknown> & { type: string }>): ConversationMessage => ({
  info: { id, sessionID: "s1", role: "assistant", time: { created: 2 } },
  parts: parts.map((p, i) => ({ ...base(id), id: `${id}_${i}`, ...p }) as MessagePart),
});

function makeSession(initial: ConversationMessage[], status = "running") {
  const [messages, setMessages] = createSignal<readonly ConversationMessage[]>(initial);
  const [sessionStatus, setStatus] = createSignal(status);
  const [todos, setTodos] = createSignal<readonly TodoItem[]>([]);
  const [permission, setPermission] = createSignal<PermissionRequest | null>(null);
  const session: ConversationSession = {
    selectedSessionId: () => "s1",
    selectedSessionStatus: sessionStatus,
    messages,
    todos,
    sessions: () => [{ id: "s1", title: "Report" }],
    activePermission: permission,
    activeSessionDirectory: () => "/w/s1",
  };
  return { session, setMessages, setStatus, setTodos, setPermission };
}

/** The progress lines under the conversation (the spinner with its phrase). */
const progressLines = () => Array.from(document.querySelectorAll<HTMLElement>("[data-progress]"));

/** Waits for `n` animation frames (the view's own work runs on the next frame). */
async function frames(n = 3) {
  for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

// These tests render whole conversations and wait on real animation frames, which a busy
// machine slows down a lot.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: vi.fn(async () => {}) } });
});
afterEach(() => {
  cleanup();
  clearToasts();
});

describe("following a streaming reply", () => {
  it("follows the end, stays put when scrolled up 500 px, and follows again back within 100 px", async () => {
    const content = { height: 2000 };
    const reply = (text: string) => [user("u1", "write a report"), assistant("msg_t1", [{ type: "text", text }])];
    const { session, setMessages } = makeSession(reply("Once"));
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    // The first messages of a session scroll to the end.
    setMessages(reply("Once upon"));
    await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });

    const stream = async (text: string) => {
      content.height += 100;
      setMessages(reply(text));
      await frames();
    };
    await stream("Once upon a time");
    expect(list.scrollTop).toBe(1600);

    readerScrollsTo(list, 1100);
    await stream("Once upon a time there");
    expect(list.scrollTop).toBe(1100);
    expect(screen.getByRole("button", { name: "回到底部" })).toBeTruthy();

    readerScrollsTo(list, content.height - 500 - 90);
    await stream("Once upon a time there was");
    expect(list.scrollTop).toBe(content.height - 500);
  });

  it("the bottom button brings the list back and resumes following", async () => {
    const content = { height: 3000 };
    const { session, setMessages } = makeSession([user("u1", "q"), assistant("a1", [{ type: "text", text: "x" }])]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    list.scrollTo = vi.fn(({ top }: ScrollToOptions) => {
      list.scrollTop = top ?? 0;
    }) as never;
    list.scrollTop = 0;
    fireEvent.scroll(list);
    fireEvent.click(await screen.findByRole("button", { name: "回到底部" }));
    expect(list.scrollTop).toBe(2500);
    content.height += 200;
    setMessages([user("u1", "q"), assistant("a1", [{ type: "text", text: "xy" }])]);
    await frames(2);
    expect(list.scrollTop).toBe(2700);
  });
});

describe("the reader's own scrolls while a reply streams", () => {
  const reply = (text: string) => [user("u1", "write a report"), assistant("msg_t1", [{ type: "text", text }])];
  async function streaming() {
    const content = { height: 2000 };
    const { session, setMessages } = makeSession(reply("Once"));
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    setMessages(reply("Once upon"));
    await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });
    await frames();
    let text = "Once upon";
    // One streamed piece: the list grows and, while it follows, scrolls itself in the next frame.
    const piece = () => {
      content.height += 40;
      text += " more";
      setMessages(reply(text));
    };
    return { list, content, piece };
  }

  it("a drag of the scroll bar up (80 px) stays where the reader put it, also when it lands as the list scrolls itself", async () => {
    const { list, piece } = await streaming();
    piece();
    await frames(1);
    // The list has just scrolled itself to its end; the drag lands before that scroll settled.
    const end = list.scrollTop;
    fireEvent.pointerDown(list);
    list.scrollTop = end - 80;
    fireEvent.scroll(list);
    fireEvent.pointerUp(window);
    for (let i = 0; i < 5; i++) {
      piece();
      await frames(2);
    }
    expect(list.scrollTop).toBe(end - 80);
  });

  it("a move up nobody made (content above changing size) leaves the list following its end", async () => {
    const { list, content, piece } = await streaming();
    await frames(40);
    const end = list.scrollTop;
    content.height += 20;
    list.scrollTop = end - 82;
    fireEvent.scroll(list);
    piece();
    await frames(3);
    expect(list.scrollTop).toBe(content.height - 500);
  });

  it("a wheel turned up inside an open tool-step list moves that list only: the conversation keeps following", async () => {
    const content = { height: 2000 };
    const steps = Array.from({ length: 12 }, (_, i) => ({
      type: "tool",
      tool: "Bash",
      state: { status: "completed", title: `step ${i}` },
    }));
    const reply = (text: string) => [user("u1", "tidy up"), assistant("a1", [...steps, { type: "text", text }])];
    const { session, setMessages } = makeSession(reply("Tidying"));
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    setMessages(reply("Tidying up"));
    await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });
    fireEvent.click(screen.getByRole("button", { name: /步骤\*12/ }));
    const stepList = await screen.findByRole("list");
    let stepTop = 100;
    Object.defineProperty(stepList, "clientHeight", { configurable: true, get: () => 150 });
    Object.defineProperty(stepList, "scrollHeight", { configurable: true, get: () => 300 });
    Object.defineProperty(stepList, "scrollTop", {
      configurable: true,
      get: () => stepTop,
      set: (value: number) => {
        stepTop = value;
      },
    });
    // The toggle's own pause of the following is over.
    await new Promise((resolve) => setTimeout(resolve, 350));

    fireEvent.wheel(stepList, { deltaY: -80 });
    expect(stepTop).toBe(20);
    content.height += 100;
    setMessages(reply("Tidying up the folder"));
    await frames(3);
    expect(list.scrollTop).toBe(content.height - 500);

    // At the top of its steps the list passes the turn on: now the conversation is the reader's.
    fireEvent.wheel(stepList, { deltaY: -80 });
    expect(stepTop).toBe(0);
    fireEvent.wheel(stepList, { deltaY: -80 });
    content.height += 100;
    setMessages(reply("Tidying up the folder now"));
    await frames(3);
    expect(list.scrollTop).toBe(content.height - 600);
  });

  it("a wheel turned up stops the following before the list has moved", async () => {
    const { list, piece } = await streaming();
    const end = list.scrollTop;
    fireEvent.wheel(list, { deltaY: -80 });
    piece();
    await frames(3);
    expect(list.scrollTop).toBe(end);
  });
});

describe("a list made smaller", () => {
  // Resize observers the test calls by hand, as the window does when a box changes its size.
  const observed: Array<{ targets: Element[]; callback: ResizeObserverCallback }> = [];
  beforeEach(() => {
    observed.length = 0;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        entry: { targets: Element[]; callback: ResizeObserverCallback };
        constructor(callback: ResizeObserverCallback) {
          this.entry = { targets: [], callback };
          observed.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.push(target);
        }
        unobserve() {}
        disconnect() {
          this.entry.targets = [];
        }
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());
  const resized = (list: HTMLElement, height: number) => {
    const entry = { target: list, borderBoxSize: [{ inlineSize: 800, blockSize: height }] };
    for (const { targets, callback } of observed)
      if (targets.includes(list)) callback([entry as unknown as ResizeObserverEntry], {} as ResizeObserver);
  };

  it.each([
    ["a list that followed its end keeps the end in view", null, 2700],
    ["a reader scrolled up keeps their place", 1200, 1200],
  ])("%s", async (_name, readerAt, after) => {
    const content: { height: number; box?: number } = { height: 3000 };
    const { session } = makeSession([user("u1", "q"), assistant("a1", [{ type: "text", text: "x" }])], "idle");
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    await waitFor(() => expect(list.scrollTop).toBe(2500), { timeout: 10_000 });
    await frames();
    if (readerAt !== null) readerScrollsTo(list, readerAt);
    await frames(2);
    // The window shrinks: the list's box loses 200 px, its position stays where it was.
    content.box = 300;
    resized(list, 300);
    await frames(2);
    expect(list.scrollTop).toBe(after);
  });
});

describe("a full-screen preview and back", () => {
  // While the preview is full screen the column is hidden: the list has no size and no position.
  function hideable(list: HTMLElement, content: { height: number }) {
    let top = 0;
    let hidden = false;
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => (hidden ? 0 : 500) });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => (hidden ? 0 : content.height) });
    Object.defineProperty(list, "scrollTop", {
      configurable: true,
      get: () => (hidden ? 0 : top),
      set: (value: number) => {
        if (!hidden) top = Math.max(0, Math.min(content.height - 500, value));
      },
    });
    return (value: boolean) => {
      hidden = value;
      if (hidden) top = 0;
    };
  }
  const reply = (text: string) => [user("u1", "write a report"), assistant("msg_t1", [{ type: "text", text }])];

  async function open() {
    const content = { height: 2000 };
    const { session, setMessages } = makeSession(reply("Once"));
    const [layout, setLayout] = createSignal("normal");
    render(() => (
      <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} layoutKey={layout()} />
    ));
    const list = screen.getByRole("log");
    const setHidden = hideable(list, content);
    setMessages(reply("Once upon"));
    await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });
    await frames();
    const fullScreen = async (on: boolean) => {
      setHidden(on);
      setLayout(on ? "full" : "normal");
      await frames(30);
    };
    const grow = async (text: string) => {
      content.height += 300;
      setMessages(reply(text));
      await frames(3);
    };
    return { list, content, fullScreen, grow };
  }

  it("a list that followed its end comes back at the new end and follows it again", async () => {
    const { list, content, fullScreen, grow } = await open();
    await fullScreen(true);
    await grow("Once upon a time");
    await fullScreen(false);
    expect(list.scrollTop).toBe(content.height - 500);
    await grow("Once upon a time there");
    expect(list.scrollTop).toBe(content.height - 500);
  });

  it("a reader scrolled up during the reply comes back to what they were reading", async () => {
    const { list, fullScreen, grow } = await open();
    readerScrollsTo(list, 600);
    await frames(2);
    await fullScreen(true);
    await grow("Once upon a time");
    await fullScreen(false);
    expect(list.scrollTop).toBe(600);
    await grow("Once upon a time there");
    expect(list.scrollTop).toBe(600);
  });
});

describe("a card that waits for the user", () => {
  // A command that removes files: it waits for the user's answer.
  const removal = (id: string): PermissionRequest => ({
    id,
    sessionID: "s1",
    time: Date.now(),
    title: "rm",
    request_type: "exec",
    callId: `c${id}`,
    command: ["rm", "-r", "old"],
    cwd: "/w/s1",
    reason: null,
    risk: { description: "removes files", risk_level: "high" },
    parsedCmd: [],
    permission: "rm -r old",
  });

  it("arriving while the reader is scrolled up is brought into view once", async () => {
    const content = { height: 2000 };
    const { session, setPermission, setStatus } = makeSession(
      [user("u1", "clean the folder"), assistant("a1", [{ type: "text", text: "Removing old files." }])],
      "running",
    );
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    giveGeometry(list, content);
    // The list is the top 500 px of the window; the card sits at the end of the content.
    const rect = (top: number, bottom: number) => ({
      top,
      bottom,
      left: 0,
      right: 800,
      width: 800,
      height: bottom - top,
    });
    const spy = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      if (this === list) return rect(0, 500) as DOMRect;
      if (this.hasAttribute("data-arrival-key")) {
        return rect(content.height - 220 - list.scrollTop, content.height - 20 - list.scrollTop) as DOMRect;
      }
      return rect(0, 0) as DOMRect;
    });
    try {
      await waitFor(() => expect(list.scrollTop).toBe(1500));
      // The view's own scroll to the end has settled; what follows is the reader's.
      await frames();
      readerScrollsTo(list, 200);
      await frames();
      setPermission(removal("41"));
      // Its bottom ends 16 px above the list's lower edge.
      await waitFor(() => expect(list.scrollTop).toBe(content.height - 20 + 16 - 500));

      // The same card again (another status of the turn) does not pull the reader back.
      readerScrollsTo(list, 300);
      setStatus("idle");
      await frames();
      expect(list.scrollTop).toBe(300);
    } finally {
      spy.mockRestore();
    }
  });

  it("answered, shows once: its decided copy in the conversation while the engine takes the answer", async () => {
    const request = removal("42");
    const first = [user("u1", "clean the folder"), assistant("a1", [{ type: "text", text: "Removing old files." }])];
    const { session, setPermission, setMessages } = makeSession(first, "running");
    setPermission(request);
    // As the session store does: the decision shows first, the engine's answer is still to come.
    session.respondPermission = vi.fn((_id: string, reply: "approved" | "denied") => {
      const summary = { type: "approval-summary", approval_summary: { request, decision: reply, content: "" } };
      setMessages([...first, assistant("a2", [summary])]);
      return new Promise<never>(() => {});
    });
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const waiting = screen.getByRole("group", { name: "需要你的确认" });
    fireEvent.click(within(waiting).getByRole("button", { name: "开始执行" }));
    expect(session.respondPermission).toHaveBeenCalledWith("42", "approved");
    await frames();
    const cards = screen.getAllByRole("group", { name: "需要你的确认" });
    expect(cards).toHaveLength(1);
    expect(within(cards[0]!).getByText("已确认执行，将继续后续步骤")).toBeTruthy();
  });

  it.each([
    [
      "pressed",
      "43",
      (button: HTMLElement) => {
        fireEvent.pointerDown(button);
        fireEvent.pointerUp(button);
        fireEvent.click(button);
      },
    ],
    [
      "taken with the keyboard",
      "44",
      (button: HTMLElement) => {
        fireEvent.keyDown(button, { key: "Enter" });
        fireEvent.click(button);
      },
    ],
  ])(
    "answered at the end of the list (%s), keeps the list at its end while the answer's step and reply arrive",
    async (_how, id, answer) => {
      const content = { height: 2000 };
      const request = removal(id);
      const first = [user("u1", "clean the folder"), assistant("a1", [{ type: "text", text: "Removing old files." }])];
      const { session, setPermission, setMessages } = makeSession(first, "running");
      setPermission(request);
      const summary = { type: "approval-summary", approval_summary: { request, decision: "approved", content: "" } };
      session.respondPermission = vi.fn(() => {
        setMessages([...first, assistant("a2", [summary])]);
        return new Promise<never>(() => {});
      });
      render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
      const list = screen.getByRole("log");
      giveGeometry(list, content);
      setMessages([...first]);
      await waitFor(() => expect(list.scrollTop).toBe(1500), { timeout: 10_000 });
      await frames();

      answer(within(screen.getByRole("group", { name: "需要你的确认" })).getByRole("button", { name: "开始执行" }));
      // The card gives way to its decided copy: the list moves up by itself, nobody scrolled it.
      content.height -= 220;
      list.scrollTop = 1500 - 297;
      fireEvent.scroll(list);
      await frames();
      // The command's step, then the reply.
      for (const [grow, parts] of [
        [120, [summary, { type: "tool", tool: "Bash", state: { status: "completed", title: "rm -rf build" } }]],
        [
          80,
          [
            summary,
            { type: "tool", tool: "Bash", state: { status: "completed", title: "rm -rf build" } },
            { type: "text", text: "The build folder is clean." },
          ],
        ],
      ] as const) {
        content.height += grow;
        setMessages([...first, assistant("a2", [...parts])]);
        await frames();
      }
      expect(list.scrollTop).toBe(content.height - 500);
    },
  );

  it.each([
    ["below the list", { top: 600, bottom: 700 }, 216],
    ["partly below", { top: 400, bottom: 520 }, 36],
    ["already whole in view", { top: 100, bottom: 300 }, 0],
    ["taller than the list: its top comes first", { top: 300, bottom: 1000 }, 284],
    ["above the list", { top: -150, bottom: -50 }, -166],
  ])("a card %s scrolls by its distance", (_name, card, delta) => {
    expect(revealDelta(card, { top: 0, bottom: 500 })).toBe(delta);
  });
});

describe("what the conversation shows", () => {
  it("a running turn whose last message is the user's shows exactly one progress indicator", () => {
    const { session } = makeSession([user("u1", "hello")]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    expect(progressLines()).toHaveLength(1);
    expect(THINKING_PHRASES).toContain(progressLines()[0]?.textContent);
  });

  it("the indicator under a running reply says executing while a tool runs, and goes when the turn ends", async () => {
    const { session, setStatus } = makeSession([
      user("u1", "list files"),
      assistant("a1", [{ type: "tool", tool: "Bash", state: { status: "running", title: "ls" } }]),
    ]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    expect(progressLines().map((line) => line.dataset.progress)).toEqual(["executing"]);
    setStatus("idle");
    await waitFor(() => expect(progressLines()).toEqual([]));
  });

  it("an indicator seen by the user tells the execution tracker what it showed", async () => {
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly callback: IntersectionObserverCallback) {}
        observe() {
          this.callback([{ isIntersecting: true, intersectionRatio: 1 } as IntersectionObserverEntry], this as never);
        }
        disconnect() {}
      },
    );
    const noted = vi.spyOn(executionTracker, "noteProgressExposed");
    const { session } = makeSession([
      user("u1", "list files"),
      assistant("a1", [{ type: "tool", tool: "Bash", state: { status: "running", title: "ls" } }]),
    ]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    await waitFor(() => expect(noted).toHaveBeenCalledWith("s1", "executing"), { timeout: 10_000 });
  });

  it("an indicator that stays in place reports each status it was seen in", async () => {
    const io = installFakeIntersectionObserver();
    const noted = vi.spyOn(executionTracker, "noteProgressExposed");
    noted.mockClear();
    onTestFinished(() => {
      noted.mockRestore();
      vi.unstubAllGlobals();
    });
    const { session, setMessages } = makeSession([
      user("u1", "list files"),
      assistant("a1", [{ type: "text", text: "先看看" }]),
    ]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const [indicator] = progressLines();
    if (!indicator) throw new Error("no progress line");
    expect(progressLines()).toHaveLength(1);
    expect(indicator.dataset.progress).toBe("thinking");
    io.show(indicator);
    await waitFor(() => expect(noted).toHaveBeenCalledWith("s1", "thinking"));
    setMessages([
      user("u1", "list files"),
      assistant("a1", [
        { type: "text", text: "先看看" },
        { type: "tool", tool: "Bash", state: { status: "running", title: "ls" } },
      ]),
    ]);
    expect(progressLines()).toEqual([indicator]);
    expect(indicator.dataset.progress).toBe("executing");
    io.show(indicator);
    await waitFor(() => expect(noted).toHaveBeenCalledWith("s1", "executing"));
    expect(noted.mock.calls).toEqual([
      ["s1", "thinking"],
      ["s1", "executing"],
    ]);
  });

  it("an assistant message of only step or file parts gets no row", () => {
    const { session } = makeSession(
      [user("u1", "hi"), assistant("a1", [{ type: "step-start" }, { type: "file", path: "/a", name: "a" }])],
      "idle",
    );
    const { container } = render(() => (
      <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
    ));
    expect(container.querySelector('[data-message-id="a1"]')).toBeNull();
    expect(container.querySelector('[data-message-id="u1"]')).not.toBeNull();
  });

  it("an unanswered question hides the indicators", () => {
    const { session, setPermission } = makeSession([user("u1", "hi")]);
    setPermission({
      id: "7",
      sessionID: "s1",
      time: 1,
      title: "",
      request_type: "user_input",
      request: { conversationId: "c", callId: "k", questions: [] },
      description: "",
    });
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    expect(progressLines()).toEqual([]);
  });

  it("tool steps and reasoning open and close from their headers", async () => {
    const { session } = makeSession(
      [
        user("u1", "go"),
        assistant("a1", [
          { type: "reasoning", text: "think first" },
          { type: "tool", tool: "Bash", state: { status: "completed", title: "ls" } },
          { type: "tool", tool: "WebSearch", state: { status: "error", title: "" } },
          { type: "text", text: "done" },
        ]),
      ],
      "idle",
    );
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    const steps = screen.getByRole("button", { name: /步骤\*2/ });
    expect(steps.textContent).toContain("执行 WebSearch");
    fireEvent.click(steps);
    const list = await screen.findByRole("list");
    expect(
      within(list)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["已执行命令 ls", "执行 WebSearch"]);
    fireEvent.click(screen.getByRole("button", { name: "展开深度思考" }));
    expect(screen.getByRole("button", { name: "收起深度思考" }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("think first")).toBeTruthy();
  });

  it("the plan panel counts finished tasks and lists them when opened", async () => {
    const { session, setTodos } = makeSession([user("u1", "plan it")], "idle");
    setTodos([
      { id: "1", content: "collect", status: "completed", priority: "normal" },
      { id: "2", content: "write", status: "in_progress", priority: "normal" },
      { id: "3", content: "  ", status: "pending", priority: "normal" },
    ]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    expect(screen.getByText("任务规划 1/2")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "展开任务规划" }));
    expect(await screen.findByText("write")).toBeTruthy();
  });
});

describe("the input area", () => {
  const editorName = "Velquor会在你电脑里自动查找并完成，@引用附件";

  it("holds the floating composer with its line under the box", () => {
    const h = makePromptHarness({}, "s1");
    const { session } = makeSession([user("u1", "hello")], "idle");
    render(() => (
      <PromptProvider store={h.store}>
        <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
      </PromptProvider>
    ));
    expect(screen.getByRole("textbox", { name: editorName })).toBeTruthy();
    expect(screen.getByText("内容由AI生成，请注意核查")).toBeTruthy();
    h.dispose();
  });

  it("stays after a failed first send, with the prompt kept, and sends it again into the same task", async () => {
    installFakeBridge(async () => null);
    const h = makePromptHarness();
    h.client.session.promptAsync.mockResolvedValueOnce({ error: new Error("engine refused") } as never);
    h.store.setPrompt("整理报表");
    await h.store.sendPrompt();
    expect(h.selectedSessionId()).toBe("s-new");
    expect(h.errors.at(-1)).toBe("发送消息失败");
    const { session } = makeSession([], "idle");
    render(() => (
      <PromptProvider store={h.store}>
        <SessionConversation sessionId="s-new" session={session} directory={null} scrollToRequest={0} />
      </PromptProvider>
    ));
    const editor = await screen.findByRole("textbox", { name: editorName });
    await waitFor(() => expect(editor.textContent).toBe("整理报表"));
    fireEvent.click(screen.getByRole("button", { name: "发送" }));
    await waitFor(() => expect(h.client.session.promptAsync).toHaveBeenCalledTimes(2));
    expect(h.client.session.create).toHaveBeenCalledOnce();
    expect(h.client.session.promptAsync.mock.calls[1]?.[0]).toMatchObject({ sessionID: "s-new" });
    h.dispose();
  });
});

describe("reactions", () => {
  type Marks = Record<string, Record<string, "like" | "dislike">>;
  /** The native store in memory, and a page store hydrated from it as at a start. */
  async function startWith(native: Marks) {
    installFakeBridge(async (name, raw) => {
      const args = (raw ?? {}) as Record<string, string>;
      const sessionId = args.sessionId!;
      if (name === "assistant_reaction_set") (native[sessionId] ??= {})[args.messageId!] = args.reaction as "like";
      if (name === "assistant_reaction_clear") {
        delete native[sessionId]?.[args.messageId!];
        if (native[sessionId] && Object.keys(native[sessionId]!).length === 0) delete native[sessionId];
      }
      if (name !== "assistant_reaction_list") return null;
      const sessions = Object.fromEntries(
        Object.entries(native).map(([s, m]) => [
          s,
          { messages: Object.fromEntries(Object.entries(m).map(([id, reaction]) => [id, { reaction, updatedAt: 1 }])) },
        ]),
      );
      return { sessions };
    });
    const store = createAssistantReactionStore();
    await store.hydrate();
    return store;
  }
  function show(messages: ConversationMessage[], store: Awaited<ReturnType<typeof startWith>>) {
    const { session } = makeSession(messages, "idle");
    render(() => (
      <SessionConversation
        sessionId="s1"
        session={{ ...session, assistantReactionFor: store.reactionFor, toggleAssistantReaction: store.toggleReaction }}
        directory={null}
        scrollToRequest={0}
      />
    ));
  }
  const pressed = () =>
    screen
      .getAllByRole("button", { name: "点赞" })
      .map((like) => [
        like.getAttribute("aria-pressed") === "true",
        within(like.parentElement!).getByRole("button", { name: "不喜欢" }).getAttribute("aria-pressed") === "true",
      ]);
  // Two exchanges as the live converter names them and as the history converter does.
  const exchanges = (ids: [string, string, string, string]) => [
    user(ids[0], "第一个问题"),
    assistant(ids[1], [{ type: "text", text: "第一个回答" }]),
    user(ids[2], "第二个问题"),
    assistant(ids[3], [{ type: "text", text: "第二个回答" }]),
  ];
  const live = () => exchanges(["__optimistic_s1_1", "msg_t1", "__optimistic_s1_2", "msg_t2"]);
  const history = () => exchanges(["hist_1", "hist_2", "hist_3", "hist_4"]);

  it("a mark set on a live reply shows on the same reply read back from history", async () => {
    const native: Marks = {};
    show(live(), await startWith(native));
    fireEvent.click(screen.getAllByRole("button", { name: "点赞" })[1]!);
    await waitFor(() => expect(native).toEqual({ s1: { reply_2: "like" } }));
    cleanup();

    show(history(), await startWith(native));
    await waitFor(() =>
      expect(pressed()).toEqual([
        [false, false],
        [true, false],
      ]),
    );
  });

  it.each([
    ["the other kind replaces it under the reply's id", "点赞", { s1: { reply_2: "like" } }, [true, false]],
    ["its own kind clears it", "不喜欢", {}, [false, false]],
  ] as const)("a mark stored under the message's own id still shows; %s", async (_name, click, after, bar) => {
    const native: Marks = { s1: { hist_4: "dislike" } };
    show(history(), await startWith(native));
    expect(pressed()[1]).toEqual([false, true]);
    fireEvent.click(screen.getAllByRole("button", { name: click })[1]!);
    await waitFor(() => expect(native).toEqual(after));
    expect(pressed()[1]).toEqual(bar);
  });
});

describe("anchors", () => {
  const twoQuestions = () => [
    user("u1", "first   question\n here"),
    assistant("a1", [{ type: "text", text: "one" }]),
    user("u2", "second"),
    assistant("a2", [{ type: "text", text: "two" }]),
  ];

  it.each([
    ["one anchor never shows the rail", [user("u1", "only")], 3000, 1200, false],
    ["two anchors in a list that fits do not either", twoQuestions(), 400, 1200, false],
    ["two anchors in a narrow window do not either", twoQuestions(), 3000, 1000, false],
    ["two anchors in an overflowing list in a wide window show it", twoQuestions(), 3000, 1200, true],
  ])("%s", async (_name, messages, height, width, shown) => {
    vi.stubGlobal("innerWidth", width);
    const { session } = makeSession(messages, "idle");
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    giveGeometry(screen.getByRole("log"), { height });
    fireEvent.scroll(screen.getByRole("log"));
    await frames(2);
    expect(screen.queryByRole("navigation", { name: "用户消息快捷导航" }) !== null).toBe(shown);
    if (shown) {
      const bars = within(screen.getByRole("navigation")).getAllByRole("button");
      expect(bars.map((b) => b.getAttribute("aria-label"))).toEqual(["first question here", "second"]);
    }
  });
});

describe("jumping to an anchor", () => {
  it("with reduced motion jumps at once so the row sits 32 px below the top, and stops following", async () => {
    vi.stubGlobal("innerWidth", 1200);
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), media: query }));
    const messages = [
      user("u1", "first"),
      assistant("a1", [{ type: "text", text: "one" }]),
      user("u2", "second"),
      assistant("a2", [{ type: "text", text: "two" }]),
    ];
    const { session, setMessages } = makeSession(messages, "running");
    const { container } = render(() => (
      <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
    ));
    const list = screen.getByRole("log");
    const content = { height: 3000 };
    giveGeometry(list, content);
    await frames();
    list.scrollTop = 2500;
    fireEvent.scroll(list);
    // The second question's row lies 900 px below the list's top edge.
    const row = container.querySelector('[data-message-id="u2"]')!;
    vi.spyOn(row, "getBoundingClientRect").mockImplementation(() => ({ top: 900 - list.scrollTop }) as DOMRect);
    const bars = within(await screen.findByRole("navigation", { name: "用户消息快捷导航" })).getAllByRole("button");
    list.scrollTop = 0;
    fireEvent.click(bars[1]!);
    expect(list.scrollTop).toBe(900 - 32);
    expect(bars[1]!.getAttribute("aria-current")).toBe("location");
    content.height += 100;
    setMessages([...messages.slice(0, 3), assistant("a2", [{ type: "text", text: "two more" }])]);
    await frames();
    expect(list.scrollTop).toBe(900 - 32);
  });
});

describe("thinking phrases", () => {
  it("never picks the phrase just shown", () => {
    for (const current of THINKING_PHRASES) {
      for (const r of [0, 0.5, 0.999999]) expect(pickThinkingPhrase(current, () => r)).not.toBe(current);
    }
    const seen = new Set(Array.from({ length: 11 }, (_, i) => pickThinkingPhrase(THINKING_PHRASES[0], () => i / 11)));
    expect(seen.size).toBe(11);
  });
});

// Whether a screen reader speaks a change of `node`: the nearest live setting above it (an
// aria-live attribute, else a live role) decides.
const LIVE_ROLES: Record<string, string> = { log: "polite", status: "polite", alert: "assertive", timer: "off" };
function liveness(node: Node): string {
  for (let at: Element | null = node instanceof Element ? node : node.parentElement; at; at = at.parentElement) {
    const live = at.getAttribute("aria-live") ?? LIVE_ROLES[at.getAttribute("role") ?? ""];
    if (live) return live;
  }
  return "off";
}
/** The texts a screen reader would speak now: every live region's own words. */
const spoken = () =>
  Array.from(document.querySelectorAll("[role=status], [role=alert], [aria-live=polite], [aria-live=assertive]"))
    .filter((region) => liveness(region) !== "off")
    .map((region) => region.textContent?.trim() ?? "")
    .filter((text) => text !== "");

describe("what a screen reader hears while a task runs", () => {
  beforeEach(() => forgetPendingRequestMemory());

  const approval = normalisePermissionRequest({
    generation: 1,
    id: 4,
    method: "execCommandApproval",
    params: { conversationId: "s1", command: ["rm", "-rf", "build"], risk: { risk_level: "low" } },
  });
  const question = normalisePermissionRequest({
    generation: 1,
    id: 5,
    method: "requestUserInput",
    params: {
      conversationId: "s1",
      questions: [{ header: "输出格式", question: "选哪种格式？", options: [{ label: "PDF" }, { label: "Word" }] }],
    },
  });

  it("the turning status words are never spoken; an approval that arrives is said once, by its title", async () => {
    const { session, setPermission } = makeSession([user("u1", "清理构建目录")]);
    const shown = render(() => (
      <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />
    ));
    expect(progressLines()).toHaveLength(1);
    expect(liveness(progressLines()[0]?.firstChild as Node)).toBe("off");
    expect(spoken()).toEqual([]);

    setPermission(approval);
    const card = await screen.findByRole("group", { name: "需要你的确认" });
    await waitFor(() => expect(spoken()).toEqual(["需要你的确认"]));
    // The card's own text, its ticking countdown among it, is not read out on each change.
    expect(liveness(within(card).getByRole("button", { name: /^开始执行（\d+s）/ }))).toBe("off");

    // Shown again (the task left and opened again), the same request is not said again.
    shown.unmount();
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    await screen.findByRole("group", { name: "需要你的确认" });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(spoken()).toEqual([]);
  });

  it("a question that arrives is said by the questionnaire's title", async () => {
    const { session, setPermission } = makeSession([user("u1", "做一份报告")]);
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    setPermission(question);
    await screen.findByRole("group", { name: "问卷" });
    await waitFor(() => expect(spoken()).toEqual(["输出格式"]));
    // Answered, the request goes and nothing is left to be said.
    setPermission(null);
    await waitFor(() => expect(spoken()).toEqual([]));
  });
});

describe("the buttons of each message", () => {
  it("are told apart by the message they belong to", async () => {
    const { session } = makeSession(
      [
        user("u1", "帮我写一份周报"),
        assistant("a1", [{ type: "text", text: "周报已写好，  放在\n工作区。" }]),
        user("u2", "再写一份月报，内容包括本月的销售额、新客户数量、主要问题以及下个月的计划安排和预算"),
        assistant("a2", [{ type: "text", text: "月报也写好了。" }]),
      ],
      "idle",
    );
    render(() => <SessionConversation sessionId="s1" session={session} directory={null} scrollToRequest={0} />);
    await screen.findAllByRole("button", { name: "复制助手回答文本" });
    expect(screen.getAllByRole("button", { name: "复制用户输入文本" })).toHaveLength(2);
    expect(screen.getByRole("button", { name: "复制用户输入文本", description: "帮我写一份周报" })).toBeTruthy();
    // A long message is described by its opening words.
    expect(
      screen.getByRole("button", {
        name: "复制用户输入文本",
        description: "再写一份月报，内容包括本月的销售额、新客户数量、主要问题以及下个月的计划安排和预…",
      }),
    ).toBeTruthy();
    for (const name of ["点赞", "不喜欢", "复制助手回答文本"]) {
      const buttons = screen.getAllByRole("button", { name });
      const described = (text: string) => screen.queryAllByRole("button", { name, description: text });
      expect(buttons.length).toBeGreaterThan(0);
      // Each reply's buttons say whose they are; the words of one reply on one line.
      expect([...described("周报已写好， 放在 工作区。"), ...described("月报也写好了。")]).toEqual(buttons);
    }
  });
});
