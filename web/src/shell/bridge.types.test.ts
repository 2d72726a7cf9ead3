// The typed `invoke`. The type check (npx tsc --noEmit) fails when a call marked as an
// expected error compiles, so each marked call proves that the compiler refuses it. At run
// time every call goes to a fake bridge unchanged.
import { describe, expect, expectTypeOf, it } from "vitest";
import { invoke, invokePlugin } from "./bridge";
import type { AuthTokenData, HealthReport, NewSession, SessionListing } from "./command-types";
import { installFakeBridge } from "./fake-bridge";

describe("invoke typed by the command table", () => {
  it("answers each command with the type its table row names", async () => {
    installFakeBridge();
    expectTypeOf(invoke("morvanta_health")).toEqualTypeOf<Promise<HealthReport>>();
    expectTypeOf(invoke("auth_restore_token")).toEqualTypeOf<Promise<AuthTokenData | null>>();
    expectTypeOf(invoke("morvanta_new_session", { directory: "/w" })).toEqualTypeOf<Promise<NewSession>>();
    expectTypeOf(invoke("morvanta_list_sessions")).toEqualTypeOf<Promise<SessionListing>>();
    expectTypeOf(invoke("get_tmp_upload_dir")).toEqualTypeOf<Promise<string>>();
    expectTypeOf(invoke("morvanta_delete_session", { sessionId: "s", rolloutPath: "" })).toEqualTypeOf<Promise<true>>();
    expectTypeOf(invokePlugin<boolean>("plugin:window|is_maximized")).toEqualTypeOf<Promise<boolean>>();
  });

  it("refuses misspelt commands and arguments at compile time and passes every call through", async () => {
    const { bridge } = installFakeBridge();
    const calls: Array<Promise<unknown>> = [
      // Arguments that are all optional may be left out, and optional ones may be null.
      invoke("morvanta_new_session"),
      invoke("morvanta_new_session", { directory: null }),
      invoke("upload_delete_file", { directoryPath: "/w", filePath: "/w/a" }),
      invoke("assistant_reaction_set", { sessionId: "s", messageId: "m", reaction: "like" }),

      // @ts-expect-error a misspelt command
      invoke("morvanta_helth"),
      // @ts-expect-error command names are case-sensitive
      invoke("Morvanta_health"),
      // @ts-expect-error a misspelt argument key
      invoke("morvanta_interrupt", { sesionId: "s" }),
      // @ts-expect-error a misspelt key among optional arguments
      invoke("morvanta_new_session", { dirctory: "/w" }),
      // @ts-expect-error a required argument left out
      invoke("morvanta_interrupt"),
      // @ts-expect-error a required argument left out of the object
      invoke("morvanta_delete_session", { sessionId: "s" }),
      // @ts-expect-error an argument of the wrong type
      invoke("morvanta_respond_approval", { requestId: "7", generation: 1, decision: "approved" }),
      // @ts-expect-error a structured argument outside its type
      invoke("assistant_reaction_set", { sessionId: "s", messageId: "m", reaction: "love" }),
      // @ts-expect-error arguments for a command that takes none
      invoke("morvanta_health", { force: true }),
      // @ts-expect-error null for a required argument
      invoke("morvanta_interrupt", { sessionId: null }),

      // The deprecated explicit answer type keeps the checks on name and arguments.
      invoke<HealthReport>("morvanta_health"),
      invoke<null>("morvanta_interrupt", { sessionId: "s" }),
      // @ts-expect-error a misspelt command with an explicit answer type
      invoke<HealthReport>("morvanta_helth"),
      // @ts-expect-error a misspelt argument key with an explicit answer type
      invoke<null>("morvanta_interrupt", { sesionId: "s" }),
      // @ts-expect-error a misspelt key among optional arguments with an explicit answer type
      invoke<NewSession>("morvanta_new_session", { dirctory: "/w" }),

      // Plugin commands need their prefix.
      invokePlugin("plugin:app|version"),
      // @ts-expect-error a plugin command without its prefix
      invokePlugin("app|version"),
      // @ts-expect-error an own command is not a plugin command
      invokePlugin("morvanta_health"),
    ];
    await Promise.all(calls);
    expect(bridge.invoke.mock.calls.map(([name]) => name)).toEqual([
      "morvanta_new_session",
      "morvanta_new_session",
      "upload_delete_file",
      "assistant_reaction_set",
      "morvanta_helth",
      "Morvanta_health",
      "morvanta_interrupt",
      "morvanta_new_session",
      "morvanta_interrupt",
      "morvanta_delete_session",
      "morvanta_respond_approval",
      "assistant_reaction_set",
      "morvanta_health",
      "morvanta_interrupt",
      "morvanta_health",
      "morvanta_interrupt",
      "morvanta_helth",
      "morvanta_interrupt",
      "morvanta_new_session",
      "plugin:app|version",
      "app|version",
      "morvanta_health",
    ]);
    expect(bridge.invoke.mock.calls[6]).toEqual(["morvanta_interrupt", { sesionId: "s" }]);
  });
});
