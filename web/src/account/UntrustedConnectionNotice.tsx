// The word that the service is reached only through a certificate that cannot be trusted, over
// every view while that lasts. While it shows, the service is asked now and then, so that the
// notice goes once the service's own certificate is back, whatever the views ask meanwhile.
import { type JSX, onCleanup, Show } from "solid-js";
import { serviceCertificateUntrusted } from "./api-client";
import { connectionUntrusted, UNTRUSTED_CONNECTION_TEXT } from "./service-away";

/** How often the service is asked while the notice shows. */
export const UNTRUSTED_RECHECK_MS = 10_000;

function Notice(): JSX.Element {
  const timer = setInterval(() => void serviceCertificateUntrusted(), UNTRUSTED_RECHECK_MS);
  onCleanup(() => clearInterval(timer));
  return (
    <div
      role="alert"
      class="pointer-events-none fixed left-1/2 top-[8px] z-[70] -translate-x-1/2 whitespace-nowrap rounded-[8px] border border-[var(--status-error)] bg-[var(--status-error-bg)] px-[12px] py-[6px] text-[13px] text-[var(--status-error)]"
    >
      {UNTRUSTED_CONNECTION_TEXT}
    </div>
  );
}

export function UntrustedConnectionNotice(): JSX.Element {
  return (
    <Show when={connectionUntrusted()}>
      <Notice />
    </Show>
  );
}
