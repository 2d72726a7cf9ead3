// The expert side of a task as the user sees it: the offer card under the conversation, the
// expert label above an assistant message, the one-time introduction of the feature and the
// banner shown while the expert runtime has not been switched safely.
import { Dialog } from "@kobalte/core/dialog";
import { createEffect, createSignal, type JSX, on, onCleanup, Show } from "solid-js";
import { ApiError, onServiceAnswer } from "../account/api-client";
import { track } from "../analytics/analytics";
import { trackFirstSight } from "../analytics/exposure";
import { ModalFrame } from "../billing/ModalFrame";
import { Button } from "../kit/Button";
import { createPictureFailure, type RetrySource } from "../kit/picture-failure";
import { toast } from "../kit/toast";
import { isSafeAddress } from "./expert-catalogue";
import { useExpertStore } from "./expert-store";
import type { ExpertTurn } from "./turn-machine";
import pictureUrl from "./assets/experts-intro.svg";

/** How the expert views word a failed catalogue or service call. */
export function expertFailureText(error: unknown): string {
  if (error instanceof ApiError) return error.status >= 500 ? "专家服务暂时不可用，请稍后重试" : error.message;
  return "专家信息加载失败，请检查网络后重试";
}

/** Whole seconds left until the expiry, never below 0. */
export const secondsLeft = (expiresAt: number, now: number) => Math.max(0, Math.ceil((expiresAt - now) / 1000));

/**
 * An expert's picture; the grey placeholder square when there is no safe address or the
 * picture cannot be loaded (service down, a bad address), never the browser's broken-image mark.
 */
/**
 * A failed icon is tried again when the service answers again, and after growing pauses (the
 * last repeats) for as long as nothing else asks the service.
 */
export const ICON_RETRY_PAUSES_MS = [5_000, 10_000, 20_000, 30_000];

function iconRetries(): RetrySource {
  let failures = 0;
  return (retry) => {
    const pause = ICON_RETRY_PAUSES_MS[Math.min(failures, ICON_RETRY_PAUSES_MS.length - 1)]!;
    failures += 1;
    const timer = setTimeout(retry, pause);
    const stop = onServiceAnswer(retry);
    return () => {
      clearTimeout(timer);
      stop();
    };
  };
}

export function ExpertIcon(props: { url?: string | null; size: number }): JSX.Element {
  const [failed, fail] = createPictureFailure(() => props.url, iconRetries());
  const size = () => ({ width: `${props.size}px`, height: `${props.size}px` });
  return (
    <Show
      when={isSafeAddress(props.url) && !failed() ? props.url : null}
      fallback={
        <span
          aria-hidden="true"
          data-expert-icon-placeholder=""
          class="inline-block shrink-0 rounded-[4px] bg-gray-slate-5"
          style={size()}
        />
      }
    >
      {(url) => <img src={url()} alt="" class="shrink-0 rounded-[4px] object-cover" style={size()} onError={fail} />}
    </Show>
  );
}

function Ellipsis(): JSX.Element {
  return (
    <span aria-hidden="true" class="inline-block animate-pulse">
      …
    </span>
  );
}

export function ExpertOfferCard(props: {
  turn: ExpertTurn;
  onResolve: (requestId: string, accepted: boolean) => void;
}): JSX.Element {
  const [now, setNow] = createSignal(Date.now());
  createEffect(
    on(
      () => props.turn.offer?.requestId,
      (requestId) => {
        if (!requestId) return;
        setNow(Date.now());
        const timer = setInterval(() => setNow(Date.now()), 250);
        onCleanup(() => clearInterval(timer));
      },
    ),
  );
  return (
    <Show
      when={props.turn.offer}
      fallback={
        <Show when={props.turn.phase === "initializing" || props.turn.phase === "preparing"}>
          <p role="status" class="text-[13px] text-gray-slate-10">
            正在准备专家运行环境
            <Ellipsis />
          </p>
        </Show>
      }
    >
      {(offer) => {
        const isSwitch = () => offer().question.kind === "switch";
        let card: HTMLElement | undefined;
        // The card goes once it is answered: the person goes on in the prompt box, as after an
        // answered approval.
        const answer = (accepted: boolean) => {
          const hadFocus = card?.contains(document.activeElement) ?? false;
          props.onResolve(offer().requestId, accepted);
          if (hadFocus) focusPromptBox();
        };
        trackFirstSight(() => card, isSwitch() ? "expert_mismatch_card_exposure" : "expert_recommendation_exposure", {
          expert_id: offer().target.id,
          task_id: props.turn.sessionId,
          logical_turn_id: props.turn.logicalTurnId,
        });
        return (
          <section
            ref={card}
            aria-label={isSwitch() ? "专家切换" : "专家推荐"}
            data-arrival-key={offerArrivalKey(offer().requestId)}
            class="flex max-w-[420px] flex-col gap-[10px] rounded-[12px] border border-gray-slate-6 bg-gray-slate-1 p-[16px]"
          >
            <div class="flex items-center gap-[8px]">
              {/* A target without a usable icon shows its name alone, not a placeholder. */}
              <Show when={isSafeAddress(offer().target.icon_url)}>
                <ExpertIcon url={offer().target.icon_url} size={32} />
              </Show>
              <div class="flex flex-col">
                <span class="text-[15px] font-semibold">{offer().target.name}</span>
                <span class="text-[12px] text-gray-slate-10">{offer().target.tags.slice(0, 2).join(" · ")}</span>
              </div>
            </div>
            <p class="whitespace-pre-line text-[13px] text-gray-slate-11">{offer().target.description}</p>
            <div class="flex justify-end gap-[8px]">
              <Button variant="outline" size="xs" onClick={() => answer(false)}>
                {`${isSwitch() ? "暂不" : "跳过"} (${secondsLeft(offer().expiresAt, now())}s)`}
              </Button>
              <Button size="xs" onClick={() => answer(true)}>
                {isSwitch() ? "立即切换" : "启用专家"}
              </Button>
            </div>
          </section>
        );
      }}
    </Show>
  );
}

function focusPromptBox(): void {
  document.querySelector<HTMLElement>("[data-testid=composer-box] [contenteditable=true]")?.focus();
}

/** The key the conversation brings an offer card into view by when it arrives. */
export const offerArrivalKey = (requestId: string) => `offer:${requestId}`;

/** The offer card of a session's expert task, answered through the page's expert store. */
export function SessionExpertOffer(props: { sessionId: string }): JSX.Element {
  const store = useExpertStore();
  const turn = () => store?.turns()[props.sessionId];
  return (
    <Show when={turn()}>
      {(current) => (
        <ExpertOfferCard
          turn={current()}
          onResolve={(requestId, accepted) => void store?.resolve(props.sessionId, requestId, accepted)}
        />
      )}
    </Show>
  );
}

export interface ExpertBadgeView {
  id?: unknown;
  name?: unknown;
  iconUrl?: unknown;
}

export function ExpertLabel(props: { expert: ExpertBadgeView | null | undefined; isProcessing: boolean }): JSX.Element {
  return (
    <Show when={props.expert && typeof props.expert.name === "string" ? props.expert : null}>
      {(expert) => (
        <div class="mb-[6px] flex items-center gap-[6px] text-[13px] text-gray-slate-11">
          <Show when={isSafeAddress(expert().iconUrl)}>
            <ExpertIcon url={String(expert().iconUrl)} size={18} />
          </Show>
          <span>{String(expert().name)}</span>
          <Show when={props.isProcessing}>
            <span class="text-gray-slate-10">
              正在处理你的任务
              <Ellipsis />
            </span>
          </Show>
        </div>
      )}
    </Show>
  );
}

export function ExpertIntroduction(props: { suspended: boolean; onTry: () => void }): JSX.Element {
  const store = useExpertStore();
  const [confirming, setConfirming] = createSignal(false);
  const open = () =>
    !!store && !props.suspended && store.experts.catalog() !== null && store.experts.confirmed() === false;
  let body: HTMLDivElement | undefined;
  createEffect(
    on(open, (shown) => {
      if (shown) queueMicrotask(() => body && track("feature_popup_exposure", { feature: "experts" }));
    }),
  );

  const acknowledge = async (tried: boolean) => {
    if (!store || confirming()) return;
    track(tried ? "feature_popup_click" : "feature_popup_close", { feature: "experts" });
    const account = store.experts.account();
    setConfirming(true);
    try {
      await store.experts.acknowledge();
      if (tried && store.experts.account() === account) props.onTry();
    } catch (error) {
      toast.error(expertFailureText(error));
    } finally {
      setConfirming(false);
    }
  };

  return (
    <ModalFrame
      open={open()}
      label="专家上线，专业的事交给专家"
      closeLabel="关闭专家介绍"
      closeDisabled={confirming()}
      onClose={() => void acknowledge(false)}
      onDismissRequest={() => void acknowledge(false)}
      focusSelf
      style={{ width: "min(560px, calc(100vw - 48px))", "min-height": "272px" }}
    >
      <div ref={body} class="flex h-full">
        <img src={pictureUrl} alt="" aria-hidden="true" class="w-[160px] shrink-0 object-cover" />
        <div class="flex flex-1 flex-col gap-[12px] p-[24px]">
          <Dialog.Title class="text-[18px] font-semibold">专家上线，专业的事交给专家</Dialog.Title>
          <p class="flex-1 text-[14px] leading-[22px] text-gray-slate-11">
            我们准备了一批不同领域的专家，覆盖创意写作、数据分析、金融投资、科研论文等方向。选择适合你的专家，更懂你的任务，也更懂该怎么高质量的完成。
          </p>
          <Button class="self-end" disabled={confirming()} onClick={() => void acknowledge(true)}>
            {confirming() ? "正在确认" : "去试试"}
          </Button>
        </div>
      </div>
    </ModalFrame>
  );
}

/** Placed in the flow right above the composer, so that it never covers what is typed. */
export function ExpertStopNotice(): JSX.Element {
  const store = useExpertStore();
  return (
    <Show when={store?.ownershipBlocked()}>
      <section
        aria-label="专家运行时恢复"
        class="mx-auto mb-[8px] flex flex-col gap-[8px] rounded-[12px] border border-gray-slate-6 bg-gray-slate-1 p-[16px] shadow-lg"
        style={{ width: "min(560px, 100%)" }}
      >
        <p class="text-[14px] font-semibold">专家运行时切换未完成，已暂停发送新任务。</p>
        <p class="text-[13px] text-gray-slate-11">重试会先确认旧任务已停止，再连接当前账号的运行时；不会重跑旧任务。</p>
        <Button
          size="xs"
          class="self-end"
          disabled={store?.ownershipRetrying()}
          onClick={() => void store?.retryOwnership().catch(() => {})}
        >
          {store?.ownershipRetrying() ? "正在确认停止…" : "重试停止并恢复"}
        </Button>
      </section>
    </Show>
  );
}
