// The three notices of a conversation: a failed turn (ErrorNotice), a passing reconnect
// (ReconnectNotice) and a turn stopped by the user (AbortNotice).
import { type JSX, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { NoticeBanner } from "../kit/NoticeBanner";
import { openUrlOrTell } from "../shell/open-url";
import { documentationUrl } from "../shell/deployment";
import { ABORT_NOTICE, CONTACT_WORDS, isInsufficientCredits, RECONNECT_NOTICE, UNKNOWN_ERROR } from "./error-text";

/** The fields of conversation parts that the notices read. */
export interface ErrorPart {
  type?: string;
  text?: unknown;
  errorCode?: string | null;
  sessionID?: string;
  messageID?: string;
}

export const HELP_CONTACT_PATH = "/help/contact";
export const HELP_CENTRE_OPEN_FAILED_TEXT = "无法打开帮助中心";

function partText(part: ErrorPart): string {
  if (typeof part.text === "string") return part.text;
  if (part.text === undefined || part.text === null) return UNKNOWN_ERROR;
  return String(part.text);
}

/** Opens the help centre's contact page with the system opener. */
export async function openHelpCentre(): Promise<void> {
  await openUrlOrTell(documentationUrl(HELP_CONTACT_PATH), HELP_CENTRE_OPEN_FAILED_TEXT, "error-notice");
}

export function ErrorNotice(props: {
  part: ErrorPart;
  onInsufficientCredits?: () => void;
  onOpenPricing?: (source: string) => void;
}): JSX.Element {
  const text = () => partText(props.part);
  const code = () => props.part.errorCode ?? undefined;
  const errorType = () => code() ?? "unknown_error";
  const insufficient = () => isInsufficientCredits(code());
  const contactAt = () => text().indexOf(CONTACT_WORDS);

  onMount(() => {
    track("request_failure_exposed", {
      task_id: props.part.sessionID,
      message_id: props.part.messageID,
      error_code: code(),
      error_type: errorType(),
      is_insufficient_points: insufficient(),
      has_contact_action: contactAt() >= 0,
    });
    if (insufficient()) props.onInsufficientCredits?.();
  });

  const contact = (event: MouseEvent) => {
    event.preventDefault();
    track("contact_support_clicked", {
      task_id: props.part.sessionID,
      entry_source: "request_failure",
      error_type: errorType(),
      error_code: code(),
    });
    track("external_browser_opened", { source: "error_support", target_type: "help_center" });
    void openHelpCentre();
  };

  return (
    <Show
      when={!insufficient()}
      fallback={
        <NoticeBanner tone="error" role="alert" data-testid="error-notice">
          当前积分余额不足，请{" "}
          <button
            type="button"
            class="font-medium underline"
            onClick={() => props.onOpenPricing?.("insufficient_points")}
          >
            升级额度
          </button>{" "}
          后继续使用
        </NoticeBanner>
      }
    >
      <Show
        when={contactAt() >= 0}
        fallback={
          <NoticeBanner tone="neutral" data-testid="error-notice">
            {text()}
          </NoticeBanner>
        }
      >
        <NoticeBanner tone="neutral" data-testid="error-notice">
          {text().slice(0, contactAt())}
          <a href="#" class="text-[var(--brand-default)] underline" onClick={contact}>
            {CONTACT_WORDS}
          </a>
          {text().slice(contactAt() + CONTACT_WORDS.length)}
        </NoticeBanner>
      </Show>
    </Show>
  );
}

function noticeText(part: ErrorPart, fallback: string): string {
  const text = typeof part.text === "string" ? part.text.trim() : "";
  return text === "" ? fallback : text;
}

export function ReconnectNotice(props: { part: ErrorPart }): JSX.Element {
  return (
    <NoticeBanner tone="neutral" role="status" data-testid="reconnect-notice">
      {noticeText(props.part, RECONNECT_NOTICE)}
    </NoticeBanner>
  );
}

export function AbortNotice(props: { part: ErrorPart }): JSX.Element {
  return (
    <NoticeBanner tone="neutral" role="status" data-testid="abort-notice">
      {noticeText(props.part, ABORT_NOTICE)}
    </NoticeBanner>
  );
}
