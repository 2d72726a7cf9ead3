// The sidebar's banner announcing the credits a new account receives, until dismissed for good.
import { createSignal, type JSX, onMount, Show } from "solid-js";
import X from "lucide-solid/icons/x";
import { track } from "../analytics/analytics";

export const REGISTRATION_BONUS_DISMISSED_KEY = "velquor_registration_bonus_banner_dismissed";

export function RegistrationBonusBanner(props: { credits: number }): JSX.Element {
  const [visible, setVisible] = createSignal(false);
  onMount(() => {
    let dismissed = false;
    try {
      dismissed = localStorage.getItem(REGISTRATION_BONUS_DISMISSED_KEY) === "true";
    } catch {
      dismissed = false;
    }
    if (dismissed) return;
    setVisible(true);
    track("registration_bonus_exposed", {
      entry_source: "sidebar_bottom_banner",
      user_stage: "unknown",
      grant_points: props.credits,
    });
  });
  const dismiss = () => {
    setVisible(false);
    try {
      localStorage.setItem(REGISTRATION_BONUS_DISMISSED_KEY, "true");
    } catch {
      // Not stored: the banner comes back on the next start.
    }
  };
  return (
    <Show when={visible()}>
      <div class="flex items-center gap-[6px] rounded-[8px] bg-gray-slate-2 px-[10px] py-[6px] text-[12px]">
        <span class="flex-1">
          {"🎁\u00a0 新用户注册即送 "}
          <span class="text-[var(--brand-default)]">{String(props.credits)}</span>
          {" 积分"}
        </span>
        <button
          type="button"
          aria-label="关闭注册奖励提示"
          class="rounded-full p-[2px] hover:bg-gray-slate-4"
          onClick={dismiss}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </div>
    </Show>
  );
}
