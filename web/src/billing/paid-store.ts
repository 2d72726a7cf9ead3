// The paid-feature store: the page's reactive state of plans, the credit ledger, activity
// packages, orders and the credit-upgrade notice, and the payment of one order from its
// creation to the delivery of its credits (polling, expiry, delivery polling).
//
// Every payment operation raises one generation counter; timers, status answers and
// creations carry the generation they began under and are dropped once it is not the newest.
import { type Accessor, createSignal } from "solid-js";
import type { PaidFeatureGateway } from "./paid-gateway";
import type {
  BenefitPackage,
  CreditTransaction,
  OrderRecord,
  PagedResult,
  PageQuery,
  PaidPlan,
  PaymentChannel,
  PaymentSession,
  PlanCatalog,
  PlanId,
  RedemptionResult,
} from "./paid-model";

export type LoadStatus = "idle" | "loading" | "ready" | "error";

export type PaymentState =
  | { kind: "idle" }
  | { kind: "creating"; plan: PaidPlan; channel: PaymentChannel }
  | { kind: "ready"; session: PaymentSession; pollError?: unknown }
  | { kind: "delivering"; session: PaymentSession; pollingStopped: boolean; pollError?: unknown }
  | { kind: "expired"; session: PaymentSession }
  | { kind: "failed"; session: PaymentSession }
  | { kind: "closed"; session: PaymentSession }
  | { kind: "succeeded"; session: PaymentSession }
  | { kind: "error"; plan: PaidPlan; channel: PaymentChannel; error: unknown; session?: PaymentSession };

/** The gateway operations the store uses (the gateway itself, or a fake in tests). */
export type PaidFeatureGatewayPort = Pick<
  PaidFeatureGateway,
  | "getCatalog"
  | "getCreditTransactions"
  | "getBenefitPackages"
  | "getOrders"
  | "acknowledgeCreditUpgradeNotice"
  | "redeemCode"
  | "createPaymentSession"
  | "getPaymentSession"
>;

export interface PaidFeatureStoreOptions {
  gateway: PaidFeatureGatewayPort;
  getCreditUpgradeConfirmed: () => boolean | null | undefined;
  markCreditUpgradeConfirmed: () => Promise<void> | void;
  refreshUserInfo: () => Promise<void> | void;
  /** When given, sends the credit-upgrade acknowledgement later in the store's place. */
  handOverCreditUpgrade?: () => void;
  paymentPollRequestTimeoutMs?: number;
  paidDeliveryPollIntervalMs?: number;
  maxPaidDeliveryPollAttempts?: number;
  now?: () => number;
}

export const MAX_CONSECUTIVE_POLL_FAILURES = 3;

/** A status query that ran out of time (counts as a failed query). */
export class PaymentQueryTimeoutError extends Error {
  override readonly name = "PaymentQueryTimeoutError";
  constructor() {
    super("Payment status query timed out");
  }
}

interface LoadOptions {
  force?: boolean;
}

interface Collection<T, Q> {
  data: Accessor<T | null>;
  status: Accessor<LoadStatus>;
  load: (query: Q, options?: LoadOptions) => Promise<T>;
  lastQuery: () => Q | null;
}

function createCollection<T, Q>(fetch: (query: Q) => Promise<T>, sameQuery: (a: Q, b: Q) => boolean): Collection<T, Q> {
  const [data, setData] = createSignal<T | null>(null);
  const [status, setStatus] = createSignal<LoadStatus>("idle");
  let inFlight: { promise: Promise<T>; query: Q } | null = null;
  let lastQuery: Q | null = null;
  let generation = 0;

  const load = (query: Q, options: LoadOptions = {}): Promise<T> => {
    const current = data();
    if (
      !options.force &&
      status() === "ready" &&
      current !== null &&
      lastQuery !== null &&
      sameQuery(lastQuery, query)
    ) {
      return Promise.resolve(current);
    }
    if (!options.force && inFlight && sameQuery(inFlight.query, query)) return inFlight.promise;
    lastQuery = query;
    const mine = ++generation;
    setStatus("loading");
    const promise = fetch(query).then(
      (answer) => {
        if (mine === generation) {
          setData(() => answer);
          setStatus("ready");
        }
        return answer;
      },
      (error: unknown) => {
        if (mine === generation) setStatus("error");
        throw error;
      },
    );
    const slot = { promise, query };
    inFlight = slot;
    const settle = () => {
      if (inFlight === slot) inFlight = null;
    };
    promise.then(settle, settle);
    return promise;
  };
  return { data, status, load, lastQuery: () => lastQuery };
}

const samePage = (a: PageQuery, b: PageQuery) => a.page === b.page && a.pageSize === b.pageSize;
const ignore = () => {};

export function createPaidFeatureStore(options: PaidFeatureStoreOptions) {
  const { gateway } = options;
  const queryTimeoutMs = options.paymentPollRequestTimeoutMs ?? 10_000;
  const deliveryIntervalMs = options.paidDeliveryPollIntervalMs ?? 3000;
  const maxPaidQueries = options.maxPaidDeliveryPollAttempts ?? 20;
  const now = options.now ?? Date.now;

  // ---- collections -------------------------------------------------------------------------------

  const catalog = createCollection<PlanCatalog, null>(
    () => gateway.getCatalog(),
    () => true,
  );
  const ledger = createCollection<PagedResult<CreditTransaction>, PageQuery>(
    (q) => gateway.getCreditTransactions(q),
    samePage,
  );
  const packages = createCollection<PagedResult<BenefitPackage>, PageQuery>(
    (q) => gateway.getBenefitPackages(q),
    samePage,
  );
  const orders = createCollection<PagedResult<OrderRecord>, PageQuery>((q) => gateway.getOrders(q), samePage);

  const reloadWhereLoaded = <T>(collection: Collection<T, PageQuery>) => {
    const query = collection.lastQuery();
    return query ? collection.load(query, { force: true }) : Promise.resolve();
  };
  const settleAll = async (loads: (() => Promise<unknown> | void)[]) => {
    await Promise.allSettled(loads.map(async (load) => load()));
  };
  const paidRefresh = () => settleAll([() => catalog.load(null, { force: true }), () => reloadWhereLoaded(orders)]);
  const deliveredRefresh = () =>
    settleAll([
      () => catalog.load(null, { force: true }),
      () => reloadWhereLoaded(ledger),
      () => reloadWhereLoaded(packages),
      () => reloadWhereLoaded(orders),
      () => options.refreshUserInfo(),
    ]);
  const redemptionRefresh = () =>
    settleAll([() => reloadWhereLoaded(ledger), () => reloadWhereLoaded(packages), () => options.refreshUserInfo()]);

  // ---- the credit-upgrade notice --------------------------------------------------------------------

  const [acknowledged, setAcknowledged] = createSignal(false);
  const creditUpgradeNotice = () => ({ shouldShow: !acknowledged() && options.getCreditUpgradeConfirmed() === false });
  const acknowledgeCreditUpgradeNotice = async () => {
    const handOver = options.handOverCreditUpgrade;
    if (!handOver) {
      await gateway.acknowledgeCreditUpgradeNotice();
      await options.markCreditUpgradeConfirmed();
      setAcknowledged(true);
      return;
    }
    // Closed at once; the acknowledgement reaches the service when it answers.
    handOver();
    setAcknowledged(true);
    try {
      await options.markCreditUpgradeConfirmed();
    } catch (error) {
      console.warn("[billing] the credit-upgrade confirmation was not stored", error);
    }
  };

  // ---- the payment ---------------------------------------------------------------------------------

  const [paymentState, setPaymentState] = createSignal<PaymentState>({ kind: "idle" });
  let generation = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let expiryTimer: ReturnType<typeof setTimeout> | null = null;
  let query: AbortController | null = null;
  let creation: AbortController | null = null;
  let failures = 0;
  let paidQueries = 0;
  let pendingPaid: PaymentSession | null = null;
  const paidRefreshed = new Set<string>();
  const deliveredRefreshed = new Set<string>();

  const cancelPoll = () => {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  };
  const cancelExpiry = () => {
    if (expiryTimer !== null) clearTimeout(expiryTimer);
    expiryTimer = null;
  };
  const abortQuery = () => {
    query?.abort();
    query = null;
  };
  const resetCounters = () => {
    failures = 0;
    paidQueries = 0;
  };

  const armExpiry = (session: PaymentSession, gen: number) => {
    cancelExpiry();
    const delay = Math.max(0, Date.parse(session.qrExpiresAt) - now());
    expiryTimer = setTimeout(() => {
      expiryTimer = null;
      if (gen !== generation) return;
      const state = paymentState();
      if ((state.kind !== "ready" && state.kind !== "error") || state.session?.sessionId !== session.sessionId) return;
      cancelPoll();
      abortQuery();
      setPaymentState({ kind: "expired", session: { ...state.session, status: "expired" } });
    }, delay);
  };

  const schedulePoll = (gen: number, orderNo: string, delay: number) => {
    cancelPoll();
    pollTimer = setTimeout(() => {
      pollTimer = null;
      if (gen === generation) queryStatus(gen, orderNo, true).catch(ignore);
    }, delay);
  };

  const applyStatus = (session: PaymentSession, gen: number) => {
    if (gen !== generation) return;
    const orderNo = session.sessionId;
    if (session.status === "created") {
      resetCounters();
      setPaymentState({ kind: "ready", session });
      armExpiry(session, gen);
      schedulePoll(gen, orderNo, session.pollAfterMs);
      return;
    }
    cancelExpiry();
    if (session.status === "paid") {
      failures = 0;
      pendingPaid = session;
      const stopped = paidQueries >= maxPaidQueries;
      setPaymentState({ kind: "delivering", session, pollingStopped: stopped });
      if (!stopped) schedulePoll(gen, orderNo, deliveryIntervalMs);
      if (!paidRefreshed.has(orderNo)) {
        paidRefreshed.add(orderNo);
        void paidRefresh();
      }
      return;
    }
    cancelPoll();
    pendingPaid = null;
    if (session.status === "completed") {
      setPaymentState({ kind: "succeeded", session });
      if (!deliveredRefreshed.has(orderNo)) {
        deliveredRefreshed.add(orderNo);
        void deliveredRefresh();
      }
    } else {
      setPaymentState({ kind: session.status, session });
    }
  };

  /** One status query; answers the applied session, or nothing when it was dropped. */
  const queryStatus = async (gen: number, orderNo: string, retry: boolean): Promise<PaymentSession | undefined> => {
    if (gen !== generation) return undefined;
    abortQuery();
    const before = paymentState();
    const wasDelivering = before.kind === "delivering" && before.session.sessionId === orderNo;
    if (wasDelivering) paidQueries += 1;
    const controller = new AbortController();
    query = controller;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, queryTimeoutMs);
    try {
      const session = await gateway.getPaymentSession(orderNo, { signal: controller.signal });
      if (controller.signal.aborted) throw timedOut ? new PaymentQueryTimeoutError() : controller.signal.reason;
      if (gen !== generation) return undefined;
      if (!wasDelivering && session.status === "paid") paidQueries += 1;
      applyStatus(session, gen);
      return session;
    } catch (caught) {
      if (gen !== generation || (controller.signal.aborted && !timedOut)) return undefined;
      const error = timedOut ? new PaymentQueryTimeoutError() : caught;
      if (!retry) throw error;
      const state = paymentState();
      if (state.kind !== "ready" && state.kind !== "delivering") throw error;
      failures += 1;
      if (state.kind === "delivering") {
        if (paidQueries >= maxPaidQueries || failures >= MAX_CONSECUTIVE_POLL_FAILURES) {
          setPaymentState({ ...state, pollingStopped: true, pollError: error });
        } else {
          setPaymentState({ ...state, pollError: error });
          schedulePoll(gen, orderNo, deliveryIntervalMs);
        }
      } else if (failures < MAX_CONSECUTIVE_POLL_FAILURES) {
        setPaymentState({ ...state, pollError: error });
        schedulePoll(gen, orderNo, state.session.pollAfterMs);
      } else {
        const { session } = state;
        setPaymentState({ kind: "error", plan: session.plan, channel: session.channel, session, error });
      }
      return undefined;
    } finally {
      clearTimeout(timer);
      if (query === controller) query = null;
    }
  };

  const currentPlan = (planId: PlanId): PaidPlan | undefined =>
    catalog.data()?.plans.find((plan) => plan.id === planId);

  const startPayment = async (planId: PlanId, channel: PaymentChannel = "alipay"): Promise<boolean> => {
    if (pendingPaid) {
      generation += 1;
      cancelPoll();
      abortQuery();
      resetCounters();
      applyStatus(pendingPaid, generation);
      return true;
    }
    if (creation) return false;
    const plan = currentPlan(planId);
    if (!plan || !plan.purchasable || !plan.price) return false;
    const gen = ++generation;
    cancelPoll();
    cancelExpiry();
    abortQuery();
    resetCounters();
    setPaymentState({ kind: "creating", plan, channel });
    const controller = new AbortController();
    creation = controller;
    try {
      const session = await gateway.createPaymentSession({ planId, channel }, { signal: controller.signal });
      if (!controller.signal.aborted) applyStatus(session, gen);
    } catch (error) {
      if (gen === generation) setPaymentState({ kind: "error", plan, channel, error });
    } finally {
      if (creation === controller) creation = null;
    }
    return true;
  };

  const restartPayment = async (channel?: PaymentChannel): Promise<boolean> => {
    const state = paymentState();
    if (
      state.kind === "idle" ||
      state.kind === "creating" ||
      state.kind === "delivering" ||
      state.kind === "succeeded"
    ) {
      return false;
    }
    const session = state.session;
    const plan = session?.plan ?? (state.kind === "error" ? state.plan : undefined);
    const stateChannel = session?.channel ?? (state.kind === "error" ? state.channel : "alipay");
    if (!plan) return false;
    const nextChannel = channel ?? stateChannel;
    if ((state.kind === "ready" || state.kind === "error") && session) {
      const gen = ++generation;
      cancelPoll();
      abortQuery();
      failures = 0;
      armExpiry(session, gen);
      let answer: PaymentSession | undefined;
      try {
        answer = await queryStatus(gen, session.sessionId, false);
      } catch (error) {
        if (gen !== generation) return false;
        setPaymentState({ kind: "error", plan, channel: stateChannel, session, error });
        return false;
      }
      if (gen !== generation || !answer) return false;
      if (answer.status === "paid" || answer.status === "completed") return true;
    }
    return startPayment(plan.id, nextChannel);
  };

  const refreshPaymentStatus = (): boolean => {
    const state = paymentState();
    const resumable =
      (state.kind === "error" && state.session) || (state.kind === "delivering" && state.pollingStopped);
    if (!resumable) return false;
    const session = state.session as PaymentSession;
    const gen = ++generation;
    cancelPoll();
    abortQuery();
    resetCounters();
    if (state.kind === "delivering") {
      setPaymentState({ kind: "delivering", session, pollingStopped: false });
    } else {
      setPaymentState({ kind: "ready", session });
      armExpiry(session, gen);
    }
    queryStatus(gen, session.sessionId, true).catch(ignore);
    return true;
  };

  const cancelPayment = () => {
    cancelPoll();
    cancelExpiry();
    generation += 1;
    abortQuery();
    creation?.abort();
    creation = null;
    resetCounters();
    setPaymentState({ kind: "idle" });
  };

  const redeemCode = async (code: string): Promise<RedemptionResult> => {
    const result = await gateway.redeemCode(code);
    await redemptionRefresh();
    return result;
  };

  return {
    catalog: catalog.data,
    catalogStatus: catalog.status,
    loadCatalog: (loadOptions?: LoadOptions) => catalog.load(null, loadOptions),
    creditTransactions: ledger.data,
    creditTransactionsStatus: ledger.status,
    loadCreditTransactions: ledger.load,
    benefitPackages: packages.data,
    benefitPackagesStatus: packages.status,
    loadBenefitPackages: packages.load,
    orders: orders.data,
    ordersStatus: orders.status,
    loadOrders: orders.load,
    creditUpgradeNotice,
    acknowledgeCreditUpgradeNotice,
    paymentState,
    startPayment,
    restartPayment,
    refreshPaymentStatus,
    cancelPayment,
    redeemCode,
    /** Stops every timer and request of the payment (the provider going away). */
    dispose: cancelPayment,
  };
}

export type PaidFeatureStore = ReturnType<typeof createPaidFeatureStore>;
