// Whether the picture at an address could not be loaded: set by the picture's error event,
// forgotten when the address changes, so that a new address is tried again.
import { type Accessor, createEffect, createSignal, on } from "solid-js";

export function createPictureFailure(address: () => unknown): [failed: Accessor<boolean>, fail: () => void] {
  const [failed, setFailed] = createSignal(false);
  createEffect(on(address, () => setFailed(false), { defer: true }));
  return [failed, () => setFailed(true)];
}
