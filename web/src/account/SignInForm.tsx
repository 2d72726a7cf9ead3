// The sign-in form: mobile number, SMS code (requested through the CAPTCHA, then a 60-second
// countdown), optional invitation code, and the submit that exchanges the code for tokens.
import { createSignal, type JSX, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { Button } from "../kit/Button";
import { TextField } from "../kit/TextField";
import { toast } from "../kit/toast";
import {
  ApiError,
  connectionFailureText,
  createTokens,
  requestOtp,
  serviceCertificateUntrusted,
  type TokenAnswer,
  UNEXPECTED_ANSWER,
  UNTRUSTED_CONNECTION_TEXT,
  UntrustedConnectionError,
} from "./api-client";
import { CaptchaButton } from "./CaptchaButton";
import {
  CODE_COUNTDOWN_SECONDS,
  CODE_MAY_BE_USED,
  codeInput,
  isValidPhone,
  NETWORK_FAILURE,
  phoneError,
  referralInput,
  SERVER_FAULT,
  SIGN_IN_FAILED,
} from "./sign-in-rules";

/**
 * Pauses before a failed CAPTCHA widget is tried again by itself (the last one repeats): a
 * proxy or the service coming back raises no event the page could wait for.
 */
export const CAPTCHA_RETRY_PAUSES_MS = [5_000, 10_000, 20_000, 30_000];

export interface SignInFormProps {
  onLoginSuccess: (answer: TokenAnswer) => Promise<void>;
  /** Whether submitting may go on (the terms are accepted). */
  onBeforeSubmit: () => boolean;
}

interface FieldErrors {
  phone?: string;
  code?: string;
  referralCode?: string;
}

export function SignInForm(props: SignInFormProps): JSX.Element {
  const [phone, setPhone] = createSignal("");
  // Always written back, so a refused character disappears from the field too.
  const [code, setCode] = createSignal("", { equals: false });
  const [referral, setReferral] = createSignal("", { equals: false });
  const [errors, setErrors] = createSignal<FieldErrors>({});
  const [sending, setSending] = createSignal(false);
  const [countdown, setCountdown] = createSignal(0);
  const [signingIn, setSigningIn] = createSignal(false);
  const [captchaGeneration, setCaptchaGeneration] = createSignal(1);

  let ticker: ReturnType<typeof setInterval> | undefined;
  const stopCountdown = () => {
    if (ticker !== undefined) clearInterval(ticker);
    ticker = undefined;
  };
  const startCountdown = () => {
    stopCountdown();
    setCountdown(CODE_COUNTDOWN_SECONDS);
    ticker = setInterval(() => {
      const left = countdown() - 1;
      setCountdown(Math.max(0, left));
      if (left <= 0) stopCountdown();
    }, 1000);
  };
  onCleanup(stopCountdown);

  // A failed widget is not final: a press on the failed button, the browser's word that the
  // network is back, or the next pause's end mounts a new instance. Failures of instances
  // the page started by itself are logged but not shown again.
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let retries = 0;
  let quietInstance = false;
  const newCaptcha = (byItself: boolean) => {
    if (retryTimer !== undefined) clearTimeout(retryTimer);
    retryTimer = undefined;
    if (!byItself) retries = 0;
    quietInstance = byItself;
    setCaptchaGeneration((n) => n + 1);
  };
  const onOnline = () => {
    if (retryTimer !== undefined) newCaptcha(true);
  };
  let phoneField: HTMLInputElement | undefined;
  onMount(() => {
    window.addEventListener("online", onOnline);
    // The page opens ready for the number, at launch and after a sign-out alike.
    phoneField?.focus();
  });
  onCleanup(() => {
    window.removeEventListener("online", onOnline);
    if (retryTimer !== undefined) clearTimeout(retryTimer);
  });

  const setError = (field: keyof FieldErrors, message: string | undefined) =>
    setErrors((current) => ({ ...current, [field]: message }));

  const codeButtonLabel = () => {
    if (sending()) return "发送中...";
    if (countdown() > 0) return `重新发送 ${countdown()}s`;
    return "获取验证码";
  };

  const onCodeButtonPress = () => {
    if (sending() || countdown() > 0) return;
    track("verification_code_clicked", { phone_status: isValidPhone(phone()) ? "valid" : "invalid" });
    setError("phone", phoneError(phone()));
  };

  let codeRow: HTMLDivElement | undefined;
  const onVerified = async (param: string) => {
    if (sending() || countdown() > 0 || !isValidPhone(phone())) return;
    setSending(true);
    let sent = false;
    try {
      await requestOtp({ mobile_phone: phone().trim(), captcha_verify_param: param });
      startCountdown();
      sent = true;
    } catch (error) {
      if (error instanceof ApiError) {
        if (error.status >= 500) toast.error(SERVER_FAULT);
        else setError("phone", error.message);
      } else {
        toast.error(connectionFailureText(error, NETWORK_FAILURE));
      }
    } finally {
      setSending(false);
      newCaptcha(false);
    }
    // The code is on its way: the person goes on in the code field.
    if (sent) codeRow?.querySelector<HTMLInputElement>("input")?.focus();
  };

  // A CAPTCHA that fails because the service's certificate cannot be trusted looks like one
  // whose service is away: the page asks once and says which it is.
  let untrustedTold = false;
  const tellUntrustedConnection = async () => {
    if (untrustedTold || !(await serviceCertificateUntrusted()) || untrustedTold) return;
    untrustedTold = true;
    toast.error(UNTRUSTED_CONNECTION_TEXT);
  };

  const onCaptchaError = (error: Error) => {
    console.error("[aliyun-captcha] initialization failed", error);
    if (!quietInstance) toast.error(error.message);
    void tellUntrustedConnection();
    const pause = CAPTCHA_RETRY_PAUSES_MS[Math.min(retries, CAPTCHA_RETRY_PAUSES_MS.length - 1)]!;
    retries += 1;
    retryTimer = setTimeout(() => newCaptcha(true), pause);
  };

  const submit = async () => {
    if (signingIn()) return;
    const referralCode = referral().trim();
    track("login_clicked", {
      phone_status: isValidPhone(phone()) ? "valid" : "invalid",
      code_status: code().trim() === "" ? "empty" : "filled",
      has_referral_code: referralCode !== "",
    });
    if (!props.onBeforeSubmit()) {
      track("login_failed", { error_type: "agreement_not_accepted" });
      return;
    }
    const found: FieldErrors = { phone: phoneError(phone()) };
    if (code().trim() === "") found.code = "请输入正确的验证码";
    if (found.phone || found.code) {
      setErrors(found);
      track("login_failed", { error_type: "validation_error" });
      return;
    }
    setSigningIn(true);
    try {
      let answer: TokenAnswer;
      try {
        answer = await createTokens({
          mobile_phone: phone().trim(),
          otp: code().trim(),
          ...(referralCode ? { referral_code: referralCode } : {}),
        });
      } catch (error) {
        if (error instanceof ApiError && error.code === UNEXPECTED_ANSWER) {
          track("login_failed", { error_type: "server_error" });
          toast.error(SIGN_IN_FAILED);
        } else if (error instanceof ApiError && error.status >= 500) {
          track("login_failed", { error_type: "server_error" });
          toast.error(SERVER_FAULT);
        } else if (error instanceof ApiError && error.status === 400 && error.message.includes("邀请码")) {
          track("login_failed", { error_type: "invalid_referral_code" });
          setError("referralCode", error.message);
        } else if (error instanceof ApiError) {
          track("login_failed", { error_type: "authentication_failed" });
          setError("code", error.message);
        } else {
          track("login_failed", { error_type: "network_error" });
          toast.error(connectionFailureText(error, NETWORK_FAILURE));
          // A request that went out and got no answer may have used the code at the service.
          if (!(error instanceof UntrustedConnectionError)) setError("code", CODE_MAY_BE_USED);
        }
        return;
      }
      track("login_succeeded", { source: "app", is_new_user: answer.is_new_user });
      if (answer.is_new_user) {
        track("registration_succeeded", { source: "app", has_referral_code: referralCode !== "" });
        if (referralCode) track("invited_registration_succeeded", { source: "app" });
      }
      await props.onLoginSuccess(answer);
    } finally {
      setSigningIn(false);
    }
  };

  return (
    <form
      class="flex w-full flex-col gap-[16px]"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <TextField
        label="手机号"
        type="tel"
        inputMode="tel"
        autocomplete="tel"
        placeholder="请输入你的手机号"
        ref={(element) => {
          phoneField = element;
        }}
        value={phone()}
        error={errors().phone}
        onInput={(value) => {
          setPhone(value);
          setError("phone", undefined);
        }}
        onBlur={() => {
          if (phone().trim() !== "") setError("phone", phoneError(phone()));
        }}
      />
      <div ref={codeRow} class="flex items-end gap-[8px]">
        <TextField
          class="min-w-0 flex-1"
          label="验证码"
          inputMode="numeric"
          autocomplete="one-time-code"
          placeholder="请输入你收到的短信验证码"
          value={code()}
          error={errors().code}
          onInput={(value) => {
            setCode(codeInput(value));
            setError("code", undefined);
          }}
        />
        <Show when={captchaGeneration()} keyed>
          {(_generation) => (
            <CaptchaButton
              variant="outline"
              class="w-[120px] shrink-0"
              disabled={sending() || countdown() > 0 || !isValidPhone(phone())}
              onClick={onCodeButtonPress}
              onVerified={(param) => void onVerified(param)}
              onCaptchaError={onCaptchaError}
              onRetry={() => newCaptcha(false)}
            >
              {codeButtonLabel()}
            </CaptchaButton>
          )}
        </Show>
      </div>
      <TextField
        label="邀请码(可选)"
        placeholder="请输入邀请码"
        value={referral()}
        error={errors().referralCode}
        onInput={(value) => {
          setReferral(referralInput(value));
          setError("referralCode", undefined);
        }}
      />
      <Button type="submit" size="lg" class="mt-[8px] w-full" disabled={signingIn()} aria-busy={signingIn()}>
        <Show when={signingIn()} fallback="登录">
          <span
            aria-hidden="true"
            class="h-[16px] w-[16px] animate-spin rounded-full border-2 border-current border-t-transparent"
          />
          登录中...
        </Show>
      </Button>
    </form>
  );
}
