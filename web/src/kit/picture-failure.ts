// Whether the picture at an address could not be loaded: set by the picture's error event,
// forgotten when the address changes, so that a new address is tried again. With `again`, a
// failed picture is also tried again whenever `again` calls back (for example when its host is
// found reachable again), until it loads or goes.
import { type Accessor, createEffect, createSignal, on, onCleanup } from "solid-js";

export type RetrySource = (retry: () => void) => () => void;

export function createPictureFailure(
  address: () => unknown,
  again?: RetrySource,
): [failed: Accessor<boolean>, fail: () => void] {
  const [failed, setFailed] = createSignal(false);
  createEffect(on(address, () => setFailed(false), { defer: true }));
  if (again) {
    createEffect(() => {
      if (!failed()) return;
      onCleanup(again(() => setFailed(false)));
    });
  }
  return [failed, () => setFailed(true)];
}
