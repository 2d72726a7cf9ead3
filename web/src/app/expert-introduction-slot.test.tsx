import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot, createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CreditUpgradeNotice } from "../billing/CreditUpgradeNotice";
import { createFakePaidGateway } from "../billing/fake-paid-gateway";
import { PaidFeatureProvider } from "../billing/paid-feature-context";
import { createCatalogueStore } from "../experts/catalogue-store";
import { type ExpertStore, ExpertStoreProvider } from "../experts/expert-store";
import { testCatalog } from "../experts/test-catalogue";
import { ForceUpdateProvider } from "../updates/context";
import type { ForceUpdateStore } from "../updates/force-update-store";
import { ExpertIntroductionSlot } from "./ExpertIntroductionSlot";

const INTRODUCTION = "专家上线，专业的事交给专家";
const CREDIT_NOTICE = "积分体系升级公告";

// Dialogs open and close with animations, which a busy machine slows down.
vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

/** A new account: the feature not yet acknowledged, the catalogue loaded. */
async function newAccountExperts(): Promise<ExpertStore> {
  const experts = createRoot(() =>
    createCatalogueStore({
      catalogue: async () => testCatalog(),
      confirm: async () => ({ confirmed: true }),
      markConfirmed: () => {},
      confirmed: () => false,
    }),
  );
  experts.bindAccount("13800000001");
  await experts.refresh();
  return { experts } as unknown as ExpertStore;
}

function renderNotices(options: { creditConfirmed: boolean | null; blocked?: boolean; view?: string }) {
  const [creditConfirmed, setCreditConfirmed] = createSignal<boolean | null>(options.creditConfirmed);
  const forceUpdate = { hasBlock: () => options.blocked ?? false } as unknown as ForceUpdateStore;
  return newAccountExperts().then((store) =>
    render(() => (
      <ForceUpdateProvider store={forceUpdate}>
        <PaidFeatureProvider
          gateway={createFakePaidGateway()}
          getCreditUpgradeConfirmed={creditConfirmed}
          markCreditUpgradeConfirmed={() => void setCreditConfirmed(true)}
          refreshUserInfo={() => {}}
        >
          <ExpertStoreProvider store={store}>
            <CreditUpgradeNotice />
            <ExpertIntroductionSlot view={options.view ?? "session"} onTry={() => {}} />
          </ExpertStoreProvider>
        </PaidFeatureProvider>
      </ForceUpdateProvider>
    )),
  );
}

const dialogs = () => screen.queryAllByRole("dialog").map((dialog) => dialog.getAttribute("aria-label"));

describe("the notices after sign-in", () => {
  it("a new account sees the credit notice alone, and the expert introduction once it is closed", async () => {
    await renderNotices({ creditConfirmed: false });
    await screen.findByRole("dialog", { name: CREDIT_NOTICE });
    expect(dialogs()).toEqual([CREDIT_NOTICE]);
    await userEvent.click(screen.getByRole("button", { name: "我已知晓" }));
    await waitFor(() => expect(dialogs()).toEqual([INTRODUCTION]));
  });

  it.each([
    { name: "a forced update blocks the window", blocked: true, view: "session", shown: [] },
    { name: "another view shows", blocked: false, view: "settings", shown: [] },
    { name: "nothing holds it back", blocked: false, view: "session", shown: [INTRODUCTION] },
  ])("with the credit notice settled, the introduction waits while $name", async ({ blocked, view, shown }) => {
    await renderNotices({ creditConfirmed: true, blocked, view });
    await waitFor(() => expect(dialogs()).toEqual(shown));
  });
});
