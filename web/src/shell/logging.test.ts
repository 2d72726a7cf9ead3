import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fake-bridge";
import { argumentText, consoleMessage, installConsoleForwarding, locationFromStack } from "./logging";

describe("console message", () => {
  it.each([
    ["a text as it is", ["[startup] ready"], "[startup] ready"],
    ["arguments joined with one blank", ["[session]", "loaded", 3, true, null], "[session] loaded 3 true null"],
    ["objects as JSON", [{ a: 1, b: [1, "x"] }], '{"a":1,"b":[1,"x"]}'],
    ["undefined as its text", [undefined], "undefined"],
    ["a function as its text", [function named() {}], "function named() {}"],
    ["a symbol as its text", [Symbol("s")], "Symbol(s)"],
    ["a BigInt as its text", [10n], "10"],
  ])("%s", (_what, args, text) => {
    expect(consoleMessage(args)).toBe(text);
  });

  it("writes an error as its stack, or as name and message without one", () => {
    const withStack = new TypeError("bad");
    withStack.stack = "TypeError: bad\n    at f (app://localhost/a.js:1:2)";
    expect(argumentText(withStack)).toBe(withStack.stack);
    const without = new RangeError("too far");
    without.stack = "";
    expect(argumentText(without)).toBe("RangeError: too far");
  });

  it("writes a cyclic object as its plain text", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(argumentText(cyclic)).toBe("[object Object]");
  });

  it.each([
    [
      "secret-named members at any depth",
      [{ user: { accessToken: "tok-1", name: "n" }, refresh_token: "r-1" }],
      '{"user":{"accessToken":"[redacted]","name":"n"},"refresh_token":"[redacted]"}',
    ],
    [
      "keys of every kind",
      [{ api_key: "k", sdk_access_key: "s", Authorization: "Bearer z", cookie: "c", password: "p", clientSecret: "q" }],
      '{"api_key":"[redacted]","sdk_access_key":"[redacted]","Authorization":"[redacted]","cookie":"[redacted]","password":"[redacted]","clientSecret":"[redacted]"}',
    ],
    [
      "bearer credentials in a text",
      ["[http] Authorization: Bearer abc.def-123"],
      "[http] Authorization: Bearer [redacted]",
    ],
    ["key=value pairs in a text", ["GET /api?access_token=abc123&page=2"], "GET /api?access_token=[redacted]&page=2"],
    [
      "JSON inside a text",
      ['[auth] answer {"refreshToken":"r-9","ok":true}'],
      '[auth] answer {"refreshToken":"[redacted]","ok":true}',
    ],
    [
      "JSON web tokens anywhere",
      ["[auth] eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl stored"],
      "[auth] [redacted] stored",
    ],
  ])("never contains secrets: %s", (_what, args, text) => {
    expect(consoleMessage(args)).toBe(text);
  });

  it("leaves ordinary words about tokens alone", () => {
    expect(consoleMessage(["[auth] token expired; refreshing", { tokens: 3 }])).toBe(
      '[auth] token expired; refreshing {"tokens":"[redacted]"}',
    );
    expect(consoleMessage(["[expert] prompt tokens: 120"])).toBe("[expert] prompt tokens: [redacted]");
  });
});

describe("location", () => {
  it.each([
    [
      "a named frame of the fourth line",
      "Error\n    at callerLocation (app://localhost/assets/index.js:10:5)\n    at console.forwarded (app://localhost/assets/index.js:20:7)\n    at loadSessions (app://localhost/assets/index.js:300:12)",
      "loadSessions@app://localhost/assets/index.js:300:12",
    ],
    [
      "an anonymous frame of the fourth line",
      "Error\n    at a (x.js:1:1)\n    at b (x.js:2:2)\n    at app://localhost/assets/index.js:7:9",
      "<anonymous>@app://localhost/assets/index.js:7:9",
    ],
    ["no fourth line", "Error\n    at a (x.js:1:1)\n    at b (x.js:2:2)", undefined],
    ["a fourth line of another form", "Error\n    at a (x.js:1:1)\n    at b (x.js:2:2)\n    at <eval>", undefined],
    [
      "the third kept frame without the error header",
      "callerLocation@app://localhost/assets/index.js:10:5\nforwarded@app://localhost/assets/index.js:20:7\n@app://localhost/assets/index.js:25:1\nforEach@[native code]\nloadSessions@app://localhost/assets/index.js:300:12\nmain@app://localhost/assets/index.js:1:1",
      "loadSessions@app://localhost/assets/index.js:300:12",
    ],
    ["too few frames", "a@x.js:1:1\nb@x.js:2:2", undefined],
    ["no stack", undefined, undefined],
  ])("%s", (_what, stack, location) => {
    expect(locationFromStack(stack)).toBe(location);
  });
});

describe("console forwarding", () => {
  afterEach(() => vi.restoreAllMocks());

  function fakeConsole() {
    const written: Array<[string, unknown[]]> = [];
    const target = {} as Console;
    for (const method of ["log", "debug", "info", "warn", "error"] as const) {
      target[method] = (...args: unknown[]) => {
        written.push([method, args]);
      };
    }
    return { target, written };
  }

  it("writes to the console unchanged first, then sends each level to the native log", async () => {
    const { bridge } = installFakeBridge();
    const { target, written } = fakeConsole();
    installConsoleForwarding(target);
    const object = { a: 1 };
    target.log("[x] trace", object);
    target.debug("[x] debug");
    target.info("[x] info");
    target.warn("[x] warn");
    target.error("[x] error", { token: "t" });

    expect(written).toEqual([
      ["log", ["[x] trace", object]],
      ["debug", ["[x] debug"]],
      ["info", ["[x] info"]],
      ["warn", ["[x] warn"]],
      ["error", ["[x] error", { token: "t" }]],
    ]);
    const sent = bridge.invoke.mock.calls.map(([name, args]) => [
      name,
      (args as { level: number }).level,
      (args as { message: string }).message,
    ]);
    expect(sent).toEqual([
      ["plugin:log|log", 1, '[x] trace {"a":1}'],
      ["plugin:log|log", 2, "[x] debug"],
      ["plugin:log|log", 3, "[x] info"],
      ["plugin:log|log", 4, "[x] warn"],
      ["plugin:log|log", 5, '[x] error {"token":"[redacted]"}'],
    ]);
  });

  it("does not wait for the native side, and ignores its failures", async () => {
    const { bridge } = installFakeBridge(() => Promise.reject("log plugin gone"));
    const { target, written } = fakeConsole();
    installConsoleForwarding(target);
    expect(() => target.warn("[x] still shown")).not.toThrow();
    expect(written).toHaveLength(1);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    await Promise.resolve();
  });

  it("outside the desktop shell only writes to the console", () => {
    const { target, written } = fakeConsole();
    installConsoleForwarding(target);
    target.info("[x] plain");
    expect(written).toEqual([["info", ["[x] plain"]]]);
  });
});
