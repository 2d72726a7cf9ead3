import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./api-client";
import {
  type AcknowledgementKind,
  createPendingAcknowledgements,
  PENDING_ACKNOWLEDGEMENTS_KEY,
} from "./pending-acknowledgements";

const ACCOUNT = "13800138000";

/** A service that fails every try with `failure` until it is back. */
function service(failure: unknown = new TypeError("Failed to fetch")) {
  const state = { back: false, tries: [] as AcknowledgementKind[], taken: [] as AcknowledgementKind[] };
  const send = vi.fn(async (kind: AcknowledgementKind) => {
    state.tries.push(kind);
    if (!state.back) throw failure;
    state.taken.push(kind);
  });
  return { state, send };
}

function outbox(send: (kind: AcknowledgementKind) => Promise<void>, account: () => string | null = () => ACCOUNT) {
  return createRoot(() =>
    createPendingAcknowledgements({ storage: () => localStorage, account, send, retryDelaysMs: [1000, 4000] }),
  );
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("acknowledgements the service has not taken yet", () => {
  it("are kept while the service is away, retried after growing pauses, and taken once when it answers", async () => {
    const { state, send } = service();
    const acks = outbox(send);
    acks.submit(ACCOUNT, "expert-feature");
    expect(acks.isPending(ACCOUNT, "expert-feature")).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.tries).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(state.tries).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(state.tries).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.tries).toHaveLength(3);

    // Another request of the page was answered: the waiting retry goes at once.
    state.back = true;
    acks.serviceAnswered();
    await vi.advanceTimersByTimeAsync(0);
    expect(state.taken).toEqual(["expert-feature"]);
    expect(acks.isPending(ACCOUNT, "expert-feature")).toBe(false);
    expect(JSON.parse(localStorage.getItem(PENDING_ACKNOWLEDGEMENTS_KEY)!)).toEqual({});
    acks.serviceAnswered();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(state.tries).toHaveLength(4);
  });

  it("survive a restart and are sent for their own account only, once it is signed in", async () => {
    const first = service();
    outbox(first.send).submit(ACCOUNT, "credit-upgrade");
    await vi.advanceTimersByTimeAsync(0);

    let signedIn: string | null = "13900139000";
    const { state, send } = service();
    state.back = true;
    const acks = outbox(send, () => signedIn);
    expect(acks.isPending(ACCOUNT, "credit-upgrade")).toBe(true);
    expect(acks.isPending("13900139000", "credit-upgrade")).toBe(false);
    await acks.deliver();
    expect(state.tries).toEqual([]);
    signedIn = ACCOUNT;
    await acks.deliver();
    expect(state.taken).toEqual(["credit-upgrade"]);
    expect(acks.isPending(ACCOUNT, "credit-upgrade")).toBe(false);
  });

  it.each([
    ["a server fault", new ApiError("HTTP 500", 500), true],
    ["an unusable session (401 after the refresh could not be done)", new ApiError("HTTP 401", 401), true],
    ["too many requests", new ApiError("slow down", 429), true],
    ["no answer", new TypeError("Failed to fetch"), true],
    ["a refusal", new ApiError("bad request", 400), false],
    ["an unknown route", new ApiError("HTTP 404", 404), false],
  ])("after %s the acknowledgement is kept: %s", async (_name, failure, kept) => {
    const { state, send } = service(failure);
    const acks = outbox(send);
    acks.submit(ACCOUNT, "expert-feature");
    await vi.advanceTimersByTimeAsync(0);
    expect(acks.isPending(ACCOUNT, "expert-feature")).toBe(kept);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state.tries.length > 1).toBe(kept);
  });

  it("stop while signed out, and a stored list that is not theirs is ignored", async () => {
    localStorage.setItem(
      PENDING_ACKNOWLEDGEMENTS_KEY,
      JSON.stringify({ [ACCOUNT]: ["expert-feature", "other"], x: 5 }),
    );
    const { state, send } = service();
    const acks = outbox(send);
    expect(acks.isPending(ACCOUNT, "expert-feature")).toBe(true);
    await acks.deliver();
    expect(state.tries).toEqual(["expert-feature"]);
    acks.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(state.tries).toHaveLength(1);
    localStorage.setItem(PENDING_ACKNOWLEDGEMENTS_KEY, "not json");
    expect(outbox(send).isPending(ACCOUNT, "expert-feature")).toBe(false);
  });
});
