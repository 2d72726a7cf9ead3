// The expert introduction as the root places it: held back while another view shows, while a
// forced update blocks the window and while the credit upgrade notice is due, so that two
// notices never stack.
import type { JSX } from "solid-js";
import { useOptionalPaidFeature } from "../billing/paid-feature-context";
import { ExpertIntroduction } from "../experts/ExpertNotices";
import { useOptionalForceUpdate } from "../updates/context";

export function ExpertIntroductionSlot(props: { view: string; onTry: () => void }): JSX.Element {
  const forceUpdate = useOptionalForceUpdate();
  const paid = useOptionalPaidFeature();
  const suspended = () =>
    props.view !== "session" || (forceUpdate?.hasBlock() ?? false) || (paid?.creditUpgradeNotice().shouldShow ?? false);
  return <ExpertIntroduction suspended={suspended()} onTry={props.onTry} />;
}
