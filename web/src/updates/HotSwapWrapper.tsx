// The interface hot swap as the page drives it: at every start it confirms that the running
// page bundle works, then applies a newer published bundle and reloads into it.
import { type JSX, onMount, type ParentProps } from "solid-js";
import { isDesktopShell } from "../shell/bridge";
import { nativeHotSwap } from "./native-updates";
import { failureMessage } from "./updater-store";

/** Confirm, check, apply and reload; a failure stops the sequence and is logged. */
export async function runHotSwap(reload: () => void = () => window.location.reload()): Promise<void> {
  try {
    await nativeHotSwap.notifyReady();
    const answer = await nativeHotSwap.check();
    if (answer?.available !== true) return;
    await nativeHotSwap.apply();
    reload();
  } catch (error) {
    console.error(`[hotswap] update failed: ${failureMessage(error)}`);
  }
}

export function HotSwapWrapper(props: ParentProps): JSX.Element {
  onMount(() => {
    if (isDesktopShell()) void runHotSwap();
  });
  return <>{props.children}</>;
}
