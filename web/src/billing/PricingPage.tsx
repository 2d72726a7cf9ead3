// The pricing page: the three plans as cards, code redemption, the campaign rules and a short
// FAQ. Buying a plan opens the payment dialog; leaving the page stops the payment.
import { Accordion } from "@kobalte/core/accordion";
import ArrowLeft from "lucide-solid/icons/arrow-left";
import Check from "lucide-solid/icons/check";
import ChevronDown from "lucide-solid/icons/chevron-down";
import { createSignal, createUniqueId, For, type JSX, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { authStore } from "../account/auth-store";
import { connectionUntrusted, UNTRUSTED_CONNECTION_TEXT } from "../account/service-away";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import { formatPrice, maskPhoneNumber, type PaidPlan } from "./paid-model";
import { usePaidFeature } from "./paid-feature-context";
import { PaymentDialog } from "./PaymentDialog";
import { RedeemDialog } from "./RedeemDialog";
import { CampaignRulesDialog } from "./TextDialog";

const FAQ: readonly { title: string; answer: string }[] = [
  {
    title: "计费说明",
    answer:
      "Velquor 采用积分制计费，每次任务执行会消耗一定积分。积分消耗量以后端实际计算为准，具体扣费规则根据任务复杂度和执行时长动态计算。",
  },
  {
    title: "支付后多久到账？",
    answer: "支付成功后积分即时到账，无需等待。如遇网络延迟，请耐心等待。若长时间未到账，请联系客服处理。",
  },
  {
    title: "积分是否有有效期？",
    answer: "所有积分永久有效，无有效期限制。无论是注册赠送、套餐购买还是兑换码获取的积分，均不会过期。",
  },
];

export const CATALOGUE_FAILED = "套餐信息加载失败，请稍后重试";
export const PLANS_MAY_BE_OLD = "套餐信息可能不是最新的";

const PLAN_BACKGROUNDS: Record<PaidPlan["id"], string> = {
  experience: "linear-gradient(160deg, #f4f5f7 0%, #ffffff 60%)",
  turbo: "linear-gradient(160deg, #e8f0ff 0%, #ffffff 60%)",
  rocket: "linear-gradient(160deg, #f3e8ff 0%, #ffffff 60%)",
};

function planProperties(plan: PaidPlan, position: number) {
  return {
    plan_id: plan.id,
    plan_name: plan.name,
    price_minor: plan.price?.amountMinor,
    original_price: plan.originalPrice?.amountMinor,
    points_amount: plan.grantedCredits,
    position,
  };
}

function PlanCard(props: { plan: PaidPlan; position: number; source: string }): JSX.Element {
  const store = usePaidFeature();
  let card: HTMLElement | undefined;
  onMount(() => {
    if (!card) return;
    const stop = trackExposure(card, "pricing_plan_exposed", () => planProperties(props.plan, props.position));
    onCleanup(stop);
  });
  const buy = () => {
    track("pricing_purchase_clicked", {
      ...planProperties(props.plan, props.position),
      entry_source: props.source || "unknown",
    });
    void store.startPayment(props.plan.id, "alipay");
  };
  const buyId = createUniqueId();
  return (
    <article
      ref={card}
      aria-label={props.plan.name}
      class="relative row-span-5 grid grid-rows-subgrid gap-y-[12px] overflow-hidden rounded-[16px] border border-gray-slate-5 p-[24px] max-[960px]:px-[16px]"
      style={{ background: PLAN_BACKGROUNDS[props.plan.id] }}
    >
      <Show when={props.plan.badge}>
        <span class="absolute right-0 top-0 rounded-bl-[12px] bg-[#ff5a36] px-[10px] py-[4px] text-[12px] text-white">
          {props.plan.badge}
        </span>
      </Show>
      <h2 id={`${buyId}-plan`} class="text-[20px] font-semibold text-balance">
        {props.plan.name}
      </h2>
      <p class="text-[13px] text-gray-slate-10 text-balance">{props.plan.description}</p>
      {/* The price and the list price each stay whole; the list price goes under the price when
          the card is too narrow for both. */}
      <div data-plan-price class="flex flex-wrap items-baseline gap-x-[8px] whitespace-nowrap">
        <Show
          when={props.plan.price}
          fallback={<span class="text-[28px] font-semibold text-[var(--brand-default)]">限时免费</span>}
        >
          {(price) => <span class="text-[28px] font-semibold">{formatPrice(price())}</span>}
        </Show>
        <Show when={props.plan.originalPrice}>
          {(original) => (
            <span class="text-[13px] text-gray-slate-9">
              原价：<s>{formatPrice(original())}</s>
            </span>
          )}
        </Show>
      </div>
      <Show
        when={props.plan.purchasable}
        fallback={
          <button type="button" disabled class="h-[40px] self-start rounded-[8px] bg-gray-slate-4 text-gray-slate-9">
            免费试用
          </button>
        }
      >
        {/* Read with its plan's name: the buttons of the plans side by side are told apart. */}
        <button
          type="button"
          id={buyId}
          aria-labelledby={`${buyId} ${buyId}-plan`}
          class="h-[40px] self-start rounded-[8px] bg-gray-slate-12 text-gray-slate-1"
          onClick={buy}
        >
          立即购买
        </button>
      </Show>
      <ul class="flex flex-col gap-[6px] self-start text-[13px]">
        <For each={props.plan.features}>
          {(feature) => (
            <li class="flex items-start gap-[6px]">
              <Check size={14} aria-hidden="true" class="mt-[3px] shrink-0" />
              <span class="min-w-0 text-balance">{feature}</span>
            </li>
          )}
        </For>
      </ul>
    </article>
  );
}

export function PricingPage(props: { source: string; onBack: () => void }): JSX.Element {
  const store = usePaidFeature();
  const [rulesOpen, setRulesOpen] = createSignal(false);
  const [redeemOpen, setRedeemOpen] = createSignal(false);
  const [openAnswers, setOpenAnswers] = createSignal<string[]>([]);
  const source = () => props.source || "unknown";

  let heading: HTMLHeadingElement | undefined;
  onMount(() => {
    // The page takes the focus from the view that opened it, so Tab goes on from its top.
    heading?.focus({ preventScroll: true });
    store.loadCatalog().catch(() => {});
    track("pricing_page_exposed", { platform: "app", source: source(), points_balance: authStore.userInfo()?.credits });
  });
  onCleanup(() => store.cancelPayment());

  return (
    <div data-testid="pricing-page" class="fixed inset-0 z-[50] overflow-y-auto bg-gray-slate-1">
      <div class="mx-auto flex max-w-[1120px] flex-col gap-[24px] px-[24px] py-[32px]">
        <button type="button" class="flex w-fit items-center gap-[4px] text-[14px]" onClick={() => props.onBack()}>
          <ArrowLeft size={16} aria-hidden="true" />
          返回
        </button>
        <header class="text-center">
          <h1 ref={heading} tabIndex={-1} class="text-[28px] font-semibold">
            选择你的万事加速计划
          </h1>
          <p class="text-[14px] text-gray-slate-10">解锁更多积分，让 Velquor 全速运转</p>
        </header>
        <Switch>
          <Match when={store.catalogStatus() === "error" && !store.catalog()}>
            <div class="flex flex-col items-center gap-[12px]">
              <p>{connectionUntrusted() ? UNTRUSTED_CONNECTION_TEXT : CATALOGUE_FAILED}</p>
              <button
                type="button"
                class="rounded-[8px] border px-[16px] py-[6px]"
                onClick={() => store.loadCatalog({ force: true }).catch(() => {})}
              >
                重新加载
              </button>
            </div>
          </Match>
          <Match when={!store.catalog()}>
            <p role="status" class="text-center">
              正在加载套餐…
            </p>
          </Match>
          <Match when={store.catalog()}>
            {(catalog) => (
              <>
                {/* A reload that failed leaves the plans shown, with a word that they may be old. */}
                <Show when={store.catalogStatus() === "error"}>
                  <p role="status" class="text-center text-[12px] text-gray-slate-9">
                    {connectionUntrusted() ? `${UNTRUSTED_CONNECTION_TEXT}，${PLANS_MAY_BE_OLD}` : PLANS_MAY_BE_OLD}
                  </p>
                </Show>
                <div class="flex justify-end">
                  <button
                    type="button"
                    class="rounded-[6px] border px-[10px] py-[4px] text-[12px]"
                    onClick={() => setRedeemOpen(true)}
                  >
                    兑换积分
                  </button>
                </div>
                {/* The cards share the rows of one grid, so that the plans' prices and buttons stand
                    on one line whatever the length of the texts above them. */}
                <div class="grid grid-cols-3 gap-x-[16px] max-[960px]:gap-x-[12px]">
                  <For each={catalog().plans}>
                    {(plan, index) => <PlanCard plan={plan} position={index() + 1} source={source()} />}
                  </For>
                </div>
                <button
                  type="button"
                  class="w-fit self-center text-[13px] text-[var(--brand-default)]"
                  onClick={() => setRulesOpen(true)}
                >
                  活动说明
                </button>
                <section aria-labelledby="pricing-faq">
                  <h2 id="pricing-faq" class="mb-[8px] text-[18px] font-semibold">
                    常见问题
                  </h2>
                  <Accordion multiple collapsible value={openAnswers()} onChange={setOpenAnswers}>
                    <For each={FAQ}>
                      {(entry) => (
                        <Accordion.Item value={entry.title} class="border-b border-gray-slate-4">
                          <Accordion.Header>
                            <Accordion.Trigger class="flex w-full items-center justify-between py-[12px] text-[14px]">
                              {entry.title}
                              {/* Points down while the answer is closed and up while it shows. */}
                              <ChevronDown
                                size={16}
                                aria-hidden="true"
                                class="shrink-0 transition-transform duration-200"
                                style={{ transform: openAnswers().includes(entry.title) ? "rotate(180deg)" : "none" }}
                              />
                            </Accordion.Trigger>
                          </Accordion.Header>
                          <Accordion.Content class="pb-[12px] text-[13px] text-gray-slate-10">
                            {entry.answer}
                          </Accordion.Content>
                        </Accordion.Item>
                      )}
                    </For>
                  </Accordion>
                </section>
              </>
            )}
          </Match>
        </Switch>
      </div>
      <CampaignRulesDialog open={rulesOpen()} onOpenChange={setRulesOpen} />
      <RedeemDialog open={redeemOpen()} onOpenChange={setRedeemOpen} />
      <PaymentDialog account={maskPhoneNumber(authStore.userInfo()?.mobile_phone)} />
    </div>
  );
}
