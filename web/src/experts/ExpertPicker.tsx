// Choosing an expert from the composer ("+" menu with three quick choices and the chosen-expert
// badge) and from the home page's prompt capsules. Both only call the expert store.
import { Key } from "@solid-primitives/keyed";
import ChevronLeft from "lucide-solid/icons/chevron-left";
import ChevronRight from "lucide-solid/icons/chevron-right";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, For, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { trackFirstSight } from "../analytics/exposure";
import { Menu, MenuItem, MenuSeparator, SubMenu } from "../kit/Menu";
import { CapsuleIcon } from "./CapsuleIcon";
import type { PromptCapsule } from "./catalogue-store";
import type { Expert } from "./expert-catalogue";
import { useExpertStore } from "./expert-store";
import { ExpertIcon } from "./ExpertNotices";

/** Backspace in an empty composer removes the chosen expert; never held, combined or composing. */
export function isBadgeRemovalKey(event: KeyboardEvent, promptText: string, composing: boolean): boolean {
  return (
    event.key === "Backspace" &&
    !event.defaultPrevented &&
    !event.repeat &&
    !event.metaKey &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.shiftKey &&
    !composing &&
    !event.isComposing &&
    event.keyCode !== 229 &&
    promptText === ""
  );
}

function ShortcutItem(props: { expert: Expert; sessionId: string | null; onChoose: () => void }): JSX.Element {
  let item: HTMLDivElement | undefined;
  trackFirstSight(() => item, "expert_shortcut_exposure", {
    expert_id: props.expert.id,
    task_id: props.sessionId,
  });
  return (
    <MenuItem ref={(element) => (item = element)} textValue={props.expert.name} onSelect={props.onChoose}>
      <ExpertIcon url={props.expert.icon_url} size={18} />
      <span>{props.expert.name}</span>
    </MenuItem>
  );
}

export interface ComposerExpertControlsProps {
  sessionId: string | null;
  disabled: boolean;
  /** The composer's expanded layout: the editor has a row of its own above the controls. */
  expanded?: boolean;
  /** The composer's box: the menu opens above it, as wide as it. */
  anchorRef?: () => HTMLElement | undefined;
  onAttach: () => void;
  focusEditor: () => void;
}

/** The "+" menu: attach a file, or choose one of the quick experts or open the expert page. */
export function ComposerExpertMenu(props: ComposerExpertControlsProps): JSX.Element {
  const store = useExpertStore();
  let trigger: HTMLButtonElement | undefined;
  // A choice that hands the focus to the editor once the menu has closed.
  let focusEditor = false;
  // Above the box, at its left edge and as wide as it; in the expanded layout just above the
  // trigger's row (over the editor's row), so that it opens next to the controls.
  const anchorRect = () => {
    const box = props.anchorRef?.()?.getBoundingClientRect();
    if (!box || !trigger) return undefined;
    const top = props.expanded ? trigger.getBoundingClientRect().top : box.top;
    return { x: box.left, y: top, width: box.width, height: box.bottom - top };
  };
  return (
    <Menu
      label="添加文件或选择专家"
      trigger="+"
      triggerRef={(element) => (trigger = element)}
      disabled={props.disabled}
      triggerClass="flex h-[32px] w-[32px] items-center justify-center rounded-full text-[22px] text-gray-slate-11 hover:bg-gray-slate-3 disabled:opacity-40"
      placement="top-start"
      gutter={8}
      anchorRect={props.anchorRef ? anchorRect : undefined}
      width={props.anchorRef ? "anchor" : 180}
      onOpen={() => {
        focusEditor = false;
      }}
      onClosed={(change) => {
        if (change === "choice" && focusEditor) props.focusEditor();
        if (change === "outside") trigger?.blur();
      }}
    >
      {() => (
        <>
          <MenuItem
            onSelect={() => {
              focusEditor = true;
              props.onAttach();
            }}
          >
            添加文件
          </MenuItem>
          <SubMenu
            label="专家"
            gutter={13}
            shift={-9}
            onOpen={() => {
              track("expert_shortcut_menu_open", { task_id: props.sessionId });
              void store?.experts.refresh().catch(() => {});
            }}
          >
            {/* Keyed by id: opening the submenu reads the catalogue again, and an item under the
                pointer must not be replaced by its own copy while it is pressed. */}
            <Key each={store?.experts.menuItems() ?? []} by="id">
              {(expert) => (
                <ShortcutItem
                  expert={expert()}
                  sessionId={props.sessionId}
                  onChoose={() => {
                    track("expert_shortcut_click", { expert_id: expert().id, task_id: props.sessionId });
                    store?.select(props.sessionId, expert());
                    focusEditor = true;
                  }}
                />
              )}
            </Key>
            <MenuSeparator />
            <MenuItem onSelect={() => store?.setPageOpen(true, { kind: "composer", sessionId: props.sessionId })}>
              查看更多专家
            </MenuItem>
          </SubMenu>
        </>
      )}
    </Menu>
  );
}

/** The chosen expert in the composer; its icon turns into a remove button on hover or focus.
 * The button, named with the expert, is the badge's one Tab stop; once it removed the expert the
 * person goes on in the prompt box. */
export function ExpertBadge(props: { sessionId: string | null; disabled: boolean }): JSX.Element {
  const store = useExpertStore();
  // Shown as the remove button while the pointer is on the badge or the focus is on it.
  const [hovered, setHovered] = createSignal(false);
  const [focused, setFocused] = createSignal(false);
  const active = () => hovered() || focused();
  const chosen = () => store?.selected(props.sessionId) ?? null;
  return (
    <Show when={chosen()}>
      {(expert) => (
        <span
          class="inline-flex h-[28px] items-center gap-[6px] rounded-full bg-gray-slate-3 px-[8px] text-[13px]"
          onPointerEnter={() => setHovered(true)}
          onPointerLeave={() => setHovered(false)}
        >
          <Show when={!props.disabled} fallback={<ExpertIcon url={expert().icon_url} size={16} />}>
            <button
              type="button"
              aria-label={`移除所选专家：${expert().name}`}
              class="flex h-[16px] w-[16px] items-center justify-center rounded-full"
              classList={{ "bg-gray-slate-6": active() }}
              onFocus={() => setFocused(true)}
              onBlur={() => setFocused(false)}
              onClick={(event) => {
                event.stopPropagation();
                track("expert_badge_remove", { expert_id: expert().id, task_id: props.sessionId, method: "click" });
                const editor = event.currentTarget
                  .closest("[data-testid=composer-box]")
                  ?.querySelector<HTMLElement>("[contenteditable=true]");
                store?.select(props.sessionId, null);
                editor?.focus();
              }}
            >
              <Show when={active()} fallback={<ExpertIcon url={expert().icon_url} size={16} />}>
                <X size={12} aria-hidden="true" />
              </Show>
            </button>
          </Show>
          <span>{expert().name}</span>
        </span>
      )}
    </Show>
  );
}

function Capsule(props: {
  capsule: PromptCapsule;
  sessionId: string | null;
  disabled: boolean;
  fullscreen: boolean;
  strip: () => HTMLElement | undefined;
  onSelect: (capsule: PromptCapsule) => void;
}): JSX.Element {
  let button: HTMLButtonElement | undefined;
  const properties = () => ({
    expert_id: props.capsule.expert?.id ?? null,
    prompt_id: props.capsule.prompt.id,
    task_id: props.sessionId,
  });
  onMount(() => {
    if (!button || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting && entry.intersectionRatio >= 0.5)) {
          observer.disconnect();
          track("expert_prompt_capsule_exposure", properties());
        }
      },
      { root: props.strip() ?? null, threshold: 0.5 },
    );
    observer.observe(button);
    onCleanup(() => observer.disconnect());
  });
  return (
    <button
      ref={button}
      type="button"
      title={props.capsule.prompt.text}
      aria-label={`${props.capsule.expertName}：${props.capsule.label}`}
      disabled={props.disabled}
      class="flex shrink-0 items-center gap-[6px] rounded-full border border-gray-slate-5 bg-white px-[12px] text-gray-slate-12 hover:bg-gray-slate-2 disabled:opacity-40"
      classList={{ "h-[40px] text-[15px]": props.fullscreen, "h-[32px] text-[13px]": !props.fullscreen }}
      // The focused capsule comes wholly into view, clear of the edge buttons (the strip's scroll
      // padding keeps their width free).
      onFocus={() => button?.scrollIntoView?.({ block: "nearest", inline: "nearest" })}
      onClick={() => {
        track("expert_prompt_capsule_click", properties());
        props.onSelect(props.capsule);
      }}
    >
      <CapsuleIcon capsuleId={props.capsule.id} size={props.fullscreen ? 18 : 16} />
      {props.capsule.label}
    </button>
  );
}

export interface ExpertPromptCapsulesProps {
  items: PromptCapsule[];
  sessionId: string | null;
  disabled: boolean;
  fullscreen: boolean;
  onSelect: (capsule: PromptCapsule) => void;
}

/** The home page's row of expert prompt suggestions, scrolled with edge buttons. */
export function ExpertPromptCapsules(props: ExpertPromptCapsulesProps): JSX.Element {
  let strip: HTMLDivElement | undefined;
  const [canBack, setCanBack] = createSignal(false);
  const [canForward, setCanForward] = createSignal(false);
  const measure = () => {
    if (!strip) return;
    setCanBack(strip.scrollLeft > 1);
    setCanForward(strip.scrollWidth - strip.clientWidth - strip.scrollLeft > 1);
  };
  onMount(() => {
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (strip) observer?.observe(strip);
    onCleanup(() => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    });
  });
  createEffect(
    on(
      () => props.items,
      () => queueMicrotask(measure),
      { defer: true },
    ),
  );
  return (
    <div class="relative w-full">
      <div
        ref={strip}
        role="group"
        aria-label="专家快捷提示词"
        // Room around the capsules for their focus ring, which the scrolling strip would cut.
        class="-m-[4px] flex scroll-px-[48px] gap-[8px] overflow-x-auto p-[4px] [scrollbar-width:none]"
        onScroll={measure}
      >
        <For each={props.items}>
          {(capsule) => (
            <Capsule
              capsule={capsule}
              sessionId={props.sessionId}
              disabled={props.disabled}
              fullscreen={props.fullscreen}
              strip={() => strip}
              onSelect={props.onSelect}
            />
          )}
        </For>
      </div>
      {/* The edge covers reach over the strip's margin as well: the capsules scroll through the
          strip's padding, which stands 4 px outside this box. */}
      <Show when={canBack()}>
        <div class="absolute inset-y-0 -left-[4px] flex items-center bg-gradient-to-r from-white pr-[16px] pl-[4px]">
          <button
            type="button"
            aria-label="查看前面的快捷提示词"
            class="flex h-[24px] w-[24px] items-center justify-center rounded-full bg-white shadow"
            onClick={() => strip?.scrollTo({ left: 0, behavior: "smooth" })}
          >
            <ChevronLeft size={14} aria-hidden="true" />
          </button>
        </div>
      </Show>
      <Show when={canForward()}>
        <div class="absolute inset-y-0 -right-[4px] flex items-center bg-gradient-to-l from-white pl-[16px] pr-[4px]">
          <button
            type="button"
            aria-label="查看更多快捷提示词"
            class="flex h-[24px] w-[24px] items-center justify-center rounded-full bg-white shadow"
            onClick={() => strip?.scrollTo({ left: strip.scrollWidth, behavior: "smooth" })}
          >
            <ChevronRight size={14} aria-hidden="true" />
          </button>
        </div>
      </Show>
    </div>
  );
}
