// The card with which the user approves or declines a command or a file change. A command
// of low risk, or one that carries no risk information, approves itself after a visible
// 60-second countdown that only runs while the window has the focus, the request is still
// the session's active one and the card is at least half on screen. A request whose engine went
// away unanswered shows what it asked, without buttons, and why it can no longer be answered.
import CircleCheck from "lucide-solid/icons/circle-check";
import CircleSlash from "lucide-solid/icons/circle-slash";
import CircleX from "lucide-solid/icons/circle-x";
import ShieldAlert from "lucide-solid/icons/shield-exclamation-point";
import { createSignal, type JSX, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { type Properties, track } from "../analytics/analytics";
import { observeExposure } from "../analytics/exposure";
import type { ExecPermissionRequest, PatchPermissionRequest } from "../engine/message-model";
import { nativeRequestId } from "../engine/permission-request";
import { REQUEST_ENDED } from "../errors/error-text";
import { visibleText } from "../kit/visible-text";
import { windowFocused } from "../shell/window-focus";
import { commandLine } from "./command-display";

export type ApprovalRequest = ExecPermissionRequest | PatchPermissionRequest;
export type ApprovalStatus = "pending" | "approved" | "denied" | "expired";
export type PauseReason = "window_inactive" | "card_inactive" | "card_not_visible";

export const COUNTDOWN_SECONDS = 60;
export const TICK_MS = 1000;

export const APPROVAL_TEXTS = {
  title: "需要你的确认",
  heading: "请确认后继续执行",
  pending: "等待确认",
  approved: "已确认执行",
  denied: "暂不执行",
  expired: "已失效",
  confirm: "开始执行",
  cancel: "暂不执行",
  approvedPanel: "已确认执行，将继续后续步骤",
  deniedPanel: "已跳过此步骤，Velquor将调整方案继续执行",
  expiredPanel: REQUEST_ENDED,
  failed: "未能提交你的选择，请重试：",
} as const;

/** A patch, or a command of medium or high risk, waits for the user; every other command counts down. */
export function needsManualConfirmation(request: ApprovalRequest): boolean {
  if (request.request_type === "patch") return true;
  const level = request.risk?.risk_level;
  return level === "high" || level === "medium";
}

export function approvalProperties(request: ApprovalRequest): Properties {
  const manual = needsManualConfirmation(request);
  return {
    task_id: request.sessionID,
    approval_id: String(nativeRequestId(request.id)?.requestId ?? request.id),
    approval_type: manual ? "strong_confirmation" : "countdown_confirmation",
    operation_type: request.request_type,
    risk_type: request.request_type === "exec" ? request.risk?.risk_level : undefined,
    manual_required: manual,
  };
}

export interface ApprovalCardProps {
  request: ApprovalRequest;
  /** A card decided in the history: shows that status and never counts down. */
  initialStatus?: ApprovalStatus;
  /** Seconds left of the countdown (default 60). */
  initialRemaining?: number;
  /** Whether this request is still the session's active one. */
  isActive?: () => boolean;
  /** Why the last answer of this request did not reach the engine; the card then waits for the user. */
  failure?: string | null;
  onConfirm?: () => void;
  onCancel?: () => void;
  onRemainingChange?: (seconds: number) => void;
}

export function ApprovalCard(props: ApprovalCardProps): JSX.Element {
  const decidedInHistory = props.initialStatus !== undefined;
  const [status, setStatus] = createSignal<ApprovalStatus>(props.initialStatus ?? "pending");
  const [remaining, setRemaining] = createSignal(props.initialRemaining ?? COUNTDOWN_SECONDS);
  const manual = () => needsManualConfirmation(props.request) || !!props.failure;
  const common = () => approvalProperties(props.request);
  let card!: HTMLDivElement;
  let visible = false;
  let started = false;
  let lastPause: PauseReason | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;

  const stopTimer = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  const decide = (next: "approved" | "denied", trigger: "click" | "auto") => {
    if (status() !== "pending") return;
    stopTimer();
    if (next === "approved") {
      track(trigger === "click" ? "approval_confirm_clicked" : "approval_auto_confirmed", {
        ...common(),
        remaining_seconds: remaining(),
      });
    } else {
      track("approval_deny_clicked", { ...common(), remaining_seconds: remaining() });
    }
    setStatus(next);
    track("approval_status_changed", { ...common(), old_status: "pending", new_status: next, trigger });
    if (next === "approved") props.onConfirm?.();
    else props.onCancel?.();
  };

  const pauseReason = (): PauseReason | null => {
    if (!windowFocused()) return "window_inactive";
    if (props.isActive && !props.isActive()) return "card_inactive";
    if (!visible) return "card_not_visible";
    return null;
  };

  const tick = () => {
    const reason = pauseReason();
    if (reason) {
      if (reason !== lastPause)
        track("approval_countdown_paused", { ...common(), pause_reason: reason, remaining_seconds: remaining() });
      lastPause = reason;
      return;
    }
    lastPause = null;
    const next = remaining() - 1;
    setRemaining(next);
    props.onRemainingChange?.(next);
    if (next <= 0) decide("approved", "auto");
  };

  const startCountdown = () => {
    if (started || decidedInHistory || status() !== "pending" || manual()) return;
    started = true;
    if (remaining() <= 0) {
      decide("approved", "auto");
      return;
    }
    track("approval_countdown_started", { ...common(), duration: COUNTDOWN_SECONDS, remaining_seconds: remaining() });
    timer = setInterval(tick, TICK_MS);
  };

  onMount(() => {
    if (decidedInHistory) return;
    const stop = observeExposure(
      card,
      () => {
        track("approval_card_exposed", { ...common(), status: status(), remaining_seconds: remaining() });
        startCountdown();
      },
      { onVisibilityChange: (now) => (visible = now) },
    );
    onCleanup(stop);
  });
  onCleanup(stopTimer);

  const statusText = () => APPROVAL_TEXTS[status()];
  const tone = () =>
    status() === "pending"
      ? "border-amber-400 shadow-[0_0_0_3px_rgba(251,191,36,0.15)]"
      : status() === "approved"
        ? "border-[var(--brand-default)]"
        : "border-gray-slate-6";
  const statusTone = () =>
    status() === "pending"
      ? "text-amber-600"
      : status() === "approved"
        ? "text-[var(--brand-text)]"
        : "text-gray-slate-9";
  const confirmLabel = () =>
    manual() ? APPROVAL_TEXTS.confirm : `${APPROVAL_TEXTS.confirm}（${Math.max(0, remaining())}s）`;

  return (
    <div
      ref={card}
      role="group"
      aria-label={APPROVAL_TEXTS.title}
      data-status={status()}
      class={`w-full max-w-[588px] rounded-[12px] border bg-white p-[16px] ${tone()}`}
    >
      <div class="flex items-center justify-between gap-[8px]">
        <div class="flex items-center gap-[6px] text-[14px] font-medium text-gray-slate-12">
          <Switch fallback={<ShieldAlert size={16} aria-hidden="true" class="text-amber-500" />}>
            <Match when={status() === "approved"}>
              <CircleCheck size={16} aria-hidden="true" class="text-[var(--brand-default)]" />
            </Match>
            <Match when={status() === "denied"}>
              <CircleX size={16} aria-hidden="true" class="text-gray-slate-9" />
            </Match>
            <Match when={status() === "expired"}>
              <CircleSlash size={16} aria-hidden="true" class="text-gray-slate-9" />
            </Match>
          </Switch>
          <span>{APPROVAL_TEXTS.title}</span>
        </div>
        <span class={`text-[12px] ${statusTone()}`}>{statusText()}</span>
      </div>
      <p class="mt-[10px] text-[14px] text-gray-slate-12">{APPROVAL_TEXTS.heading}</p>
      <Show when={props.request.reason}>
        {(reason) => (
          <p class="mt-[4px] text-[13px] text-gray-slate-11 [overflow-wrap:anywhere]">{visibleText(reason())}</p>
        )}
      </Show>
      <Show when={props.request.request_type === "exec" ? (props.request as ExecPermissionRequest) : null}>
        {(exec) => (
          <div class="mt-[10px] overflow-x-auto rounded-[8px] bg-gray-slate-2 px-[12px] py-[8px]">
            <code aria-label="待执行命令" class="whitespace-pre font-mono text-[12px] text-gray-slate-12">
              {`$ ${commandLine(exec().command)}`}
            </code>
          </div>
        )}
      </Show>
      <Show when={status() === "pending" && props.failure}>
        <p role="alert" class="mt-[10px] text-[13px] text-red-600">
          {APPROVAL_TEXTS.failed}
          {props.failure}
        </p>
      </Show>
      <Switch>
        <Match when={status() === "pending"}>
          <div class="mt-[14px] flex justify-end gap-[8px]">
            <button
              type="button"
              onClick={() => decide("denied", "click")}
              class="h-[32px] rounded-[8px] border border-gray-slate-6 px-[12px] text-[13px] text-gray-slate-12 hover:bg-gray-slate-3"
            >
              {APPROVAL_TEXTS.cancel}
            </button>
            <button
              type="button"
              onClick={() => decide("approved", "click")}
              class="h-[32px] rounded-[8px] bg-gray-slate-12 px-[12px] text-[13px] text-gray-slate-1 hover:opacity-90"
            >
              {confirmLabel()}
            </button>
          </div>
        </Match>
        <Match when={status() === "approved"}>
          <p class="mt-[12px] rounded-[8px] bg-[var(--brand-bg-subtle)] px-[12px] py-[8px] text-[13px] text-gray-slate-12">
            {APPROVAL_TEXTS.approvedPanel}
          </p>
        </Match>
        <Match when={status() === "denied"}>
          <p class="mt-[12px] rounded-[8px] bg-gray-slate-2 px-[12px] py-[8px] text-[13px] text-gray-slate-11">
            {APPROVAL_TEXTS.deniedPanel}
          </p>
        </Match>
        <Match when={status() === "expired"}>
          <p class="mt-[12px] rounded-[8px] bg-gray-slate-2 px-[12px] py-[8px] text-[13px] text-gray-slate-11">
            {APPROVAL_TEXTS.expiredPanel}
          </p>
        </Match>
      </Switch>
    </div>
  );
}
