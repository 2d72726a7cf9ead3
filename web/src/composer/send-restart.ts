// The restart at a send: an engine found gone or wedged is marked, and the next send (or the
// stop that found it so) starts another before it goes on. Owned by the prompt store; the mark
// ends with the engine that replaces the marked one.
import type { Accessor } from "solid-js";
import { ENGINE_BUSY, ENGINE_DISCONNECTED } from "../errors/error-text";
import type { EngineClient } from "../engine/engine-client";
import { type EngineRecovery, createEngineRecovery, EngineUnusableError } from "../engine/engine-recovery";
import { SendFailure } from "./send-failures";

export interface SendRestartOptions {
  client: Accessor<EngineClient | null | unknown>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (error: string | null) => void;
  recovery?: EngineRecovery;
  workspace?: { workspacePath?: () => string | null; chooseWorkspace?: (path: string) => void };
}

export function createSendRestart(options: SendRestartOptions) {
  const recovery =
    options.recovery ??
    createEngineRecovery({
      client: options.client,
      selectedSessionId: options.selectedSessionId,
      setSelectedSessionId: options.setSelectedSessionId,
    });

  return {
    markEngineUnusable: () => recovery.markUnusable(),
    /**
     * The person's stop found the engine gone or wedged: it ends here with every turn it ran, and
     * another engine starts (with the task shown opened again), so the stop ends as asked. Nothing
     * failed that the person did not ask for: no failure words.
     */
    async replaceEngineAfterStop() {
      recovery.markUnusable();
      await recovery
        .usableClient()
        .catch((error: unknown) => console.warn("[stop] starting the engine again failed", error));
    },
    /**
     * A send's call to the engine, given up when the engine is found wedged meanwhile (a stop it
     * never confirmed): the send then fails with the busy words and its content back, and the
     * next send starts the engine again.
     */
    untilWedged: <T>(engine: EngineClient, call: Promise<T>): Promise<T> =>
      recovery.whileUsable(engine, call).catch((error: unknown) => {
        if (error instanceof EngineUnusableError) throw new SendFailure(ENGINE_BUSY);
        throw error;
      }),
    /**
     * Shows why a send failed. The red line of a gone engine promises that the next send starts
     * it again, so the engine is marked for that wherever the line is shown.
     */
    showSendFailure(text: string) {
      if (text === ENGINE_DISCONNECTED) recovery.markUnusable();
      options.setError(text);
    },
    /**
     * The engine a send goes to: `engine`, or another started in place of a marked one (null
     * when none started). `setBusy` shows the composer busy meanwhile.
     */
    async engineForSend(engine: EngineClient, setBusy: (busy: boolean) => void): Promise<EngineClient | null> {
      if (!recovery.isUnusable()) return engine;
      // The restart begins a new task's page afresh: the folder chosen for the new task being
      // written stays chosen (its text, attachments and expert stay in the composer).
      const chosenFolder = options.selectedSessionId() === null ? (options.workspace?.workspacePath?.() ?? null) : null;
      let next: EngineClient | null;
      setBusy(true);
      try {
        next = await recovery.usableClient();
      } finally {
        setBusy(false);
      }
      if (!next) return null;
      if (chosenFolder && options.selectedSessionId() === null && !options.workspace?.workspacePath?.()) {
        options.workspace?.chooseWorkspace?.(chosenFolder);
      }
      return next;
    },
  };
}
