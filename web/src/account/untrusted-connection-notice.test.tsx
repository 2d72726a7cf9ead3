// The notice of a service behind an untrusted certificate: it shows over every view while the
// service's certificate cannot be trusted, asks the service now and then, and goes once the
// service answers through a certificate the program trusts.
import { cleanup, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiRequest } from "./api-client";
import { forgetServiceAway } from "./service-away";
import { UNTRUSTED_RECHECK_MS, UntrustedConnectionNotice } from "./UntrustedConnectionNotice";

const untrusted = () => Promise.reject(new Error("untrusted certificate for url (https://svc.test/api/users): x"));
const json = (status: number, body: unknown) =>
  Promise.resolve(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));

let answer: () => Promise<Response>;

beforeEach(() => {
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { service_api_base: "https://svc.test/api" });
  vi.stubGlobal(
    "fetch",
    vi.fn(() => answer()),
  );
  forgetServiceAway();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  forgetServiceAway();
});

const notice = () => screen.queryByRole("alert")?.textContent ?? null;

describe("the untrusted-connection notice", () => {
  it.each([
    ["the service's own answer", () => json(200, { min_version: "" }), null],
    ["a server fault (still an answer)", () => json(503, {}), null],
    ["the untrusted certificate again", untrusted, "无法建立安全连接"],
  ])("after any request met the certificate it shows until a recheck gets %s", async (_n, later, shown) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    render(() => <UntrustedConnectionNotice />);
    expect(notice()).toBeNull();
    answer = untrusted;
    await apiRequest("/experts").catch(() => {});
    expect(notice()).toBe("无法建立安全连接");

    answer = later;
    await vi.advanceTimersByTimeAsync(UNTRUSTED_RECHECK_MS);
    await vi.waitFor(() => expect(notice()).toBe(shown));
  });

  it("any answer of a view's own request ends it at once", async () => {
    render(() => <UntrustedConnectionNotice />);
    answer = untrusted;
    await apiRequest("/users").catch(() => {});
    expect(notice()).toBe("无法建立安全连接");
    answer = () => json(401, {});
    await apiRequest("/users").catch(() => {});
    expect(notice()).toBeNull();
  });
});
