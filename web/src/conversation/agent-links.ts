// What a click on a link in agent output does. The agent's text is outside input, so only web
// addresses reach the system opener; a mail address is copied; everything else is refused.
import { toast } from "../kit/toast";
import { LINK_OPEN_FAILED_TEXT, openUrlOrTell } from "../shell/open-url";

export type LinkAction =
  { kind: "open"; url: string } | { kind: "copy-mail"; address: string } | { kind: "ignore"; reason: string };

export function linkAction(href: string): LinkAction {
  const value = href.trim();
  if (/^mailto:/i.test(value)) return { kind: "copy-mail", address: value.slice("mailto:".length) };
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return { kind: "ignore", reason: "relative address" };
  }
  if (url.protocol === "http:" || url.protocol === "https:") return { kind: "open", url: url.href };
  return { kind: "ignore", reason: `scheme ${url.protocol}` };
}

export async function openAgentLink(href: string): Promise<void> {
  const action = linkAction(href);
  switch (action.kind) {
    case "copy-mail":
      try {
        await navigator.clipboard.writeText(action.address);
        toast.success("邮箱已复制");
      } catch (error) {
        console.warn("复制邮箱失败:", error);
      }
      return;
    case "open":
      await openUrlOrTell(action.url, LINK_OPEN_FAILED_TEXT, "markdown");
      return;
    case "ignore":
      console.info(`[markdown] ignored a link (${action.reason})`);
  }
}
