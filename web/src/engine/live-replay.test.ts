// Live equals replay: each scripted turn of the stand-in engine is followed live through the
// engine client and the session store, then its rollout is read back the way the native history
// command reads it and converted; both models must show the same conversation.
//
// The comparison rule: user messages are left out (the page shows the user's own message from
// the composer while the turn runs; only the rollout holds it), and so are ids, times, reconnect
// notices (they go away once the stream recovers), command output while it streams (only the
// end's output is kept) and the text a turn streamed before it was stopped (the engine keeps only
// finished messages, so a message that holds an abort notice is compared without its text).
// Every assistant part is compared by its kind and what it shows: text,
// tool name, title, status and output, error text and code, approval decision, answers.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { createRoot, createSignal } from "solid-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { createExecutionTracker } from "./execution-tracker";
import type { ConversationMessage } from "./message-model";
import { convertRolloutHistory } from "./rollout-converter";
import { createSessionStore } from "./session-store";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "../../..");
const ENGINE = join(ROOT, "build/bin/morvanta");

type Json = Record<string, unknown>;

/** The stand-in engine over its JSON-RPC lines. */
class Engine {
  private child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private waiting = new Map<number, (message: Json) => void>();
  onNotification: (message: Json) => void = () => {};
  onRequest: (message: Json) => void = () => {};

  constructor(home: string) {
    this.child = spawn(ENGINE, ["app-server"], {
      env: { ...process.env, MORVANTA_HOME: home, MORVANTA_SDK_ACCESS_KEY: "test-key" },
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      let message: Json;
      try {
        message = JSON.parse(line) as Json;
      } catch {
        return;
      }
      if (typeof message.method === "string" && message.id !== undefined) this.onRequest(message);
      else if (typeof message.method === "string") this.onNotification(message);
      else this.waiting.get(message.id as number)?.(message);
    });
  }

  call(method: string, params: Json = {}): Promise<Json> {
    const id = this.nextId++;
    this.child.stdin.write(`${JSON.stringify({ id, method, params })}\n`);
    return new Promise((resolve, reject) =>
      this.waiting.set(id, (message) =>
        message.error ? reject(new Error(JSON.stringify(message.error))) : resolve((message.result ?? {}) as Json),
      ),
    );
  }

  answer(id: unknown, result: Json) {
    this.child.stdin.write(`${JSON.stringify({ id, result })}\n`);
  }

  stop() {
    this.child.kill();
  }
}

/** The rollout's records as the native history command hands them to the page. */
function historyEntries(path: string): unknown[] {
  const entries: unknown[] = [];
  for (const line of readFileSync(path, "utf8").split("\n")) {
    if (!line.trim()) continue;
    const record = JSON.parse(line) as Json;
    const payload = record.payload as Json | undefined;
    if (!payload || typeof payload !== "object") continue;
    if (record.type === "event_msg") entries.push(payload);
    else if (record.type === "approval_decision") entries.push({ type: "approval_decision", payload });
    else if (record.type === "response_item") {
      if (payload.type === "ghost_snapshot" || payload.type === "reasoning") continue;
      if (payload.type === "message" && payload.role !== "user") continue;
      entries.push({ type: "response_item", payload });
    }
  }
  return entries;
}

function comparable(messages: ConversationMessage[]) {
  return messages
    .filter((m) => m.info.role === "assistant")
    .flatMap((m) => {
      const stopped = m.parts.some((p) => p.type === "abort-summary");
      return m.parts.flatMap((p): unknown[][] => {
        if (stopped && p.type === "text") return [];
        switch (p.type) {
          case "text":
          case "reasoning":
          case "abort-summary":
            return [[p.type, p.text]];
          case "error":
            return [[p.type, p.text, p.errorCode ?? null]];
          case "tool":
            return [[p.type, p.tool, p.state.title, p.state.status, p.state.output ?? null]];
          case "approval-summary":
            return [[p.type, p.approval_summary.decision, p.approval_summary.content]];
          case "user-input-summary":
            return [[p.type, p.user_input_summary.answers]];
          case "transient-error":
            return [];
          default:
            return [[p.type]];
        }
      });
    });
}

const ANSWERS = { "选哪种格式？": "PDF", "还要什么？": "A, B" };

const SCENARIOS: Array<[string, string]> = [
  ["plain reply", "hello there"],
  ["formatted reply", "[[markdown]] report"],
  ["reasoning as deltas", "[[reasoning]] think"],
  ["reasoning as one message", "[[reasoning-full]] think"],
  ["command", "[[exec]] list"],
  ["patch", "[[patch notes.md]]"],
  ["tool call", "[[mcp]] search"],
  ["plan", "[[plan]] steps"],
  ["command approval", "[[approve-exec low]] clean"],
  ["patch approval", "[[approve-patch n.md]] write"],
  ["question", "[[ask]] choose"],
  ["error", "[[error 20801]] fail"],
  ["retried stream error", "[[retry]] wobble"],
  ["final stream error", "[[stream-error]] drop"],
  ["interrupted turn", "[[slow 5]] wait"],
];

describe.skipIf(!existsSync(ENGINE))("live and replayed conversations", () => {
  let home: string;
  let engine: Engine;
  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), "velquor-live-replay-"));
    engine = new Engine(home);
  });
  afterAll(() => {
    engine.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it.each(SCENARIOS)(
    "%s",
    async (_name, prompt) => {
      resetEngineClientState();
      await engine.call("initialize", {});
      const created = await engine.call("newConversation", { cwd: home });
      const conversationId = created.conversationId as string;
      const rolloutPath = created.rolloutPath as string;
      await engine.call("addConversationListener", { conversationId });

      const pendingRequests = new Map<number, Json>();
      const fake = installFakeBridge(async (name, raw) => {
        const args = (raw ?? {}) as Json;
        switch (name) {
          case "morvanta_health":
            return { healthy: true, version: "0.8.12" };
          case "morvanta_list_sessions":
            return [{ conversationId, path: rolloutPath }];
          case "morvanta_load_rollout_history":
            return [];
          case "morvanta_list_approvals":
            return Array.from(pendingRequests.values());
          case "morvanta_respond_approval":
          case "morvanta_respond_user_input": {
            const request = pendingRequests.get(args.requestId as number);
            if (!request || args.generation !== request.generation) throw new Error("no such request");
            pendingRequests.delete(args.requestId as number);
            // As the native side does: the engine gets the answer, the rollout the decision.
            if (name === "morvanta_respond_approval") {
              const { appendFileSync } = await import("node:fs");
              appendFileSync(
                rolloutPath,
                `${JSON.stringify({ type: "approval_decision", payload: { ...request, decision: args.decision } })}\n`,
              );
              engine.answer(request.id, { decision: args.decision });
            } else {
              engine.answer(request.id, { answers: args.answers });
            }
            return null;
          }
          default:
            throw new Error(`Command ${name} not found`);
        }
      });

      const t = createRoot((dispose) => {
        const [client, setClient] = createSignal<EngineClient | null>(null);
        const [selected, setSelected] = createSignal<string | null>(null);
        const store = createSessionStore({
          client,
          selectedSessionId: selected,
          setSelectedSessionId: setSelected,
          setError: () => {},
          tracker: createExecutionTracker(Date.now, () => {}),
        });
        setClient(createEngineClient());
        return { store, dispose };
      });
      await t.store.loadSessions();
      await t.store.selectSession(conversationId);

      let finish!: () => void;
      const ended = new Promise<void>((resolve) => (finish = resolve));
      engine.onNotification = (message) => {
        const params = message.params as Json;
        const msg = params.msg as Json;
        const type = msg.type as string;
        if (type === "error" || (type === "stream_error" && !String(msg.message).startsWith("Reconnecting"))) {
          // The native relay keeps a copy of a terminal error in the rollout.
          void import("node:fs").then(({ appendFileSync }) =>
            appendFileSync(
              rolloutPath,
              `${JSON.stringify({ type: "event_msg", debugSource: "velquor_host", payload: msg })}\n`,
            ),
          );
        }
        fake.emit("morvanta-event", { conversationId: params.conversationId, turnId: params.id, msg });
        if (type === "task_complete" || type === "turn_aborted") finish();
        if (type === "agent_message_content_delta" && prompt.startsWith("[[slow") && String(msg.delta) === ".") {
          void engine.call("interruptConversation", { conversationId });
        }
      };
      engine.onRequest = (message) => {
        const id = message.id as number;
        pendingRequests.set(id, { generation: 1, id, method: message.method, params: message.params });
        fake.emit("morvanta-approval", { generation: 1, id, method: message.method, params: message.params });
        setTimeout(() => {
          const request = t.store.pendingPermissions().find((r) => r.id === `1:${id}`);
          if (!request) return;
          if (request.request_type === "user_input") void t.store.respondUserInput(request.id, ANSWERS);
          else void t.store.respondPermission(request.id, "approved");
        }, 50);
      };

      await engine.call("sendUserTurn", {
        conversationId,
        items: [{ type: "text", data: { text: prompt } }],
        cwd: home,
      });
      await ended;
      await new Promise((resolve) => setTimeout(resolve, 100));

      const live = comparable(t.store.messages());
      const replay = comparable(convertRolloutHistory(historyEntries(rolloutPath), conversationId).messages);
      t.dispose();
      expect(live.length).toBeGreaterThan(0);
      expect(replay).toEqual(live);
    },
    20000,
  );
});
