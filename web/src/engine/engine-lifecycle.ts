// Stops and (re)starts the engine from the page. Calls are chained and numbered: a newer call
// supersedes an older one at each of its checkpoints, so only the last requested state is reached.
import { isDesktopShell, invoke } from "../shell/bridge";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { redactedText } from "./redacted-text";

export interface EngineLifecycle {
  restart(): Promise<void>;
  stop(): Promise<void>;
}

export interface EngineLifecycleOptions {
  /** The expert catalogue and skills preparation; it is refused while an engine runs. */
  prepare: () => Promise<unknown>;
  cancelPreparation: () => void;
  setClient: (client: EngineClient | null) => void;
  setError: (error: string | null) => void;
  setOperationBusy: (busy: boolean) => void;
  sessionStore: {
    loadSessions(): Promise<void>;
    clearConversationState(): void;
  };
  setSelectedSessionId?: (id: string | null) => void;
  /** Ends what the page runs on the engine (the expert tasks) while the engine can still confirm it. */
  releaseEngine?: () => Promise<void>;
  /** The engine was stopped: nothing of what ran on it goes on. */
  engineStopped?: () => void;
  /** The engine has started (the native side has prepared its settings by then). */
  engineStarted?: () => void;
  resetWorkspace?: () => void;
  resetArtifactPreviews?: () => void;
  /** The client factory; tests give their own. */
  createClient?: () => EngineClient;
}

/**
 * How long a stop lets the page end what it runs on the engine before stopping the engine all the
 * same: on a wedged engine that ending may wait on calls that only the engine's stop ends.
 */
export const RELEASE_LIMIT_MS = 10_000;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : redactedText(error);
}

export function createEngineLifecycle(options: EngineLifecycleOptions): EngineLifecycle {
  let started = false;
  let generation = 0;
  let chain: Promise<void> = Promise.resolve();

  const clearPageState = () => {
    options.setSelectedSessionId?.(null);
    options.resetWorkspace?.();
    options.sessionStore.clearConversationState();
    options.resetArtifactPreviews?.();
  };

  async function stopStep() {
    console.info("[host] stopping");
    options.setOperationBusy(true);
    try {
      const released = options
        .releaseEngine?.()
        .catch((error: unknown) => console.warn("[host] release failed", error));
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), RELEASE_LIMIT_MS)));
      if ((await Promise.race([released, limit])) === "late") console.warn("[host] stopping before the release ended");
      clearTimeout(timer);
    } finally {
      options.setError(null);
    }
    try {
      if (isDesktopShell()) {
        await invoke("morvanta_stop");
        started = false;
      }
      options.engineStopped?.();
      resetEngineClientState();
      options.setClient(null);
      clearPageState();
    } catch (error) {
      options.setError(messageOf(error));
    } finally {
      options.setOperationBusy(false);
    }
  }

  async function connect() {
    options.setError(null);
    options.setOperationBusy(true);
    try {
      console.info("[host] connecting client");
      resetEngineClientState();
      options.setClient((options.createClient ?? createEngineClient)());
      await options.sessionStore.loadSessions();
      clearPageState();
    } catch (error) {
      console.error("[host] connect client failed", error);
      options.setClient(null);
      options.setError(messageOf(error));
    } finally {
      options.setOperationBusy(false);
    }
  }

  async function boot(mine: number) {
    if (!isDesktopShell()) return;
    try {
      console.info("[host] bootstrapping");
      await options.prepare();
      if (mine !== generation) return;
      if (!started) {
        console.info("[host] starting morvanta backend");
        await invoke("morvanta_start");
        started = true;
        console.info("[host] morvanta backend started");
        options.engineStarted?.();
      }
      if (mine !== generation) return;
      await connect();
    } catch (error) {
      if (mine === generation) options.setError(messageOf(error));
    }
  }

  function enqueue(withBoot: boolean): Promise<void> {
    const mine = ++generation;
    options.cancelPreparation();
    const step = async () => {
      if (mine !== generation) return;
      await stopStep();
      if (withBoot && mine === generation) await boot(mine);
    };
    const next = chain.then(step, step);
    chain = next.catch(() => {});
    return next;
  }

  return {
    restart: () => enqueue(true),
    stop: () => enqueue(false),
  };
}
