// Opening a web address with the system's opener, as the settings page's links, the links in
// replies and the like do: when nothing on the desktop can open it (no browser, no settings
// program), the person is told so instead of the press doing nothing visible.
import { toast } from "../kit/toast";
import { opener } from "./native";

export const LINK_OPEN_FAILED_TEXT = "无法打开该链接";

/** Opens `url`; on failure (or without an address) logs it under `tag` and shows `failureText`. */
export async function openUrlOrTell(url: string | undefined, failureText: string, tag: string): Promise<void> {
  try {
    if (!url) throw new Error("no address configured");
    await opener.openUrl(url);
  } catch (error) {
    console.warn(`[${tag}] failed to open a link`, error);
    toast.error(failureText);
  }
}
