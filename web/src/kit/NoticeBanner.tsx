import CircleAlert from "lucide-solid/icons/circle-exclamation-point";
import { type JSX, Show } from "solid-js";

export type NoticeTone = "error" | "neutral" | "brand";

export interface NoticeBannerProps {
  tone?: NoticeTone;
  iconUrl?: string;
  /** Drawn in place of the default circle-alert (an `iconUrl` wins over both). */
  icon?: JSX.Element;
  fullWidth?: boolean;
  role?: JSX.HTMLAttributes<HTMLDivElement>["role"];
  children?: JSX.Element;
  class?: string;
  "data-testid"?: string;
}

export const NOTICE_TONES: Record<NoticeTone, string> = {
  error:
    "border border-[var(--status-error)] bg-[var(--status-error-bg)] text-[var(--status-error)] px-[18px] py-[12px]",
  neutral: "bg-[var(--bg-sidebar)] text-[var(--text-secondary)] px-[18px] py-[8px]",
  brand: "bg-[var(--brand-bg-muted)] text-[var(--brand-default)] px-[18px] py-[12px]",
};

/** An inline notice: an icon and the content in one row. */
export function NoticeBanner(props: NoticeBannerProps): JSX.Element {
  const tone = () => props.tone ?? "neutral";
  return (
    <div
      role={props.role ?? "alert"}
      data-tone={tone()}
      data-testid={props["data-testid"]}
      class={`flex items-start gap-[8px] rounded-[var(--semantic-radius-md)] text-[14px] leading-5 ${
        props.fullWidth ? "w-full" : "w-fit"
      } ${NOTICE_TONES[tone()]} ${props.class ?? ""}`}
    >
      <Show
        when={props.iconUrl}
        fallback={props.icon ?? <CircleAlert size={18} class="mt-[1px] shrink-0" aria-hidden="true" />}
      >
        <img src={props.iconUrl} alt="" width={18} height={18} class="mt-[1px] shrink-0" />
      </Show>
      <div class="min-w-0 whitespace-pre-wrap break-words">{props.children}</div>
    </div>
  );
}
