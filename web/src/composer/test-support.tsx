// A prompt store over a fake engine client and a fake session store, for the composer's tests.
import { createRoot, createSignal } from "solid-js";
import { vi } from "vitest";
import type { ConversationMessage } from "../engine/message-model";
import type { SessionRecord } from "../engine/engine-client";
import { createEngineRecovery, type EngineRecoveryOptions } from "../engine/engine-recovery";
import { createPromptStore, type PromptStoreOptions } from "./prompt-store";

export function record(id: string, directory = `/w/${id}`): SessionRecord {
  return {
    id,
    directory,
    workspacePath: null,
    title: "新任务",
    lastUserMessageAt: null,
    time: { created: 1, updated: 1 },
  };
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
    data,
  };
}

export function makePromptHarness(
  overrides: Partial<PromptStoreOptions> & Partial<Pick<EngineRecoveryOptions, "restart" | "reopenSession">> = {},
  selected: string | null = null,
) {
  const [selectedSessionId, setSelectedSessionId] = createSignal<string | null>(selected);
  const [messages, setMessages] = createSignal<ConversationMessage[]>([]);
  const [sessions, setSessions] = createSignal<SessionRecord[]>(selected ? [record(selected)] : []);
  const [statuses, setStatuses] = createSignal<Record<string, "running" | "idle">>({});
  const client = {
    global: {
      health: vi.fn(async () => ({ data: { healthy: true, version: "0.8.12" } })),
    },
    session: {
      create: vi.fn(async (_options: { directory?: string | null }) => ({ data: record("s-new") })),
      // The engine lists what it recorded: by default every task the page has.
      list: vi.fn(async () => ({ data: sessions() })),
      promptAsync: vi.fn(async (_input: unknown) => ({ data: { accepted: true as const } })),
      abort: vi.fn(async (_input: unknown) => ({ data: { ok: true as const, aborted: true as const } })),
    },
  };
  const errors: Array<string | null> = [];
  const sessionStore = {
    sessions,
    setSessions,
    sessionStatusById: statuses,
    messages,
    setMessages,
    upsertOptimisticSession: vi.fn((r: SessionRecord) =>
      setSessions((list) => [r, ...list.filter((s) => s.id !== r.id)]),
    ),
    loadSessions: vi.fn(async () => {}),
    setSessionStatus: vi.fn((id: string, status: "running" | "idle") => setStatuses((s) => ({ ...s, [id]: status }))),
    dismissPendingPermissionsForSession: vi.fn(),
  };
  const forceUpdate = { ensureAllowedToSend: vi.fn(async () => true), hasBlock: () => false };
  const tracker = { setExecutionContext: vi.fn(), clearExecutionContext: vi.fn() };
  let dispose = () => {};
  const store = createRoot((d) => {
    dispose = d;
    const { restart, reopenSession, ...options } = overrides;
    const engineClient = options.client ?? (() => client);
    return createPromptStore({
      client: engineClient,
      selectedSessionId,
      setSelectedSessionId,
      recovery: createEngineRecovery({
        client: engineClient,
        selectedSessionId,
        setSelectedSessionId,
        restart,
        reopenSession,
      }),
      sessionStore: sessionStore as unknown as PromptStoreOptions["sessionStore"],
      setError: (e) => errors.push(e),
      forceUpdate,
      tracker,
      storage: memoryStorage(),
      ...options,
    });
  });
  return {
    store,
    client,
    sessionStore,
    forceUpdate,
    tracker,
    errors,
    messages,
    setMessages,
    selectedSessionId,
    setSelectedSessionId,
    dispose,
  };
}
