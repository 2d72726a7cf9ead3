// The payment dialog: the order summary, the two payment channels, the QR code (WeChat) or
// the embedded checkout page (Alipay), and the result views, following the store's payment
// state until the credits have arrived.
import Check from "lucide-solid/icons/check";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, For, type JSX, Match, on, Show, Switch } from "solid-js";
import { track } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { failureText } from "./failure-text";
import { PaymentChannelIcon } from "./PaymentChannelIcon";
import { ModalFrame } from "./ModalFrame";
import {
  formatCredits,
  formatExactPrice,
  formatPrice,
  type Money,
  PAYMENT_CHANNELS,
  type PaidPlan,
  type PaymentChannel,
  type PaymentSession,
} from "./paid-model";
import type { PaymentState } from "./paid-store";
import { usePaidFeature } from "./paid-feature-context";
import { PaidServiceAgreementDialog } from "./TextDialog";

const cny = (amountMinor: number): Money => ({ currency: "CNY", amountMinor });
/** "¥ 49.00": a blank after the currency sign. */
const spacedExact = (value: Money) => formatExactPrice(value).replace("¥", "¥ ");

function sessionOf(state: PaymentState): PaymentSession | undefined {
  return "session" in state ? state.session : undefined;
}
function planOf(state: PaymentState): PaidPlan | undefined {
  return sessionOf(state)?.plan ?? ("plan" in state ? state.plan : undefined);
}
function channelOf(state: PaymentState): PaymentChannel {
  return sessionOf(state)?.channel ?? ("channel" in state ? state.channel : "alipay");
}

function OrderSummary(props: { plan: PaidPlan; account: string }): JSX.Element {
  const price = () => props.plan.price ?? cny(0);
  const listPrice = () => props.plan.originalPrice ?? price();
  const row = (label: string, value: string) => (
    <div class="flex justify-between text-[13px]">
      <span class="text-gray-slate-10">{label}</span>
      <span>{value}</span>
    </div>
  );
  return (
    <section aria-label="订单信息" class="flex w-[290px] shrink-0 flex-col gap-[10px] bg-gray-slate-2 p-[24px]">
      <h2 class="text-[18px] font-semibold">Velquor</h2>
      <div>
        <div class="text-[12px] text-gray-slate-10">待支付金额</div>
        <div class="text-[32px] font-semibold">{formatPrice(price()).replace("¥", "¥ ")}</div>
      </div>
      {row("套餐", props.plan.name)}
      {row("到账积分", `${formatCredits(props.plan.grantedCredits)} 积分`)}
      {row("充值帐户", props.account)}
      <hr class="border-gray-slate-5" />
      {row("原价金额", spacedExact(listPrice()))}
      {row("优惠", spacedExact(cny(-(listPrice().amountMinor - price().amountMinor))))}
      {row("应付金额", spacedExact(price()))}
    </section>
  );
}

function Spinner(props: { label?: string }): JSX.Element {
  return (
    <div role="status" class="flex flex-col items-center gap-[8px] text-[12px] text-gray-slate-10">
      <LoaderCircle size={24} class="animate-spin" aria-hidden="true" />
      <Show when={props.label}>{props.label}</Show>
    </div>
  );
}

function PaymentQrBox(props: { state: PaymentState }): JSX.Element {
  const store = usePaidFeature();
  const [loadedUrl, setLoadedUrl] = createSignal<string | null>(null);
  const session = () => sessionOf(props.state);
  const ready = () => props.state.kind === "ready";
  const dim = () => (ready() ? 1 : 0.1);
  const retry = () => {
    const state = props.state;
    if (state.kind === "error" && state.session) store.refreshPaymentStatus();
    else void store.restartPayment();
  };
  return (
    <div class="relative flex h-[200px] w-[200px] items-center justify-center overflow-hidden rounded-[8px] border border-gray-slate-5">
      <Switch>
        <Match when={props.state.kind === "creating"}>
          <Spinner label="正在生成二维码" />
        </Match>
        <Match when={session()?.qrCodeUrl}>
          {(url) => <img src={url()} alt="支付二维码" width={168} height={168} style={{ opacity: dim() }} />}
        </Match>
        <Match when={session()}>
          {(current) => (
            <>
              <iframe
                title="支付宝支付"
                src={current().paymentUrl}
                sandbox="allow-scripts allow-forms allow-same-origin allow-popups"
                scrolling="no"
                tabIndex={-1}
                class="absolute left-0 top-0 border-0"
                style={{
                  width: `${200 / 0.84}px`,
                  height: `${200 / 0.84}px`,
                  transform: "scale(0.84)",
                  "transform-origin": "0 0",
                  opacity: ready() ? (loadedUrl() === current().paymentUrl ? 1 : 0) : 0.1,
                }}
                onLoad={(event) => setLoadedUrl(event.currentTarget.getAttribute("src"))}
              />
              <Show when={ready() && loadedUrl() !== current().paymentUrl}>
                <div class="absolute inset-0 flex items-center justify-center bg-gray-slate-1">
                  <Spinner label="正在加载支付宝收银台" />
                </div>
              </Show>
            </>
          )}
        </Match>
      </Switch>
      <Show when={props.state.kind === "expired" || props.state.kind === "error"}>
        <button
          type="button"
          aria-label={props.state.kind === "expired" ? "二维码已过期，点击刷新" : "二维码加载失败，点击重试"}
          class="absolute inset-0 flex flex-col items-center justify-center gap-[4px] bg-gray-slate-1/80 text-[13px]"
          onClick={retry}
        >
          <span>{props.state.kind === "expired" ? "二维码已过期" : "二维码加载失败"}</span>
          <span class="text-[var(--brand-default)]">{props.state.kind === "expired" ? "点击刷新" : "点击重试"}</span>
        </button>
      </Show>
    </div>
  );
}

function ResultView(props: {
  icon: "spinner" | "check" | "cross";
  title: string;
  width: number;
  children: JSX.Element;
}): JSX.Element {
  return (
    <div
      class="flex flex-col items-center gap-[12px] p-[32px] text-center"
      style={{ width: `min(${props.width}px, calc(100vw - 48px))` }}
    >
      <Switch>
        <Match when={props.icon === "spinner"}>
          <LoaderCircle size={40} class="animate-spin" aria-hidden="true" />
        </Match>
        <Match when={props.icon === "check"}>
          <Check size={40} aria-hidden="true" />
        </Match>
        <Match when={props.icon === "cross"}>
          <X size={40} aria-hidden="true" />
        </Match>
      </Switch>
      <h2 class="text-[18px] font-semibold">{props.title}</h2>
      {props.children}
    </div>
  );
}

export function PaymentDialog(props: { account: string }): JSX.Element {
  const store = usePaidFeature();
  const [agreementOpen, setAgreementOpen] = createSignal(false);
  const state = store.paymentState;
  const close = () => {
    setAgreementOpen(false);
    store.cancelPayment();
  };

  // Failure toasts, each failure object once.
  let lastToasted: unknown;
  createEffect(() => {
    const current = state();
    let failure: unknown;
    let polling = false;
    if (current.kind === "error") failure = current.error;
    else if (current.kind === "ready") {
      failure = current.pollError;
      polling = true;
    } else if (current.kind === "delivering") {
      failure = current.pollError;
      polling = !current.pollingStopped;
    }
    if (failure === undefined || failure === lastToasted) return;
    lastToasted = failure;
    toast.error(polling ? "支付状态查询失败，正在重试" : failureText(failure, "支付服务连接失败，请检查网络连接"));
  });

  // QR exposure, once per (plan, payment address).
  let exposedKey: string | null = null;
  createEffect(
    on(state, (current) => {
      if (current.kind === "idle") {
        exposedKey = null;
        return;
      }
      const plan = planOf(current);
      const session = sessionOf(current);
      if (!plan || !session?.qrCodeUrl) return;
      const key = `${plan.id}\n${session.paymentUrl}`;
      if (key === exposedKey) return;
      exposedKey = key;
      const price = plan.price?.amountMinor ?? 0;
      track("payment_qr_exposed", {
        plan_id: plan.id,
        payment_method: session.channel,
        pay_amount: price,
        discount_amount: (plan.originalPrice?.amountMinor ?? price) - price,
        points_amount: plan.grantedCredits,
      });
    }),
  );

  const selectChannel = (channel: PaymentChannel) => {
    const current = state();
    const previous = channelOf(current);
    if (channel === previous) return;
    track("payment_method_selected", {
      payment_method: channel,
      previous_method: previous,
      plan_id: planOf(current)?.id,
    });
    void store.restartPayment(channel);
  };

  const twoColumns = () => {
    const kind = state().kind;
    return (
      (kind === "creating" || kind === "ready" || kind === "expired" || kind === "error") &&
      planOf(state()) !== undefined
    );
  };

  return (
    <>
      <ModalFrame
        open={state().kind !== "idle"}
        label="支付"
        closeLabel={state().kind === "succeeded" ? undefined : "关闭支付"}
        onClose={close}
      >
        <Switch>
          <Match when={twoColumns()}>
            <div
              class="flex"
              style={{ width: "min(760px, calc(100vw - 48px))", height: "min(500px, calc(100vh - 48px))" }}
            >
              <OrderSummary plan={planOf(state()) as PaidPlan} account={props.account} />
              <section class="flex flex-1 flex-col items-center gap-[16px] p-[24px]">
                <h2 class="text-[16px] font-semibold">选择支付方式</h2>
                <div class="flex gap-[12px]">
                  <For each={PAYMENT_CHANNELS}>
                    {(channel) => (
                      <button
                        type="button"
                        aria-pressed={channelOf(state()) === channel.id}
                        disabled={state().kind === "creating"}
                        class="flex h-[40px] w-[140px] items-center justify-center gap-[6px] rounded-[8px] border border-gray-slate-5 text-[14px] aria-pressed:border-gray-slate-12 disabled:opacity-50"
                        onClick={() => selectChannel(channel.id)}
                      >
                        <PaymentChannelIcon channel={channel.id} />
                        {channel.label}
                      </button>
                    )}
                  </For>
                </div>
                <PaymentQrBox state={state()} />
                <p class="text-[12px] text-gray-slate-10">
                  支付即表示你已阅读并同意
                  <button type="button" class="text-[var(--brand-default)]" onClick={() => setAgreementOpen(true)}>
                    《Velquor》付费服务协议
                  </button>
                </p>
              </section>
            </div>
          </Match>
          <Match when={state().kind === "delivering" && (state() as Extract<PaymentState, { kind: "delivering" }>)}>
            {(delivering) => (
              <ResultView icon="spinner" title="支付成功" width={440}>
                <Show
                  when={delivering().pollingStopped}
                  fallback={<p>{`${formatCredits(delivering().session.plan.grantedCredits)} 积分发放中`}</p>}
                >
                  <p>积分暂未到账，请稍后刷新状态或在积分明细中查看</p>
                  <button
                    type="button"
                    class="rounded-[8px] border px-[16px] py-[6px]"
                    onClick={() => store.refreshPaymentStatus()}
                  >
                    刷新状态
                  </button>
                </Show>
              </ResultView>
            )}
          </Match>
          <Match when={(state().kind === "failed" || state().kind === "closed") && sessionOf(state())}>
            {(session) => (
              <ResultView icon="cross" title={state().kind === "failed" ? "支付失败" : "订单已关闭"} width={440}>
                <p>{state().kind === "failed" ? "本次支付未完成，请重新发起支付" : "请重新获取支付二维码"}</p>
                <button
                  type="button"
                  class="rounded-[8px] bg-gray-slate-12 px-[16px] py-[6px] text-gray-slate-1"
                  onClick={() => void store.restartPayment(session().channel)}
                >
                  重新支付
                </button>
              </ResultView>
            )}
          </Match>
          <Match when={state().kind === "succeeded" && sessionOf(state())}>
            {(session) => (
              <ResultView icon="check" title="购买成功" width={400}>
                <p>{`${formatCredits(session().plan.grantedCredits)} 积分已到账`}</p>
                <button
                  type="button"
                  class="rounded-[8px] bg-gray-slate-12 px-[24px] py-[6px] text-gray-slate-1"
                  onClick={close}
                >
                  完成
                </button>
              </ResultView>
            )}
          </Match>
        </Switch>
      </ModalFrame>
      <PaidServiceAgreementDialog open={agreementOpen()} onOpenChange={setAgreementOpen} />
    </>
  );
}
