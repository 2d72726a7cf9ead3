import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtInDeployment } from "../shell/deployment";
import { installFakeBridge } from "../shell/fake-bridge";
import {
  DEVICE_ID_KEY,
  flushAnalytics,
  renameProperties,
  resetAnalyticsForTesting,
  track,
  trackStartPageView,
} from "./analytics";
import { EVENT_CATALOGUE } from "./catalogue";
import { observeExposure } from "./exposure";
import { OPT_OUT_KEY } from "./tracker";

const DEPLOYMENT = {
  analytics_endpoint: "https://intake.example/api/event",
  analytics_site_domain: "app.example",
};

let sent: Array<{ endpoint: string; body: Record<string, unknown> }>;

beforeEach(() => {
  sent = [];
  localStorage.clear();
  vi.stubGlobal("__VELQUOR_DEPLOYMENT__", DEPLOYMENT);
  resetAnalyticsForTesting((endpoint, body) => sent.push({ endpoint, body: JSON.parse(body) }));
});

afterEach(() => {
  resetAnalyticsForTesting();
  vi.useRealTimers();
});

describe("catalogue", () => {
  it("has 166 events, 87 of them interactive, with unique business names", () => {
    const entries = Object.values(EVENT_CATALOGUE);
    expect(entries).toHaveLength(166);
    expect(entries.filter((e) => e.interactive)).toHaveLength(87);
    expect(new Set(entries.map((e) => e.businessName)).size).toBe(166);
    expect(EVENT_CATALOGUE.request_failure_exposed).toEqual({ businessName: "请求失败提示曝光", interactive: false });
    expect(EVENT_CATALOGUE.contact_support_clicked).toEqual({ businessName: "联系客服点击", interactive: true });
  });
});

describe("property renaming", () => {
  it.each([
    [{ task_id: "t" }, { session_id: "t" }],
    [{ task_id: "t", session_id: "s" }, { session_id: "s" }],
    [{ task_id: "t", session_id: undefined }, { session_id: "t" }],
    [{ task_id: undefined, session_id: "s" }, { session_id: "s" }],
    [
      { plan_id: 1, plan_name: "n", price_minor: 990, prompt_length: 5 },
      { package_id: 1, package_name: "n", display_price: 990, input_length: 5 },
    ],
    [{ other: 1 }, { other: 1 }],
  ])("%o becomes %o", (given, expected) => {
    expect(renameProperties(given)).toEqual(expected);
  });
});

describe("sending", () => {
  it("sends the wire body with the common properties, text values and no empty ones", async () => {
    installFakeBridge(async (name) => (name === "plugin:app|version" ? "0.11.1" : null));
    vi.setSystemTime(new Date("2026-03-01T08:15:02.481Z"));
    track("contact_support_clicked", { task_id: "s-1", error_code: null, count: 2, ok: true, gone: undefined });
    track("request_failure_exposed", { task_id: "s-2", session_id: "s-3" });
    await flushAnalytics();

    const deviceId = localStorage.getItem(DEVICE_ID_KEY);
    expect(deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual({
      endpoint: "https://intake.example/api/event",
      body: {
        n: "联系客服点击",
        v: 34,
        u: "https://app.example/app",
        d: "app.example",
        r: null,
        p: {
          app_surface: "desktop",
          analytics_environment: "production",
          device_id: deviceId,
          platform: "desktop_app",
          app_version: "0.11.1",
          os_type: "unknown",
          timestamp: "2026-03-01T08:15:02.481Z",
          session_id: "s-1",
          count: "2",
          ok: "true",
        },
      },
    });
    expect(sent[1]!.body.n).toBe("请求失败提示曝光");
    expect(sent[1]!.body.i).toBe(false);
    expect((sent[1]!.body.p as Record<string, string>).session_id).toBe("s-3");
    expect(sent[1]!.body.p).not.toHaveProperty("task_id");
    expect("i" in sent[0]!.body).toBe(false);
  });

  it("keeps the order of events while the version is still being asked", async () => {
    let answer!: (v: string) => void;
    installFakeBridge(() => new Promise((resolve) => (answer = resolve as (v: string) => void)));
    track("message_sent");
    track("query_sent");
    trackStartPageView();
    track("prompt_input_clicked");
    await Promise.resolve();
    expect(sent).toHaveLength(0);
    answer("0.11.1");
    await flushAnalytics();
    expect(sent.map((s) => s.body.n)).toEqual(["消息发送", "Query 发送", "pageview", "输入框点击"]);
    expect(sent[2]!.body).toMatchObject({ i: false, p: { source: "app_start", app_version: "0.11.1" } });
  });

  it("outside the desktop shell sends to the built-in intake, without the version", async () => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", undefined);
    resetAnalyticsForTesting((endpoint, body) => sent.push({ endpoint, body: JSON.parse(body) }));
    trackStartPageView();
    track("message_sent", { task_id: "s-1" });
    await flushAnalytics();
    const builtIn = builtInDeployment();
    expect(builtIn.analytics_endpoint).toMatch(/^https:\/\/.+\/api\/event$/);
    expect(sent.map((s) => [s.endpoint, s.body.n, s.body.d])).toEqual([
      [builtIn.analytics_endpoint, "pageview", builtIn.analytics_site_domain],
      [builtIn.analytics_endpoint, "消息发送", builtIn.analytics_site_domain],
    ]);
    expect(sent[1]!.body.p).toMatchObject({ session_id: "s-1", platform: "desktop_app" });
    for (const s of sent) expect(s.body.p).not.toHaveProperty("app_version");
  });

  it("outside the desktop shell sends without the version; a failing version call is left out too", async () => {
    track("message_sent");
    await flushAnalytics();
    expect(sent[0]!.body.p).not.toHaveProperty("app_version");

    resetAnalyticsForTesting((endpoint, body) => sent.push({ endpoint, body: JSON.parse(body) }));
    installFakeBridge(() => Promise.reject("Command plugin:app|version not allowed by ACL"));
    track("message_sent");
    await flushAnalytics();
    expect(sent[1]!.body.p).not.toHaveProperty("app_version");
  });

  it("keeps the device id, and makes a new one per load when storage fails", async () => {
    localStorage.setItem(DEVICE_ID_KEY, "kept-id");
    track("message_sent");
    await flushAnalytics();
    expect((sent[0]!.body.p as Record<string, string>).device_id).toBe("kept-id");

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage unavailable");
    });
    const ids = new Set<string>();
    for (let load = 0; load < 2; load++) {
      resetAnalyticsForTesting((endpoint, body) => sent.push({ endpoint, body: JSON.parse(body) }));
      track("message_sent");
      await flushAnalytics();
      ids.add((sent.at(-1)!.body.p as Record<string, string>).device_id!);
    }
    expect(ids.size).toBe(2);
    expect(ids.has("kept-id")).toBe(false);
  });

  it("drops events without an intake, for keys outside the catalogue and while opted out", async () => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", {});
    track("message_sent");
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", DEPLOYMENT);
    track("no_such_event" as never);
    localStorage.setItem(OPT_OUT_KEY, "true");
    track("message_sent");
    await flushAnalytics();
    expect(sent).toHaveLength(0);
    localStorage.removeItem(OPT_OUT_KEY);
    track("message_sent");
    await flushAnalytics();
    expect(sent).toHaveLength(1);
  });

  it("reports engaged time when the page loses focus after three seconds", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    trackStartPageView();
    await flushAnalytics();
    vi.advanceTimersByTime(1000);
    window.dispatchEvent(new Event("blur"));
    // Not enough engaged time yet, but the first report counts the scroll depth.
    const first = sent.filter((s) => s.body.n === "engagement");
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(3500);
    window.dispatchEvent(new Event("blur"));
    const engagement = sent.filter((s) => s.body.n === "engagement");
    expect(engagement.length).toBe(first.length + 1);
    const last = engagement.at(-1)!.body;
    expect(last).toMatchObject({ n: "engagement", d: "app.example", u: "https://app.example/app", e: 3500 });
    expect(typeof last.sd).toBe("number");
    expect(last.p).toMatchObject({ source: "app_start", app_surface: "desktop" });
  });
});

describe("exposure", () => {
  type Callback = (entries: Array<{ isIntersecting: boolean; intersectionRatio: number }>) => void;
  let callback: Callback;
  let disconnected = false;

  beforeEach(() => {
    vi.useFakeTimers();
    disconnected = false;
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(cb: Callback) {
          callback = cb;
        }
        observe() {}
        disconnect() {
          disconnected = true;
        }
      },
    );
  });

  const show = (ratio: number) => callback([{ isIntersecting: ratio > 0, intersectionRatio: ratio }]);

  it("reports an element seen for 300 ms once, however often it comes back", () => {
    const exposed = vi.fn();
    observeExposure(document.body, exposed);
    show(0.6);
    vi.advanceTimersByTime(299);
    show(0);
    vi.advanceTimersByTime(1000);
    expect(exposed).not.toHaveBeenCalled();
    show(0.6);
    vi.advanceTimersByTime(300);
    expect(exposed).toHaveBeenCalledTimes(1);
    expect(disconnected).toBe(true);
    show(0);
    show(1);
    vi.advanceTimersByTime(1000);
    expect(exposed).toHaveBeenCalledTimes(1);
  });

  it("needs the threshold, and with a visibility listener keeps telling visibility", () => {
    const exposed = vi.fn();
    const visibility = vi.fn();
    const stop = observeExposure(document.body, exposed, { onVisibilityChange: visibility });
    show(0.4);
    vi.advanceTimersByTime(500);
    expect(exposed).not.toHaveBeenCalled();
    show(0.5);
    vi.advanceTimersByTime(300);
    expect(exposed).toHaveBeenCalledTimes(1);
    show(0);
    show(0.9);
    vi.advanceTimersByTime(300);
    expect(exposed).toHaveBeenCalledTimes(1);
    expect(visibility.mock.calls.map((c) => c[0])).toEqual([true, false, true]);
    stop();
    expect(visibility.mock.calls.at(-1)![0]).toBe(false);
  });

  it("reports nothing without an intersection observer", () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    const exposed = vi.fn();
    observeExposure(document.body, exposed);
    vi.advanceTimersByTime(1000);
    expect(exposed).not.toHaveBeenCalled();
  });
});
