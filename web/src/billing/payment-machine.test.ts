import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePaidGateway, type FakePaidGateway, type ScriptedStatus } from "./fake-paid-gateway";
import { createPaidFeatureStore, PaymentQueryTimeoutError, type PaidFeatureStore } from "./paid-store";

interface Harness {
  store: PaidFeatureStore;
  gateway: FakePaidGateway;
  userRefreshes: () => number;
  advance: (ms: number) => Promise<void>;
}

const MINUTE = 60_000;

function setUp(statuses: ScriptedStatus[]): Harness {
  const gateway = createFakePaidGateway();
  gateway.statuses = [...statuses];
  let refreshes = 0;
  const store = createRoot(() =>
    createPaidFeatureStore({
      gateway,
      getCreditUpgradeConfirmed: () => true,
      markCreditUpgradeConfirmed: () => {},
      refreshUserInfo: () => {
        refreshes += 1;
      },
    }),
  );
  return {
    store,
    gateway,
    userRefreshes: () => refreshes,
    advance: async (ms) => {
      await vi.advanceTimersByTimeAsync(ms);
    },
  };
}

async function start(h: Harness, channel: "alipay" | "wechat" = "alipay") {
  await h.store.loadCatalog();
  const started = await h.store.startPayment("turbo", channel);
  expect(started).toBe(true);
}

interface Row {
  name: string;
  statuses: ScriptedStatus[];
  run: (h: Harness) => Promise<void>;
  kind: string;
  orders?: number; // orders created
  queries?: number; // status queries sent
  check?: (h: Harness) => void;
}

const rows: Row[] = [
  {
    name: "created answers keep polling every 1.5 s until paid, then delivery polls every 3 s until completed",
    statuses: ["created", "created", "paid", "paid", "completed"],
    run: async (h) => {
      await start(h);
      await h.advance(1500); // created
      await h.advance(1500); // created
      await h.advance(1500); // paid
      expect(h.store.paymentState().kind).toBe("delivering");
      await h.advance(2999);
      expect(h.gateway.calls.status).toHaveLength(3);
      await h.advance(1); // paid again
      await h.advance(3000); // completed
    },
    kind: "succeeded",
    orders: 1,
    queries: 5,
    check: (h) => {
      // The paid refresh ran once (catalogue again), the delivered refresh once (catalogue, user).
      expect(h.gateway.calls.catalog).toBe(3);
      expect(h.userRefreshes()).toBe(1);
    },
  },
  {
    name: "the expiry timer ends the payment window even while the service never answers",
    statuses: ["created"],
    run: async (h) => {
      await start(h);
      await h.advance(15 * MINUTE);
    },
    kind: "expired",
    check: (h) => {
      const state = h.store.paymentState();
      expect(state.kind === "expired" && state.session.status).toBe("expired");
    },
  },
  {
    name: "an expired answer from the service ends polling",
    statuses: ["created", "expired"],
    run: async (h) => {
      await start(h);
      await h.advance(3000);
      await h.advance(60_000);
    },
    kind: "expired",
    queries: 2,
  },
  {
    name: "failed and closed answers end polling",
    statuses: ["failed"],
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      await h.advance(60_000);
    },
    kind: "failed",
    queries: 1,
  },
  {
    name: "three consecutive failed queries while waiting end in error with the session",
    statuses: ["fail", "fail", "fail"],
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      expect(h.store.paymentState()).toMatchObject({ kind: "ready", pollError: expect.anything() });
      await h.advance(1500);
      await h.advance(1500);
      await h.advance(60_000);
    },
    kind: "error",
    queries: 3,
    check: (h) => expect(h.store.paymentState()).toMatchObject({ kind: "error", session: { sessionId: "O1" } }),
  },
  {
    name: "a successful query between failures resets the count",
    statuses: ["fail", "fail", "created", "fail", "fail"],
    run: async (h) => {
      await start(h);
      for (let i = 0; i < 5; i += 1) await h.advance(1500);
    },
    kind: "ready",
    queries: 5,
  },
  {
    name: "a query that takes over 10 s is aborted and counts as a failure",
    statuses: ["hang", "hang", "hang"],
    run: async (h) => {
      await start(h);
      await h.advance(1500 + 10_000);
      const state = h.store.paymentState();
      expect(state.kind === "ready" && state.pollError).toBeInstanceOf(PaymentQueryTimeoutError);
      await h.advance(1500 + 10_000);
      await h.advance(1500 + 10_000);
    },
    kind: "error",
    queries: 3,
  },
  {
    name: "delivery polling stops after 20 paid queries; refreshing resumes it with the counters reset",
    statuses: Array<ScriptedStatus>(20).fill("paid").concat(["completed"]),
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      for (let i = 0; i < 25; i += 1) await h.advance(3000);
      expect(h.store.paymentState()).toMatchObject({ kind: "delivering", pollingStopped: true });
      expect(h.gateway.calls.status).toHaveLength(20);
      expect(h.store.refreshPaymentStatus()).toBe(true);
      await h.advance(0);
    },
    kind: "succeeded",
    queries: 21,
  },
  {
    name: "three failures while delivering stop polling without leaving delivering",
    statuses: ["paid", "fail", "fail", "fail"],
    run: async (h) => {
      await start(h);
      for (let i = 0; i < 6; i += 1) await h.advance(3000);
    },
    kind: "delivering",
    queries: 4,
    check: (h) => expect(h.store.paymentState()).toMatchObject({ pollingStopped: true, pollError: expect.anything() }),
  },
  {
    name: "switching the channel queries the old order once and keeps it when it was paid meanwhile",
    statuses: ["created", "paid"],
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      expect(await h.store.restartPayment("wechat")).toBe(true);
    },
    kind: "delivering",
    orders: 1,
    queries: 2,
  },
  {
    name: "switching the channel of an unpaid order creates a new order on the new channel",
    statuses: ["created"],
    run: async (h) => {
      await start(h);
      expect(await h.store.restartPayment("wechat")).toBe(true);
    },
    kind: "ready",
    orders: 2,
    queries: 1,
    check: (h) => {
      expect(h.gateway.calls.create).toEqual(["turbo/alipay", "turbo/wechat"]);
      expect(h.store.paymentState()).toMatchObject({ session: { sessionId: "O2", channel: "wechat" } });
    },
  },
  {
    name: "restarting when the one query fails gives error with the session and no new order",
    statuses: ["fail"],
    run: async (h) => {
      await start(h);
      expect(await h.store.restartPayment()).toBe(false);
    },
    kind: "error",
    orders: 1,
    queries: 1,
  },
  {
    name: "an expired order is paid again with a new order",
    statuses: ["expired"],
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      expect(await h.store.restartPayment()).toBe(true);
    },
    kind: "ready",
    orders: 2,
  },
  {
    name: "refreshing an error with a session polls the same order again",
    statuses: ["fail", "fail", "fail", "created"],
    run: async (h) => {
      await start(h);
      for (let i = 0; i < 3; i += 1) await h.advance(1500);
      expect(h.store.refreshPaymentStatus()).toBe(true);
      await h.advance(0);
    },
    kind: "ready",
    orders: 1,
    queries: 4,
  },
  {
    name: "closing the dialog during the creation drops the late answer",
    statuses: [],
    run: async (h) => {
      await h.store.loadCatalog();
      h.gateway.holdCreation();
      const started = h.store.startPayment("turbo");
      expect(await h.store.startPayment("rocket")).toBe(false);
      h.store.cancelPayment();
      h.gateway.releaseCreation();
      await started;
      await h.advance(60_000);
    },
    kind: "idle",
    orders: 1,
    queries: 0,
  },
  {
    name: "a paid order left before delivery is shown again by the next start, without a new order",
    statuses: ["paid", "paid", "completed"],
    run: async (h) => {
      await start(h);
      await h.advance(1500);
      h.store.cancelPayment();
      await h.advance(60_000);
      expect(h.store.paymentState().kind).toBe("idle");
      expect(await h.store.startPayment("rocket", "wechat")).toBe(true);
      expect(h.store.paymentState()).toMatchObject({ kind: "delivering", session: { sessionId: "O1" } });
      await h.advance(3000);
      await h.advance(3000);
    },
    kind: "succeeded",
    orders: 1,
    queries: 3,
    check: (h) => expect(h.gateway.calls.catalog).toBe(3), // load, paid refresh once, delivered refresh once
  },
  {
    name: "a failed creation gives error without a session",
    statuses: [],
    run: async (h) => {
      h.gateway.failNext.create = new Error("offline");
      await start(h);
    },
    kind: "error",
    queries: 0,
    check: (h) => {
      const state = h.store.paymentState();
      expect(state.kind === "error" && state.session).toBeUndefined();
    },
  },
  {
    name: "a plan that is not purchasable starts nothing",
    statuses: [],
    run: async (h) => {
      await h.store.loadCatalog();
      expect(await h.store.startPayment("experience")).toBe(false);
    },
    kind: "idle",
    orders: 0,
  },
];

describe("payment state machine", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date("2026-06-01T10:00:00+08:00") });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(rows)("$name", async (row) => {
    const h = setUp(row.statuses);
    await row.run(h);
    expect(h.store.paymentState().kind).toBe(row.kind);
    if (row.orders !== undefined) expect(h.gateway.calls.create).toHaveLength(row.orders);
    if (row.queries !== undefined) expect(h.gateway.calls.status).toHaveLength(row.queries);
    row.check?.(h);
    h.store.cancelPayment();
  });

  it("cancelling stops every timer: no query is sent afterwards", async () => {
    const h = setUp(["created", "created", "created"]);
    await start(h);
    await h.advance(1500);
    h.store.cancelPayment();
    await h.advance(20 * MINUTE);
    expect(h.gateway.calls.status).toHaveLength(1);
    expect(h.store.paymentState().kind).toBe("idle");
  });
});
