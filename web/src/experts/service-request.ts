// The one service call the start-up preparation makes: GET <service base>/experts with the
// bearer token. A failed answer becomes an ApiError carrying the status and the service's message.
import { deployment } from "../shell/deployment";

export class ApiError extends Error {
  override name = "ApiError";
  constructor(
    message: string,
    readonly status: number,
    readonly code?: string,
  ) {
    super(message);
  }
}

export const SERVER_FAULT = "服务端异常，请稍候重试";

function serviceBase(): string {
  return (deployment().service_api_base ?? "").trim().replace(/\/+$/, "");
}

export type CatalogueFetcher = (token: string, signal: AbortSignal) => Promise<unknown>;

export const fetchExpertCatalogue: CatalogueFetcher = async (token, signal) => {
  const base = serviceBase();
  if (!base) throw new Error("no service address is configured");
  const response = await fetch(`${base}/experts`, { headers: { Authorization: `Bearer ${token}`, Accept: "application/json" }, signal });
  const body: unknown = await response.json().catch(() => null);
  if (!response.ok) {
    const error = typeof body === "object" && body !== null ? (body as { error?: { message?: unknown; code?: unknown } }).error : undefined;
    const message = typeof error?.message === "string" && error.message ? error.message : SERVER_FAULT;
    throw new ApiError(response.status >= 500 ? SERVER_FAULT : message, response.status, typeof error?.code === "string" ? error.code : undefined);
  }
  return body;
};
