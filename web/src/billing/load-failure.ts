// How the points and billing sections report a failed load.
import { ApiError } from "../account/api-client";
import { toast } from "../kit/toast";
import { failureText } from "./failure-text";

/** A 401 as a neutral notice; other failures as error toasts unless `onlyUnauthorised`. */
export function reportLoadFailure(error: unknown, connectionText: string, onlyUnauthorised = false): void {
  if (error instanceof ApiError && error.status === 401) {
    toast.show(error.message);
    return;
  }
  if (!onlyUnauthorised) toast.error(failureText(error, connectionText));
}
