// How the paid-feature views word a failure: a service breakdown, the service's own refusal,
// or (anything that is no service answer) the view's connection text.
import { ApiError } from "../account/api-client";

export const SERVICE_FAULT = "服务异常，请稍后重试";

export function failureText(error: unknown, connectionText: string): string {
  if (error instanceof ApiError) return error.status >= 500 ? SERVICE_FAULT : error.message;
  return connectionText;
}
