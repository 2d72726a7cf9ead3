// One-time notices the user closed whose acknowledgement the service has not taken yet. Closing
// a notice never waits for the service: the acknowledgement is kept here per account (in local
// storage, so a restart keeps it too) and sent whenever the service answers: at once, after
// each pause of a growing series, and as soon as any other request of the page is answered.
// While one is kept, the notice counts as acknowledged for that account.
import { createSignal } from "solid-js";
import { ApiError } from "./api-client";

export type AcknowledgementKind = "expert-feature" | "credit-upgrade";

export const PENDING_ACKNOWLEDGEMENTS_KEY = "velquor.pending-acknowledgements.v1";
/** Pauses before the next try; the last one repeats. */
export const ACKNOWLEDGEMENT_RETRY_MS = [2_000, 5_000, 10_000, 20_000, 30_000] as const;

const KINDS: readonly AcknowledgementKind[] = ["expert-feature", "credit-upgrade"];

export interface PendingAcknowledgementsOptions {
  storage: () => Storage | null;
  /** The signed-in account (its access token sends); null while signed out. */
  account: () => string | null;
  /** One try of sending the acknowledgement for the signed-in account; rejects on failure. */
  send: (kind: AcknowledgementKind) => Promise<void>;
  retryDelaysMs?: readonly number[];
}

type Pending = Record<string, AcknowledgementKind[]>;

function load(storage: Storage | null): Pending {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(PENDING_ACKNOWLEDGEMENTS_KEY) ?? "{}");
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Pending = {};
    for (const [account, kinds] of Object.entries(parsed)) {
      if (!Array.isArray(kinds)) continue;
      const known = KINDS.filter((kind) => kinds.includes(kind));
      if (known.length > 0) out[account] = known;
    }
    return out;
  } catch {
    return {};
  }
}

/** A refusal the service means: sending the same again cannot succeed. */
function refused(error: unknown): boolean {
  return (
    error instanceof ApiError &&
    error.status >= 400 &&
    error.status < 500 &&
    error.status !== 401 &&
    error.status !== 408 &&
    error.status !== 429
  );
}

export function createPendingAcknowledgements(options: PendingAcknowledgementsOptions) {
  const delays = options.retryDelaysMs ?? ACKNOWLEDGEMENT_RETRY_MS;
  const [pending, setPending] = createSignal<Pending>(load(options.storage()));
  let timer: ReturnType<typeof setTimeout> | undefined;
  let failures = 0;
  let running: Promise<void> | null = null;
  let again = false;

  const save = (next: Pending) => {
    setPending(next);
    try {
      options.storage()?.setItem(PENDING_ACKNOWLEDGEMENTS_KEY, JSON.stringify(next));
    } catch (error) {
      console.warn("[acknowledgements] not saved; kept for this run only", error);
    }
  };

  const remove = (account: string, kind: AcknowledgementKind) => {
    const left = (pending()[account] ?? []).filter((entry) => entry !== kind);
    const next = { ...pending() };
    if (left.length > 0) next[account] = left;
    else delete next[account];
    save(next);
  };

  const cancelRetry = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  /** Whether `kind` is kept unsent for `account` (reactive). */
  function isPending(account: string | null, kind: AcknowledgementKind): boolean {
    return account !== null && (pending()[account] ?? []).includes(kind);
  }

  /** Keeps the acknowledgement for the account and starts sending it. */
  function submit(account: string, kind: AcknowledgementKind): void {
    if (!isPending(account, kind)) save({ ...pending(), [account]: [...(pending()[account] ?? []), kind] });
    failures = 0;
    void deliver();
  }

  async function sendAll(): Promise<void> {
    const account = options.account();
    if (account === null) return;
    let failed = false;
    for (const kind of pending()[account] ?? []) {
      try {
        await options.send(kind);
        remove(account, kind);
        console.info(`[acknowledgements] ${kind} sent`);
      } catch (error) {
        if (options.account() !== account) return;
        if (refused(error)) {
          console.warn(`[acknowledgements] ${kind} refused by the service; dropped`, error);
          remove(account, kind);
        } else {
          console.info(`[acknowledgements] ${kind} not sent yet`, error);
          failed = true;
        }
      }
    }
    if (!failed || options.account() !== account) return;
    const pause = delays[Math.min(failures, delays.length - 1)] ?? 30_000;
    failures += 1;
    timer = setTimeout(() => {
      timer = undefined;
      void deliver();
    }, pause);
  }

  /** Sends what is kept for the signed-in account, once at a time. */
  function deliver(): Promise<void> {
    if (running) {
      // Kept while a round runs: one more round follows it.
      again = true;
      return running;
    }
    cancelRetry();
    running = sendAll().finally(() => {
      running = null;
      if (again) {
        again = false;
        void deliver();
      }
    });
    return running;
  }

  /** The service answered another request: a waiting retry goes at once. */
  function serviceAnswered(): void {
    if (timer === undefined) return;
    void deliver();
  }

  /** Stops retrying (a sign-out); what is kept stays for the account's next session. */
  function stop(): void {
    cancelRetry();
    failures = 0;
  }

  return { isPending, submit, deliver, serviceAnswered, stop };
}

export type PendingAcknowledgements = ReturnType<typeof createPendingAcknowledgements>;
