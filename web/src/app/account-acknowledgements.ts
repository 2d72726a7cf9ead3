// The acknowledgements of the account's one-time notices, as the page sends them: through the
// service client with the signed-in account's token, retried until the service takes them, for
// the account that is signed in. Created by the root; it sends while someone is signed in and
// waits (keeping what is unsent) while nobody is.
import { createEffect, onCleanup } from "solid-js";
import { confirmCreditUpgrade, confirmExpertFeature, onServiceAnswer } from "../account/api-client";
import { authStore } from "../account/auth-store";
import {
  type AcknowledgementKind,
  createPendingAcknowledgements,
  type PendingAcknowledgements,
} from "../account/pending-acknowledgements";

const CONFIRMATION_NOT_TAKEN = "the service did not confirm the acknowledgement";

async function send(kind: AcknowledgementKind): Promise<void> {
  const token = authStore.getAccessToken();
  if (!token) throw new Error("请先登录");
  if (kind === "credit-upgrade") {
    await confirmCreditUpgrade(token);
    return;
  }
  const answer = await confirmExpertFeature(token);
  if (!(answer && typeof answer === "object" && answer.confirmed === true)) throw new Error(CONFIRMATION_NOT_TAKEN);
}

const localStorageOrNull = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

/** Must run inside the root's reactive owner: it follows the sign-in state until the root goes. */
export function createAccountAcknowledgements(): PendingAcknowledgements {
  const acknowledgements = createPendingAcknowledgements({
    storage: localStorageOrNull,
    account: () => (authStore.isAuthenticated() ? authStore.account() : null),
    send,
  });
  createEffect(() => {
    if (authStore.isAuthenticated() && authStore.account() !== null) void acknowledgements.deliver();
    else acknowledgements.stop();
  });
  onCleanup(onServiceAnswer(() => acknowledgements.serviceAnswered()));
  onCleanup(() => acknowledgements.stop());
  return acknowledgements;
}
