// "积分兑换": turns a redemption code into credits. Service refusals show beside the field;
// breakdowns and connection failures as toasts. Closing the dialog leaves a redemption under way
// to the store (the credits still count; a success or a breakdown is still told, as a toast)
// but its answer no longer reaches the form: a reopened dialog is a fresh form that a late
// answer does not touch.
import { Dialog } from "@kobalte/core/dialog";
import Check from "lucide-solid/icons/check";
import Gift from "lucide-solid/icons/gift";
import { createEffect, createSignal, createUniqueId, type JSX, on, Show } from "solid-js";
import { ApiError } from "../account/api-client";
import { toast } from "../kit/toast";
import { SERVICE_FAULT } from "./failure-text";
import { ModalFrame } from "./ModalFrame";
import { formatCredits } from "./paid-model";
import { usePaidFeature } from "./paid-feature-context";

/** "<credits> 积分已到账", without the number when the service did not say it. */
const arrivedText = (credits: number | null) =>
  credits === null ? "积分已到账" : `${formatCredits(credits)} 积分已到账`;
/** What a redemption that lands after its dialog was closed tells the user. */
export const redeemedText = (credits: number | null) => `兑换成功，${arrivedText(credits)}`;

export function RedeemDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }): JSX.Element {
  const store = usePaidFeature();
  const [code, setCode] = createSignal("");
  const [fieldError, setFieldError] = createSignal<string | null>(null);
  const [submitting, setSubmitting] = createSignal(false);
  // undefined until a redemption succeeded; null when it succeeded with an unknown amount.
  const [redeemed, setRedeemed] = createSignal<number | null | undefined>(undefined);
  let field: HTMLInputElement | undefined;
  const errorId = createUniqueId();
  const resultId = createUniqueId();
  // Counts the dialog's closings: an answer arriving after a closing belongs to a form that is gone.
  let formGeneration = 0;

  createEffect(
    on(
      () => props.open,
      (open) => {
        if (open) return;
        formGeneration += 1;
        setCode("");
        setFieldError(null);
        setSubmitting(false);
        setRedeemed(undefined);
      },
    ),
  );

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (submitting()) return;
    const trimmed = code().trim();
    if (trimmed === "") {
      setFieldError("请输入兑换码");
      return;
    }
    setSubmitting(true);
    setFieldError(null);
    const generation = formGeneration;
    const current = () => generation === formGeneration;
    try {
      const result = await store.redeemCode(trimmed);
      if (current()) setRedeemed(result.redeemedCredits);
      else toast.success(redeemedText(result.redeemedCredits));
    } catch (error) {
      if (error instanceof ApiError) {
        if (error.status >= 500) toast.error(SERVICE_FAULT);
        else if (current()) setFieldError(error.message);
      } else {
        toast.error("兑换失败，请检查网络连接");
      }
    } finally {
      if (current()) setSubmitting(false);
    }
    // The field was disabled while the code was checked: a refused code is corrected there.
    if (current() && redeemed() === undefined) field?.focus();
  };

  return (
    <ModalFrame
      open={props.open}
      label="积分兑换"
      closeLabel={redeemed() === undefined ? "关闭积分兑换" : undefined}
      onClose={() => props.onOpenChange(false)}
      style={{ width: "min(420px, calc(100vw - 48px))" }}
    >
      <Show
        when={redeemed() === undefined}
        fallback={
          <div class="flex flex-col items-center gap-[12px] p-[32px]">
            <Check size={40} aria-hidden="true" />
            <Dialog.Title class="text-[18px] font-semibold">兑换成功</Dialog.Title>
            <p id={resultId} role="status">
              {arrivedText(redeemed() as number | null)}
            </p>
            <button
              ref={(element) => queueMicrotask(() => element.focus())}
              aria-describedby={resultId}
              type="button"
              class="rounded-[8px] bg-gray-slate-12 px-[24px] py-[6px] text-gray-slate-1"
              onClick={() => props.onOpenChange(false)}
            >
              完成
            </button>
          </div>
        }
      >
        <form class="flex flex-col gap-[16px] p-[24px]" onSubmit={(e) => void submit(e)}>
          <Dialog.Title class="flex items-center gap-[6px] text-[16px] font-semibold">
            <Gift size={18} aria-hidden="true" />
            积分兑换
          </Dialog.Title>
          <div class="flex items-center gap-[8px]">
            <label class="flex flex-1 flex-col gap-[4px] text-[13px]">
              兑换码
              <input
                ref={field}
                type="text"
                aria-describedby={fieldError() !== null ? errorId : undefined}
                value={code()}
                placeholder="请输入兑换码"
                disabled={submitting()}
                aria-invalid={fieldError() !== null}
                class="h-[36px] rounded-[8px] border border-gray-slate-5 px-[10px]"
                onInput={(e) => {
                  setCode(e.currentTarget.value);
                  setFieldError(null);
                }}
              />
            </label>
            <Show when={fieldError()}>
              <span id={errorId} role="alert" class="text-[12px] text-other-error-solid">
                {fieldError()}
              </span>
            </Show>
          </div>
          <div class="flex justify-end gap-[8px]">
            <button
              type="button"
              class="rounded-[8px] border px-[16px] py-[6px]"
              onClick={() => props.onOpenChange(false)}
            >
              取消
            </button>
            <button
              type="submit"
              disabled={submitting()}
              class="rounded-[8px] bg-gray-slate-12 px-[16px] py-[6px] text-gray-slate-1 disabled:opacity-50"
            >
              {submitting() ? "兑换中" : "立即兑换"}
            </button>
          </div>
        </form>
      </Show>
    </ModalFrame>
  );
}
