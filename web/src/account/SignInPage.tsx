// The sign-in page: the whole window while nobody is signed in. The slogan, the logo and
// the product name, the form, the terms line with its dialog, and the help card.
import { Dialog } from "@kobalte/core/dialog";
import { HoverCard } from "@kobalte/core/hover-card";
import X from "lucide-solid/icons/x";
import { createSignal, type JSX, onMount } from "solid-js";
import { track } from "../analytics/analytics";
import { Picture } from "../kit/Picture";
import { toast } from "../kit/toast";
import { AppVersion } from "../shell/AppVersion";
import { deployment } from "../shell/deployment";
import {
  ApiError,
  type TokenAnswer,
  UNEXPECTED_ANSWER,
  UNTRUSTED_CONNECTION_TEXT,
  UntrustedConnectionError,
} from "./api-client";
import gradientUrl from "./assets/login-gradient.svg";
import logoUrl from "./assets/logo.svg";
import { login } from "./auth-store";
import { SignInForm } from "./SignInForm";
import { SERVER_FAULT, SIGN_IN_FAILED } from "./sign-in-rules";
import { createDialogFocus } from "../kit/dialog-focus";

export const TERMS_WARNING = "请阅读并勾选服务条款和隐私政策";
export const HELP_CLOSE_DELAY_MS = 150;

function supportQrUrl(): string | undefined {
  const base = deployment().static_files_base;
  return base ? `${base.replace(/\/+$/, "")}/common/assets/images/velquor_qrcode.png` : undefined;
}

export function TermsDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }): JSX.Element {
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[60] bg-black/30" />
        <div class="fixed inset-0 z-[60] flex items-center justify-center">
          <Dialog.Content
            {...createDialogFocus()}
            class="flex max-h-[75vh] w-[480px] max-w-[90vw] flex-col rounded-[10px] bg-gray-slate-1 p-[18px] shadow-lg"
          >
            <div class="mb-[12px] flex items-center justify-between">
              <Dialog.Title class="text-[16px] font-semibold text-gray-slate-12">服务条款与隐私政策</Dialog.Title>
              <Dialog.CloseButton aria-label="关闭" class="text-gray-slate-9 hover:text-gray-slate-12">
                <X size={16} />
              </Dialog.CloseButton>
            </div>
            <div class="min-h-0 flex-1 overflow-y-auto text-[13px] leading-[20px] text-gray-slate-11">
              <section>
                <h3 class="font-semibold text-gray-slate-12">隐私政策</h3>
                <p class="text-gray-slate-9">最后更新日期：2026年1月1日</p>
                <p class="mt-[8px]">
                  我们仅为提供服务所必需的目的收集和使用你的手机号等信息，并采取安全措施保护你的个人信息。
                </p>
              </section>
              <section class="mt-[16px]">
                <h3 class="font-semibold text-gray-slate-12">服务条款</h3>
                <p class="text-gray-slate-9">最后更新日期：2026年1月1日</p>
                <p class="mt-[8px]">使用 Velquor 即表示你同意遵守本服务条款及相关法律法规。</p>
              </section>
            </div>
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  );
}

function LoginHelp(): JSX.Element {
  return (
    <HoverCard
      openDelay={0}
      closeDelay={HELP_CLOSE_DELAY_MS}
      onOpenChange={(open) => {
        if (open) track("login_help_exposed", { source_page: "login_page" });
      }}
    >
      <HoverCard.Trigger
        as="button"
        type="button"
        class="text-[12px] text-gray-slate-9 underline-offset-2 hover:underline"
      >
        登录遇到问题？
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content class="z-[70] flex w-[180px] flex-col items-center gap-[8px] rounded-[8px] bg-gray-slate-1 p-[12px] shadow-lg">
          <h4 class="text-[13px] font-medium text-gray-slate-12">扫码联系客服</h4>
          <Picture src={supportQrUrl()} alt="小助手微信二维码" width={140} height={140} />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard>
  );
}

export function SignInPage(): JSX.Element {
  const [termsAccepted, setTermsAccepted] = createSignal(false);
  const [termsHighlight, setTermsHighlight] = createSignal(false);
  const [termsOpen, setTermsOpen] = createSignal(false);

  onMount(() => track("login_page_exposed"));

  const onBeforeSubmit = () => {
    if (termsAccepted()) {
      setTermsHighlight(false);
      return true;
    }
    setTermsHighlight(true);
    toast.warning(TERMS_WARNING);
    return false;
  };

  const onLoginSuccess = async (answer: TokenAnswer) => {
    try {
      await login(answer);
    } catch (error) {
      if (error instanceof ApiError && error.code === UNEXPECTED_ANSWER) toast.error(SIGN_IN_FAILED);
      else if (error instanceof ApiError && error.status >= 500) toast.error(SERVER_FAULT);
      else if (error instanceof UntrustedConnectionError) toast.error(UNTRUSTED_CONNECTION_TEXT);
      else toast.error((error instanceof Error && error.message) || SIGN_IN_FAILED);
    }
  };

  const termsLink = (text: string) => (
    <button type="button" class="text-gray-slate-12 underline underline-offset-2" onClick={() => setTermsOpen(true)}>
      {text}
    </button>
  );

  return (
    <main
      data-testid="sign-in-page"
      class="relative flex h-full flex-col items-center overflow-hidden bg-[var(--bg-page)]"
    >
      <div class="z-[1] flex w-[386px] flex-col items-center pt-[48px]">
        <div
          role="img"
          aria-label="你的目标驱动型 AI 桌面执行助手"
          class="mb-[12px] rounded-[16px] rounded-bl-[4px] bg-gray-slate-1 px-[14px] py-[6px] text-[13px] text-gray-slate-11 shadow"
        >
          <span aria-hidden="true">你的目标驱动型 AI 桌面执行助手</span>
        </div>
        <img src={logoUrl} alt="" width={70} height={70} class="h-[70px] w-[70px]" />
        <h1 class="mb-[28px] mt-[10px] text-[24px] font-semibold text-gray-slate-12">Velquor</h1>
        <SignInForm onLoginSuccess={onLoginSuccess} onBeforeSubmit={onBeforeSubmit} />
        <div class="mt-[16px] flex items-center gap-[6px] text-[12px] text-gray-slate-9">
          <input
            type="checkbox"
            aria-label="同意服务条款和隐私政策"
            data-highlight={termsHighlight() ? "true" : "false"}
            checked={termsAccepted()}
            onChange={(event) => {
              setTermsAccepted(event.currentTarget.checked);
              if (event.currentTarget.checked) setTermsHighlight(false);
            }}
            class={`h-[14px] w-[14px] cursor-pointer appearance-none rounded-full border border-gray-slate-8 checked:border-gray-slate-12 checked:bg-gray-slate-12 ${
              termsHighlight() ? "ring-2 ring-other-error-solid" : ""
            }`}
          />
          <span>
            我已阅读并同意{termsLink("服务条款")}和{termsLink("隐私政策")}
          </span>
        </div>
        <div class="mt-[12px]">
          <LoginHelp />
        </div>
      </div>
      <img
        src={gradientUrl}
        alt=""
        aria-hidden="true"
        class="pointer-events-none absolute bottom-0 left-0 h-[170px] w-full"
      />
      <footer class="absolute bottom-[18px] z-[1] flex gap-[8px] text-[12px] text-gray-slate-9">
        <span>版本</span>
        <AppVersion />
      </footer>
      <TermsDialog open={termsOpen()} onOpenChange={setTermsOpen} />
    </main>
  );
}
