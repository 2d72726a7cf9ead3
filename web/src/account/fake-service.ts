// A small in-memory stand-in of the account endpoints for page tests: rotating refresh
// tokens, expiring access tokens, per-path call counts and one-off answers.
import { vi } from "vitest";

const BASE = "https://svc.test/api";

export interface FakeService {
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  calls: (path: string) => number;
  /** The next call of `path` is answered by `respond` instead (or waits for it). */
  once: (path: string, respond: () => Response | Promise<Response>) => void;
  expireAccess: () => void;
  expireRefresh: () => void;
  /** Leaves `api_key` out of the next `n` user answers. */
  withoutApiKey: (n: number) => void;
  issue: () => { access_token: string; refresh_token: string; expires_at: number; sdk_access_key: string };
  user: { username: string; mobile_phone: string; api_key: string; avatar_url: string };
  sentAuthorizations: (path: string) => Array<string | null>;
}

export const json = (status: number, body?: unknown) =>
  body === undefined
    ? new Response(null, { status })
    : new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

export function createFakeService(): FakeService {
  let counter = 0;
  const access = new Set<string>();
  const refresh = new Set<string>();
  const counts = new Map<string, number>();
  const authorizations = new Map<string, Array<string | null>>();
  const overrides = new Map<string, Array<() => Response | Promise<Response>>>();
  let missingKey = 0;
  const user = { username: "用户8000", mobile_phone: "13800138000", api_key: " ak-secret ", avatar_url: "" };

  const issue = () => {
    counter += 1;
    const tokens = {
      access_token: `at-${counter}`,
      refresh_token: `rt-${counter}`,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      sdk_access_key: "sk-engine",
    };
    access.add(tokens.access_token);
    refresh.add(tokens.refresh_token);
    return tokens;
  };

  const route = async (path: string, method: string, auth: string | null, body: unknown): Promise<Response> => {
    const bearer = auth?.startsWith("Bearer ") ? auth.slice(7) : null;
    if (path === "/users" && method === "GET") {
      if (!bearer || !access.has(bearer)) return json(401, { error: { message: "登录已过期" } });
      if (missingKey > 0) {
        missingKey -= 1;
        const { api_key: _k, ...rest } = user;
        return json(200, rest);
      }
      return json(200, user);
    }
    if (path === "/auth/tokens/refresh" && method === "POST") {
      const token = (body as { refresh_token?: string }).refresh_token ?? "";
      if (!refresh.delete(token)) return json(401, { error: { message: "登录已过期" } });
      const { sdk_access_key: _s, ...rotated } = issue();
      return json(200, rotated);
    }
    if (path === "/auth/tokens" && method === "DELETE") {
      if (!bearer || !access.delete(bearer)) return json(401, {});
      refresh.clear();
      return json(204);
    }
    return json(404, { error: "not found" });
  };

  return {
    user,
    issue,
    calls: (path) => counts.get(path) ?? 0,
    sentAuthorizations: (path) => authorizations.get(path) ?? [],
    once: (path, respond) => overrides.set(path, [...(overrides.get(path) ?? []), respond]),
    expireAccess: () => access.clear(),
    expireRefresh: () => refresh.clear(),
    withoutApiKey: (n) => (missingKey = n),
    fetch: vi.fn(async (url: string, init: RequestInit = {}) => {
      const path = url.startsWith(BASE) ? url.slice(BASE.length) : url;
      counts.set(path, (counts.get(path) ?? 0) + 1);
      const auth = new Headers(init.headers).get("Authorization");
      authorizations.set(path, [...(authorizations.get(path) ?? []), auth]);
      const override = overrides.get(path)?.shift();
      if (override) return override();
      const body = typeof init.body === "string" ? JSON.parse(init.body) : {};
      return route(path, init.method ?? "GET", auth, body);
    }),
  };
}

export const FAKE_SERVICE_DEPLOYMENT = { service_api_base: BASE };
