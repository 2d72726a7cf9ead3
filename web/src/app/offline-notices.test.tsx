// The one-time notices of a new account while the service is away: every way of closing them
// closes them at once, the acknowledgement waits for the service and reaches it once, and the
// notice does not come back meanwhile (also not after a restart).
import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot, type JSX } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type AcknowledgementKind,
  createPendingAcknowledgements,
  type PendingAcknowledgements,
} from "../account/pending-acknowledgements";
import { CreditUpgradeNotice } from "../billing/CreditUpgradeNotice";
import { createFakePaidGateway } from "../billing/fake-paid-gateway";
import { PaidFeatureProvider } from "../billing/paid-feature-context";
import { createCatalogueStore } from "../experts/catalogue-store";
import { ExpertIntroduction } from "../experts/ExpertNotices";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { testCatalog } from "../experts/test-catalogue";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { clearToasts, visibleToasts } from "../kit/toast";

vi.setConfig({ testTimeout: 30_000 });
vi.mock("../analytics/analytics", () => ({ track: () => {} }));

const ACCOUNT = "13800138000";

interface Notice {
  kind: AcknowledgementKind;
  title: string;
  button: string;
  close: string;
  /** Prepares the notice's store; answers the view to render. */
  render: (acks: PendingAcknowledgements) => Promise<() => JSX.Element>;
}

async function expertIntroduction(acks: PendingAcknowledgements): Promise<() => JSX.Element> {
  const experts = createRoot(() =>
    createCatalogueStore({
      catalogue: async () => testCatalog(),
      confirm: async () => {
        acks.submit(ACCOUNT, "expert-feature");
        return { confirmed: true };
      },
      markConfirmed: () => {},
      confirmed: () => acks.isPending(ACCOUNT, "expert-feature"),
    }),
  );
  experts.bindAccount(ACCOUNT);
  await experts.refresh();
  const store = { experts } as unknown as ExpertStore;
  return () => (
    <ExpertStoreProvider store={store}>
      <ExpertIntroduction suspended={false} onTry={() => {}} />
    </ExpertStoreProvider>
  );
}

async function creditNotice(acks: PendingAcknowledgements): Promise<() => JSX.Element> {
  const gateway = createFakePaidGateway();
  gateway.failNext.acknowledge = new TypeError("Failed to fetch");
  return () => (
    <PaidFeatureProvider
      gateway={gateway}
      getCreditUpgradeConfirmed={() => (acks.isPending(ACCOUNT, "credit-upgrade") ? true : false)}
      markCreditUpgradeConfirmed={async () => {
        throw new Error("登录状态无效，请重新登录");
      }}
      refreshUserInfo={async () => {}}
      handOverCreditUpgrade={() => acks.submit(ACCOUNT, "credit-upgrade")}
    >
      <CreditUpgradeNotice />
    </PaidFeatureProvider>
  );
}

const notices: Notice[] = [
  {
    kind: "expert-feature",
    title: "专家上线，专业的事交给专家",
    button: "去试试",
    close: "关闭专家介绍",
    render: expertIntroduction,
  },
  {
    kind: "credit-upgrade",
    title: "积分体系升级公告",
    button: "我已知晓",
    close: "关闭积分体系升级公告",
    render: creditNotice,
  },
];

type Way = (user: ReturnType<typeof userEvent.setup>, notice: Notice) => Promise<void>;
const ways: Array<[string, Way]> = [
  ["×", (user, notice) => user.click(screen.getByRole("button", { name: notice.close }))],
  ["Escape", (user) => user.keyboard("{Escape}")],
  [
    "a click outside",
    (user) => user.click(screen.getByRole("dialog").parentElement?.previousElementSibling as HTMLElement),
  ],
  ["its own button", (user, notice) => user.click(screen.getByRole("button", { name: notice.button }))],
];

/** The service: away until `back`, then it takes every acknowledgement. */
function awayService() {
  const state = { back: false, taken: [] as AcknowledgementKind[], tries: 0 };
  const send = async (kind: AcknowledgementKind) => {
    state.tries += 1;
    if (!state.back) throw new TypeError("Failed to fetch");
    state.taken.push(kind);
  };
  return { state, send };
}

const makeOutbox = (send: (kind: AcknowledgementKind) => Promise<void>) =>
  createRoot(() =>
    createPendingAcknowledgements({
      storage: () => localStorage,
      account: () => ACCOUNT,
      send,
      // Long pauses: only the service's next answer sends again in these tests.
      retryDelaysMs: [600_000],
    }),
  );

beforeEach(() => {
  localStorage.clear();
  clearToasts();
  reportNoAnimations();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe.each(notices)("$title while the service is away", (notice) => {
  it.each(ways)("closes by %s at once; the acknowledgement reaches the service once it answers", async (_w, close) => {
    const user = userEvent.setup();
    const { state, send } = awayService();
    const acks = makeOutbox(send);
    const view = await notice.render(acks);
    render(view);
    await screen.findByRole("dialog", { name: notice.title });
    await close(user, notice);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(visibleToasts()).toEqual([]);
    await waitFor(() => expect(state.tries).toBe(1));
    expect(acks.isPending(ACCOUNT, notice.kind)).toBe(true);

    // A restart meanwhile: the notice stays closed.
    cleanup();
    const again = makeOutbox(send);
    const restarted = await notice.render(again);
    render(restarted);
    expect(screen.queryByRole("dialog")).toBeNull();

    // Signed in again with the service back: what was kept is sent, once.
    state.back = true;
    await again.deliver();
    expect(state.taken).toEqual([notice.kind]);
    expect(again.isPending(ACCOUNT, notice.kind)).toBe(false);
    await again.deliver();
    expect(state.taken).toEqual([notice.kind]);
  });
});
