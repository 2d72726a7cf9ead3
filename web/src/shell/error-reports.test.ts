import { afterEach, describe, expect, it } from "vitest";
import { installErrorReports, MAX_REPORTS } from "./error-reports";
import { installFakeBridge } from "./fake-bridge";

const sent = (bridge: ReturnType<typeof installFakeBridge>["bridge"], name: string) =>
  bridge.invoke.mock.calls.filter(([n]) => n === name).map(([, args]) => args as Record<string, any>);

function raise(error: unknown, message = "") {
  window.dispatchEvent(new ErrorEvent("error", { error, message }));
}

function reject(reason: unknown) {
  const event = new Event("unhandledrejection") as PromiseRejectionEvent;
  Object.defineProperty(event, "reason", { value: reason });
  window.dispatchEvent(event);
}

describe("the page's error reports", () => {
  let stop = () => {};
  afterEach(() => stop());

  it("reports uncaught errors and unhandled rejections with their stack, secrets scrubbed", async () => {
    const { bridge } = installFakeBridge();
    stop = installErrorReports(window);
    const error = new TypeError("cannot read access_token=abc123");
    error.stack = "TypeError: cannot read access_token=abc123\n    at f (app://localhost/a.js:1:2)";
    raise(error, error.message);
    reject("engine gone");
    reject(undefined);
    const events = sent(bridge, "plugin:crash-report|envelope").map((a) => a.event);
    expect(events).toEqual([
      {
        level: "error",
        message: "TypeError: cannot read access_token=[redacted]",
        exception: {
          type: "TypeError",
          value: "cannot read access_token=[redacted]",
          stack: "TypeError: cannot read access_token=[redacted]\n    at f (app://localhost/a.js:1:2)",
        },
        url: window.location.href,
      },
      { level: "error", message: "engine gone", url: window.location.href },
      { level: "error", message: "Unhandled promise rejection", url: window.location.href },
    ]);
  });

  it("sends a repeated error once and stops after the limit", () => {
    const { bridge } = installFakeBridge();
    stop = installErrorReports(window);
    installErrorReports(window); // a second installation adds no second listener
    reject("same");
    reject("same");
    for (let i = 0; i < MAX_REPORTS + 5; i += 1) reject(`failure ${i}`);
    const messages = sent(bridge, "plugin:crash-report|envelope").map((a) => a.event.message);
    expect(messages).toHaveLength(MAX_REPORTS);
    expect(messages.slice(0, 2)).toEqual(["same", "failure 0"]);
  });

  it("keeps navigation as breadcrumbs, and a failing bridge raises nothing", async () => {
    const { bridge } = installFakeBridge(async () => {
      throw "refused";
    });
    stop = installErrorReports(window);
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    reject("x");
    await Promise.resolve();
    expect(sent(bridge, "plugin:crash-report|breadcrumb")).toEqual([
      { breadcrumb: { category: "navigation", message: window.location.href } },
    ]);
    expect(sent(bridge, "plugin:crash-report|envelope")).toHaveLength(1);
  });

  it("sends nothing outside the desktop shell", () => {
    stop = installErrorReports(window);
    expect(() => reject("x")).not.toThrow();
  });
});
