// The full list of experts as cards: pins, details with example prompts, and "启用".
import { Dialog } from "@kobalte/core/dialog";
import Pin from "lucide-solid/icons/pin";
import { createSignal, For, type JSX, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { trackFirstSight } from "../analytics/exposure";
import { ModalFrame } from "../billing/ModalFrame";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import type { CatalogueStore } from "./catalogue-store";
import type { Expert } from "./expert-catalogue";
import type { ExpertPageOrigin } from "./expert-store";
import { ExpertIcon, expertFailureText } from "./ExpertNotices";

export const PIN_FAILED = "置顶状态保存失败，请重试";

/** Where using an expert from the page lands: the opening composer's session, else a new task. */
export function expertUseTarget(
  origin: ExpertPageOrigin | null,
  selectedSessionId: string | null,
): { sessionId: string | null; resetToNewSession: boolean } {
  if (origin?.kind === "composer" && origin.sessionId !== null && origin.sessionId === selectedSessionId) {
    return { sessionId: origin.sessionId, resetToNewSession: false };
  }
  return { sessionId: null, resetToNewSession: selectedSessionId !== null };
}

const tagLine = (expert: Expert) => expert.tags.slice(0, 2).join(" · ");

function ExpertCard(props: {
  expert: Expert;
  pinned: boolean;
  source: string;
  onOpen: () => void;
  onUse: () => void;
  onTogglePin: () => void;
}): JSX.Element {
  let card: HTMLDivElement | undefined;
  trackFirstSight(() => card, "expert_card_exposure", { expert_id: props.expert.id });
  return (
    <div
      ref={card}
      class="group relative flex flex-col gap-[8px] rounded-[12px] border bg-white p-[16px]"
      classList={{ "border-gray-slate-12": props.pinned, "border-gray-slate-5": !props.pinned }}
    >
      <button
        type="button"
        aria-label={`查看${props.expert.name}`}
        class="flex flex-col gap-[8px] text-left"
        onClick={() => {
          track("expert_card_click", { expert_id: props.expert.id });
          props.onOpen();
        }}
      >
        <span class="flex items-center gap-[8px]">
          <ExpertIcon url={props.expert.icon_url} size={36} />
          <span class="flex flex-col">
            <span class="text-[15px] font-semibold">{props.expert.name}</span>
            <span class="text-[12px] text-gray-slate-10">{tagLine(props.expert)}</span>
          </span>
        </span>
        <span class="line-clamp-3 whitespace-pre-line text-[13px] text-gray-slate-11">{props.expert.description}</span>
        <span class="flex flex-wrap gap-[4px]">
          <For each={props.expert.tags}>
            {(tag) => <span class="rounded-[4px] bg-gray-slate-3 px-[6px] text-[12px]">{tag}</span>}
          </For>
        </span>
      </button>
      <div class="absolute right-[12px] top-[12px] flex gap-[4px]">
        <button
          type="button"
          aria-label={`${props.pinned ? "取消置顶" : "置顶"}${props.expert.name}`}
          aria-pressed={props.pinned}
          class="rounded-[6px] p-[4px] hover:bg-gray-slate-3"
          classList={{ "opacity-0 group-hover:opacity-100 focus:opacity-100": !props.pinned }}
          onClick={props.onTogglePin}
        >
          <Pin size={14} aria-hidden="true" />
        </button>
        <Button
          size="xs"
          aria-label={`启用${props.expert.name}`}
          class="opacity-0 group-hover:opacity-100 focus:opacity-100"
          onClick={() => {
            track("expert_list_start_click", { expert_id: props.expert.id, source: props.source });
            props.onUse();
          }}
        >
          启用
        </Button>
      </div>
    </div>
  );
}

function ExpertDetail(props: {
  expert: Expert | null;
  source: string;
  onClose: () => void;
  onUse: (expert: Expert, prompt?: string) => void;
}): JSX.Element {
  const close = (expert: Expert) => {
    track("expert_detail_close", { expert_id: expert.id });
    props.onClose();
  };
  return (
    <Show when={props.expert}>
      {(expert) => {
        track("expert_detail_exposure", { expert_id: expert().id });
        return (
          <ModalFrame
            open
            label={expert().name}
            closeLabel="关闭专家详情"
            onClose={() => close(expert())}
            onDismissRequest={() => close(expert())}
            style={{ width: "400px" }}
          >
            <div class="flex flex-col gap-[12px] p-[24px]">
              <div class="flex items-center gap-[8px]">
                <ExpertIcon url={expert().icon_url} size={40} />
                <Dialog.Title class="text-[17px] font-semibold">{expert().name}</Dialog.Title>
              </div>
              <div class="flex flex-wrap gap-[4px]">
                <For each={expert().tags}>
                  {(tag) => <span class="rounded-[4px] bg-gray-slate-3 px-[6px] text-[12px]">{tag}</span>}
                </For>
              </div>
              <p class="whitespace-pre-line text-[13px] text-gray-slate-11">{expert().description}</p>
              <Show when={expert().example_prompts.length > 0}>
                <h3 class="text-[14px] font-semibold">试试这样问</h3>
                <div class="flex flex-col gap-[6px]">
                  <For each={expert().example_prompts}>
                    {(prompt) => (
                      <button
                        type="button"
                        title={prompt.text}
                        class="truncate rounded-[8px] border border-gray-slate-5 px-[10px] py-[6px] text-left text-[13px] hover:bg-gray-slate-2"
                        onClick={() => {
                          track("expert_example_prompt_click", {
                            expert_id: expert().id,
                            prompt_id: prompt.id,
                            source: props.source,
                          });
                          props.onUse(expert(), prompt.text);
                        }}
                      >
                        {prompt.text}
                      </button>
                    )}
                  </For>
                </div>
              </Show>
              <Button
                class="self-end"
                onClick={() => {
                  track("expert_start_click", { expert_id: expert().id, source: props.source });
                  props.onUse(expert());
                }}
              >
                启用
              </Button>
            </div>
          </ModalFrame>
        );
      }}
    </Show>
  );
}

export function ExpertPage(props: {
  store: CatalogueStore;
  source: string;
  onUse: (expert: Expert, prompt?: string) => void;
}): JSX.Element {
  const [detail, setDetail] = createSignal<Expert | null>(null);
  let page: HTMLElement | undefined;
  trackFirstSight(() => page, "expert_list_exposure", { source: props.source });
  onMount(() => {
    props.store.refresh().catch((error: unknown) => toast.error(expertFailureText(error)));
    // Opened from a control the page now covers (the composer's expert menu, the prompt box):
    // the focus goes on in the page, not to the task behind it.
    const active = document.activeElement;
    if (!active || active === document.body || active.closest("[inert]")) page?.focus({ preventScroll: true });
  });
  const use = (expert: Expert, prompt?: string) => {
    setDetail(null);
    props.onUse(expert, prompt);
  };
  const togglePin = (expert: Expert) => {
    const pinned = !props.store.pins().includes(expert.id);
    try {
      props.store.togglePin(expert.id);
      track("expert_pin_click", { expert_id: expert.id, pinned });
    } catch {
      toast.error(PIN_FAILED);
    }
  };
  return (
    <section
      ref={page}
      tabIndex={-1}
      aria-label="专家"
      class="h-full overflow-y-auto px-[24px] py-[32px] [container-type:inline-size]"
    >
      <div class="mx-auto flex max-w-[848px] flex-col gap-[16px]">
        <header>
          <h1 class="text-[22px] font-semibold">专家</h1>
          <p class="text-[14px] text-gray-slate-10">把专业的事，交给对的人</p>
        </header>
        <Show when={props.store.status() === "error"}>
          <p role="status" class="text-[13px] text-gray-slate-11">
            {`更新失败。${props.store.catalog() ? "正在展示本机缓存的专家。" : "请检查网络后重试。"}`}
          </p>
        </Show>
        <Show when={props.store.status() === "loading" && !props.store.catalog()}>
          <p role="status" class="text-[13px] text-gray-slate-11">
            正在加载专家…
          </p>
        </Show>
        <Show when={props.store.catalog()?.experts.length === 0}>
          <p role="status" class="text-[13px] text-gray-slate-11">
            暂无已发布的专家
          </p>
        </Show>
        <div class="grid grid-cols-1 gap-[12px] @[656px]:grid-cols-2">
          <For each={props.store.experts()}>
            {(expert) => (
              <ExpertCard
                expert={expert}
                pinned={props.store.pins().includes(expert.id)}
                source={props.source}
                onOpen={() => setDetail(expert)}
                onUse={() => use(expert)}
                onTogglePin={() => togglePin(expert)}
              />
            )}
          </For>
        </div>
      </div>
      <ExpertDetail expert={detail()} source={props.source} onClose={() => setDetail(null)} onUse={use} />
    </section>
  );
}
