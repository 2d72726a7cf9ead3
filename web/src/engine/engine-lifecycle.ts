// Stops and (re)starts the engine from the page. Calls are chained and numbered: a newer call
// supersedes an older one at each of its checkpoints, so only the last requested state is reached.
import { isDesktopShell, invoke } from "../shell/bridge";
import { createEngineClient, type EngineClient, resetEngineClientState } from "./engine-client";
import { redactedText } from "./redacted-text";

export interface EngineLifecycle {
  restart(): Promise<void>;
  /**
   * Stops an engine found gone or wedged and starts another. It does not wait for the page to end
   * what it ran there (only the engine's stop ends that), and the person stays where they are
   * (the task shown is opened again by whoever asked): it answers the task shown once the new
   * engine is connected.
   */
  replace(): Promise<string | null>;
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
  selectedSessionId?: () => string | null;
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

/** One call of the lifecycle: its number, whether it keeps the task shown, and that task. */
interface Step {
  mine: number;
  keepsSelection: boolean;
  shown: string | null;
}

export function createEngineLifecycle(options: EngineLifecycleOptions): EngineLifecycle {
  let started = false;
  let generation = 0;
  let chain: Promise<void> = Promise.resolve();

  const clearPageState = (step: Step) => {
    step.shown = options.selectedSessionId?.() ?? null;
    if (!step.keepsSelection) options.setSelectedSessionId?.(null);
    options.resetWorkspace?.();
    options.sessionStore.clearConversationState();
    options.resetArtifactPreviews?.();
  };

  async function stopStep(step: Step, replacing: boolean) {
    console.info("[host] stopping");
    options.setOperationBusy(true);
    try {
      const released = options
        .releaseEngine?.()
        .catch((error: unknown) => console.warn("[host] release failed", error));
      // A gone or wedged engine confirms nothing: what ran there ends with its stop.
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<"late">(
        (resolve) => (timer = setTimeout(() => resolve("late"), replacing ? 0 : RELEASE_LIMIT_MS)),
      );
      if ((await Promise.race([released, limit])) === "late" && !replacing)
        console.warn("[host] stopping before the release ended");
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
      clearPageState(step);
    } catch (error) {
      options.setError(messageOf(error));
    } finally {
      options.setOperationBusy(false);
    }
  }

  async function connect(step: Step) {
    options.setError(null);
    options.setOperationBusy(true);
    try {
      console.info("[host] connecting client");
      resetEngineClientState();
      options.setClient((options.createClient ?? createEngineClient)());
      await options.sessionStore.loadSessions();
      clearPageState(step);
    } catch (error) {
      console.error("[host] connect client failed", error);
      options.setClient(null);
      options.setError(messageOf(error));
    } finally {
      options.setOperationBusy(false);
    }
  }

  async function boot(step: Step) {
    const { mine } = step;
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
      await connect(step);
    } catch (error) {
      if (mine === generation) options.setError(messageOf(error));
    }
  }

  function enqueue(withBoot: boolean, replacing = false): Promise<Step> {
    const step: Step = { mine: ++generation, keepsSelection: replacing, shown: null };
    options.cancelPreparation();
    const run = async () => {
      if (step.mine !== generation) return step;
      await stopStep(step, step.keepsSelection);
      if (withBoot && step.mine === generation) await boot(step);
      return step;
    };
    const next = chain.then(run, run);
    chain = next.then(
      () => {},
      () => {},
    );
    return next;
  }

  return {
    restart: () => enqueue(true).then(() => {}),
    replace: () => enqueue(true, true).then((step) => step.shown),
    stop: () => enqueue(false).then(() => {}),
  };
}
