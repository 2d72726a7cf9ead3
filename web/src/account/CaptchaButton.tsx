// The code button guarded by the CAPTCHA: one widget instance per mounted button, in its
// own sandboxed frame (captcha-frame.ts). While the widget gets ready the button reads
// "初始化中..." (or the given pending label); after a failure it reads "验证不可用" with a
// retry mark (its accessible name and tooltip say a press tries again), and a press asks for a
// new instance (`onRetry`): a widget that failed while the network was down is never final.
// A press on a ready button opens the widget's popup over the window.
import RotateCw from "lucide-solid/icons/rotate-cw";
import { createSignal, createUniqueId, type JSX, onCleanup, onMount, splitProps } from "solid-js";
import { Button, type ButtonProps } from "../kit/Button";
import {
  CAPTCHA_EMPTY_PARAM,
  CAPTCHA_FRAME_TIMEOUT_MS,
  CAPTCHA_OPTIONS,
  CAPTCHA_UNAVAILABLE,
  captchaFrameAddress,
  frameErrorText,
  newChannelId,
  parseFrameMessage,
} from "./captcha-frame";
import { deployment } from "../shell/deployment";

export interface CaptchaButtonProps extends Omit<ButtonProps, "onClick"> {
  disabled?: boolean;
  pendingLabel?: string;
  onClick?: () => void;
  onVerified: (param: string) => void;
  onCaptchaError?: (error: Error) => void;
  /** A press on the failed button: the owner mounts a new instance. */
  onRetry?: () => void;
}

export const CAPTCHA_RETRY_LABEL = "验证不可用，点击重试";

type WidgetState = "pending" | "ready" | "failed";

export function CaptchaButton(props: CaptchaButtonProps): JSX.Element {
  const [own, rest] = splitProps(props, [
    "disabled",
    "pendingLabel",
    "onClick",
    "onVerified",
    "onCaptchaError",
    "onRetry",
    "children",
  ]);
  const suffix = createUniqueId().replace(/[^A-Za-z0-9_-]/g, "");
  const channel = newChannelId();
  const address = captchaFrameAddress();
  const [state, setState] = createSignal<WidgetState>("pending");
  const [popupOpen, setPopupOpen] = createSignal(false);
  let frame: HTMLIFrameElement | undefined;
  let gone = false;
  let reported = false;
  let timeout: ReturnType<typeof setTimeout> | undefined;

  const fail = (error: Error) => {
    if (reported || gone) return;
    reported = true;
    if (timeout !== undefined) clearTimeout(timeout);
    setState("failed");
    setPopupOpen(false);
    own.onCaptchaError?.(error);
  };

  // The popup takes the keyboard while it is open; closed, it hands the focus back to the button
  // when it had it, and Escape closes it like its own close button.
  const button = () => document.getElementById(`aliyun-captcha-button-${suffix}`);
  const closePopup = () => {
    if (!popupOpen()) return;
    const hadFocus = frame !== undefined && document.activeElement === frame;
    setPopupOpen(false);
    if (hadFocus) button()?.focus();
  };
  // While the popup is open the focus stays in it: a Tab out of the frame comes back to it.
  const onFocusIn = (event: FocusEvent) => {
    if (!popupOpen() || !frame || event.target === frame) return;
    frame.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !popupOpen()) return;
    event.preventDefault();
    setPopupOpen(false);
    button()?.focus();
  };

  const post = (message: Record<string, unknown>) => {
    if (!frame?.contentWindow || !address) return;
    frame.contentWindow.postMessage({ ...message, channel }, address.origin);
  };

  const onMessage = (event: MessageEvent) => {
    if (!frame || event.source !== frame.contentWindow || !address || event.origin !== address.origin) return;
    const message = parseFrameMessage(event.data, channel);
    if (!message || gone) return;
    switch (message.type) {
      case "ready":
        if (timeout !== undefined) clearTimeout(timeout);
        if (!reported) setState("ready");
        break;
      case "closed":
        closePopup();
        break;
      case "verified":
        closePopup();
        if (typeof message.param !== "string" || message.param.trim() === "") fail(new Error(CAPTCHA_EMPTY_PARAM));
        else own.onVerified(message.param);
        break;
      case "error":
        fail(new Error(frameErrorText(message.kind, message.code, message.msg)));
        break;
    }
  };

  onMount(() => {
    window.addEventListener("message", onMessage);
    window.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn, true);
    if (!address) {
      queueMicrotask(() => fail(new Error(CAPTCHA_UNAVAILABLE)));
      return;
    }
    timeout = setTimeout(() => fail(new Error(frameErrorText("load_failed", null, null))), CAPTCHA_FRAME_TIMEOUT_MS);
  });
  onCleanup(() => {
    gone = true;
    window.removeEventListener("message", onMessage);
    window.removeEventListener("keydown", onKeyDown);
    document.removeEventListener("focusin", onFocusIn, true);
    if (timeout !== undefined) clearTimeout(timeout);
  });

  const onFrameLoad = () => {
    const values = deployment();
    post({
      type: "init",
      prefix: values.captcha_tenant_prefix ?? "",
      sceneId: values.captcha_scene_id ?? "",
      scriptUrl: values.captcha_script_url ?? "",
      options: CAPTCHA_OPTIONS,
    });
  };

  const label = () => {
    if (state() === "failed")
      return (
        <>
          <RotateCw size={14} aria-hidden="true" class="-mr-[8px]" />
          验证不可用
        </>
      );
    if (state() === "pending") return own.pendingLabel ?? "初始化中...";
    return own.children;
  };
  const failed = () => state() === "failed";

  return (
    <>
      <div
        id={`aliyun-captcha-element-${suffix}`}
        data-testid="captcha-frame-host"
        data-open={popupOpen() ? "true" : "false"}
        role={popupOpen() ? "dialog" : undefined}
        aria-modal={popupOpen() ? "true" : undefined}
        aria-label={popupOpen() ? "安全验证" : undefined}
        class={
          popupOpen()
            ? "fixed inset-0 z-[80]"
            : "pointer-events-none fixed left-0 top-0 h-0 w-0 overflow-hidden opacity-0"
        }
      >
        {address && (
          <iframe
            ref={frame}
            src={`${address.url}#channel=${channel}`}
            title="安全验证"
            sandbox="allow-scripts allow-same-origin"
            referrerPolicy="no-referrer"
            class="h-full w-full border-0 bg-transparent"
            tabIndex={popupOpen() ? 0 : -1}
            aria-hidden={popupOpen() ? undefined : "true"}
            onLoad={onFrameLoad}
          />
        )}
      </div>
      <Button
        {...rest}
        id={`aliyun-captcha-button-${suffix}`}
        disabled={failed() ? !own.onRetry : own.disabled || state() !== "ready"}
        data-captcha-state={state()}
        aria-label={failed() && own.onRetry ? CAPTCHA_RETRY_LABEL : undefined}
        title={failed() && own.onRetry ? CAPTCHA_RETRY_LABEL : undefined}
        onClick={() => {
          if (failed()) return own.onRetry?.();
          own.onClick?.();
          if (state() !== "ready") return;
          setPopupOpen(true);
          post({ type: "open" });
          frame?.focus();
        }}
      >
        {label()}
      </Button>
    </>
  );
}
