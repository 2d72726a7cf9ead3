// The page-wide notices: toast.show / success / error / warning, and the Toaster region
// that the root mounts once. A toast stays 2,000 ms; at most three show at once; a toast
// can be swiped away to the right.
import CircleAlert from "lucide-solid/icons/circle-exclamation-point";
import CircleCheck from "lucide-solid/icons/circle-check";
import CircleX from "lucide-solid/icons/circle-x";
import { createSignal, For, type JSX, Show } from "solid-js";

export type ToastKind = "show" | "success" | "error" | "warning";

export interface ToastItem {
  id: number;
  kind: ToastKind;
  message: string;
}

export const TOAST_DURATION_MS = 2000;
export const MAX_VISIBLE_TOASTS = 3;
/** How far a toast must be dragged to the right to go. */
export const SWIPE_DISMISS_PX = 60;

const [items, setItems] = createSignal<ToastItem[]>([]);
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function dismissToast(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  setItems((list) => list.filter((item) => item.id !== id));
}

function push(kind: ToastKind, message: string): number {
  const id = nextId++;
  setItems((list) => {
    const next = [...list, { id, kind, message }];
    // The oldest give way so that at most three show.
    for (const dropped of next.slice(0, Math.max(0, next.length - MAX_VISIBLE_TOASTS))) {
      const timer = timers.get(dropped.id);
      if (timer !== undefined) clearTimeout(timer);
      timers.delete(dropped.id);
    }
    return next.slice(-MAX_VISIBLE_TOASTS);
  });
  timers.set(
    id,
    setTimeout(() => dismissToast(id), TOAST_DURATION_MS),
  );
  return id;
}

export const toast = {
  show: (message: string) => push("show", message),
  success: (message: string) => push("success", message),
  error: (message: string) => push("error", message),
  warning: (message: string) => push("warning", message),
};

/** The toasts showing now (for tests and the region). */
export function visibleToasts(): ToastItem[] {
  return items();
}

/** Removes every toast at once (tests). */
export function clearToasts(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  setItems([]);
}

function ToastIcon(props: { kind: ToastKind }): JSX.Element {
  const size = 18;
  return (
    <>
      <Show when={props.kind === "success"}>
        <CircleCheck size={size} aria-hidden="true" />
      </Show>
      <Show when={props.kind === "error"}>
        <CircleX size={size} aria-hidden="true" />
      </Show>
      <Show when={props.kind === "warning"}>
        <CircleAlert size={size} aria-hidden="true" />
      </Show>
    </>
  );
}

function ToastView(props: { item: ToastItem }): JSX.Element {
  const [offset, setOffset] = createSignal(0);
  let start: number | undefined;
  const look = () =>
    props.item.kind === "error" ? "bg-other-error-solid text-gray-slate-1" : "bg-gray-slate-12 text-gray-slate-1";
  return (
    <div
      role="status"
      data-testid="toast"
      data-kind={props.item.kind}
      class={`pointer-events-auto flex max-w-[320px] items-center gap-[10px] rounded-full px-[14px] py-[8px] shadow-lg animate-fade-in touch-pan-y select-none ${look()}`}
      style={{ transform: `translateX(${offset()}px)` }}
      onPointerDown={(e) => {
        start = e.clientX;
      }}
      onPointerMove={(e) => {
        if (start !== undefined) setOffset(Math.max(0, e.clientX - start));
      }}
      onPointerUp={() => {
        if (offset() >= SWIPE_DISMISS_PX) dismissToast(props.item.id);
        else setOffset(0);
        start = undefined;
      }}
      onPointerCancel={() => {
        start = undefined;
        setOffset(0);
      }}
    >
      <ToastIcon kind={props.item.kind} />
      <span class="min-w-0 truncate text-[14px] leading-5">{props.item.message}</span>
    </div>
  );
}

/** The toast region: 60 px below the top, centred, above everything. */
export function Toaster(): JSX.Element {
  return (
    <div
      data-testid="toaster"
      class="pointer-events-none fixed left-1/2 top-[60px] z-[100] flex w-max max-w-[320px] -translate-x-1/2 flex-col items-center gap-[8px]"
    >
      <For each={items()}>{(item) => <ToastView item={item} />}</For>
    </div>
  );
}
