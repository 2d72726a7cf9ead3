// Measures the conversation view against a page that shows the same text as plain text:
// opening a 5,000-message session (time to the first painted frame) and 5,000 streamed deltas
// (longest gap between frames, and the longest task the browser reports while they stream). The
// result goes into the page title for run.mjs to read.
import "../../web/src/shell/styles.css";
import { createSignal, For, type JSX } from "solid-js";
import { render } from "solid-js/web";
import { SessionConversation } from "../../web/src/conversation/SessionConversation";
import type { ConversationSession } from "../../web/src/conversation/session-source";
import type { ConversationMessage } from "../../web/src/engine/message-model";

const params = new URLSearchParams(location.search);
const mode = params.get("mode") === "plain" ? "plain" : "conversation";
const MESSAGES = Number(params.get("messages") ?? 5000);
const DELTAS = Number(params.get("deltas") ?? 5000);

function replyText(i: number): string {
  const code = i % 10 === 0 ? `\n\n\`\`\`ts\nexport function step${i}(value: number) {\n  return value * ${i};\n}\n\`\`\`\n` : "";
  return `Reply **${i}**: the report is ready.\n\n- first point of ${i}\n- second point with \`code\`\n\nA closing paragraph with a [link](https://example.com/${i}).${code}`;
}

function message(i: number, text: string, role: "user" | "assistant"): ConversationMessage {
  const id = `m${i}`;
  return {
    info: { id, sessionID: "s", role, time: { created: i } },
    parts: [{ id: `${id}_t`, sessionID: "s", messageID: id, type: "text", text }],
  };
}

function sessionOf(messages: () => readonly ConversationMessage[], status: () => string): ConversationSession {
  return {
    selectedSessionId: () => "s",
    selectedSessionStatus: status,
    messages,
    todos: () => [],
    sessions: () => [],
    activePermission: () => null,
    activeSessionDirectory: () => null,
  };
}

function PlainList(props: { messages: readonly ConversationMessage[] }): JSX.Element {
  return (
    <div style={{ height: "100%", overflow: "auto" }}>
      <For each={props.messages}>
        {(m) => <div style={{ "white-space": "pre-wrap", margin: "20px 0" }}>{(m.parts[0] as { text: string }).text}</div>}
      </For>
    </div>
  );
}

/** The column that holds the conversation in the window: as high as the window, not its content. */
function ViewFrame(props: { children: JSX.Element }): JSX.Element {
  return <div style={{ height: "100%", display: "flex", "flex-direction": "column" }}>{props.children}</div>;
}

const nextPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));

async function openSession(root: HTMLElement): Promise<number> {
  const messages = Array.from({ length: MESSAGES }, (_, i) =>
    i % 2 === 0 ? message(i, `Question ${i}: please summarise the quarterly figures.`, "user") : message(i, replyText(i), "assistant"),
  );
  const start = performance.now();
  const dispose = render(
    () =>
      mode === "plain" ? (
        <PlainList messages={messages} />
      ) : (
        <ViewFrame>
          <SessionConversation sessionId="s" session={sessionOf(() => messages, () => "idle")} directory={null} scrollToRequest={0} />
        </ViewFrame>
      ),
    root,
  );
  const painted = await nextPaint();
  dispose();
  root.textContent = "";
  return painted - start;
}

/** The longest task the browser reports from now until stopped (0 where it reports none). */
function longestTask(): () => number {
  let longest = 0;
  try {
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: "longtask", buffered: false });
    return () => {
      observer.disconnect();
      return longest;
    };
  } catch {
    return () => 0;
  }
}

async function streamReply(root: HTMLElement): Promise<{ longestFrameGapMs: number; longestTaskMs: number }> {
  const [text, setText] = createSignal("");
  const [messages, setMessages] = createSignal<readonly ConversationMessage[]>([message(0, "Write the report.", "user")]);
  const update = (value: string) => {
    setText(value);
    setMessages([message(0, "Write the report.", "user"), message(1, value, "assistant")]);
  };
  const dispose = render(
    () =>
      mode === "plain" ? (
        <div style={{ height: "100%", overflow: "auto", "white-space": "pre-wrap" }}>{text()}</div>
      ) : (
        <ViewFrame>
          <SessionConversation sessionId="s" session={sessionOf(messages, () => "running")} directory={null} scrollToRequest={0} />
        </ViewFrame>
      ),
    root,
  );
  await nextPaint();
  let longest = 0;
  let last = performance.now();
  let measuring = true;
  const stopTasks = longestTask();
  const tick = (now: number) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (measuring) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // Deltas arrive as separate tasks, as bridge events do, about twenty a frame.
  const channel = new MessageChannel();
  let sent = 0;
  let reply = "";
  await new Promise<void>((resolve) => {
    channel.port1.onmessage = () => {
      const piece = sent % 200 === 0 ? "\n\n```ts\nconst total = items.reduce((a, b) => a + b, 0);\n```\n\n" : `word${sent} `;
      reply += piece;
      update(reply);
      sent += 1;
      if (sent >= DELTAS) resolve();
      else if (sent % 20 === 0) setTimeout(() => channel.port2.postMessage(0), 16);
      else channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  });
  await nextPaint();
  measuring = false;
  const longestTaskMs = stopTasks();
  dispose();
  return { longestFrameGapMs: longest, longestTaskMs };
}

async function main() {
  const root = document.getElementById("root")!;
  const firstPaintMs = await openSession(root);
  const streamed = await streamReply(root);
  document.title = `DONE ${JSON.stringify({ mode, firstPaintMs, ...streamed })}`;
}

main().catch((error) => {
  document.title = `FAILED ${String(error)}`;
});
