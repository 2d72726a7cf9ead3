// "积分体系升级公告": shown once over the signed-in window while the stored confirmation is
// exactly false. Every way of closing it acknowledges with the service first.
import { Dialog } from "@kobalte/core/dialog";
import { createSignal, type JSX } from "solid-js";
import { toast } from "../kit/toast";
import { failureText } from "./failure-text";
import { ModalFrame } from "./ModalFrame";
import { usePaidFeature } from "./paid-feature-context";
import pictureUrl from "./assets/credit-upgrade.svg";

export function CreditUpgradeNotice(): JSX.Element {
  const store = usePaidFeature();
  const [confirming, setConfirming] = createSignal(false);

  const acknowledge = async () => {
    if (confirming()) return;
    setConfirming(true);
    try {
      await store.acknowledgeCreditUpgradeNotice();
    } catch (error) {
      toast.error(failureText(error, "积分升级状态更新失败，请检查网络连接"));
    } finally {
      setConfirming(false);
    }
  };

  return (
    <ModalFrame
      open={store.creditUpgradeNotice().shouldShow}
      label="积分体系升级公告"
      closeLabel="关闭积分体系升级公告"
      onClose={() => void acknowledge()}
      onDismissRequest={() => void acknowledge()}
      focusSelf
      style={{ width: "min(560px, calc(100vw - 48px))", height: "272px" }}
    >
      <div class="flex h-full">
        <img src={pictureUrl} alt="" aria-hidden="true" class="w-[160px] shrink-0 object-cover" />
        <div class="flex flex-1 flex-col gap-[12px] p-[24px]">
          <Dialog.Title class="text-[18px] font-semibold">积分体系升级公告</Dialog.Title>
          <p class="flex-1 text-[14px] leading-[22px] text-gray-slate-11">
            我们对积分体系进行了调整和升级，所有积分已同步迁移到新体系，原有积分不受影响，可继续正常使用。
          </p>
          <button
            type="button"
            disabled={confirming()}
            class="self-end rounded-[8px] bg-gray-slate-12 px-[20px] py-[8px] text-gray-slate-1 disabled:opacity-60"
            onClick={() => void acknowledge()}
          >
            {confirming() ? "正在确认" : "我已知晓"}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
