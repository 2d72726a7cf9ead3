import { describe, expect, it, vi } from "vitest";
import { errorText, invoke, invokePlugin, isDesktopShell, listen } from "./bridge";
import { installFakeBridge } from "./fake-bridge";

describe("bridge outside the desktop shell", () => {
  it("is not the desktop shell and refuses calls with a clear error", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokePlugin("plugin:app|version")).rejects.toThrow(
      'cannot call "plugin:app|version": the page is not running inside the Velquor desktop shell',
    );
    await expect(listen("morvanta-event", () => {})).rejects.toThrow(
      'cannot listen to "morvanta-event": the page is not running inside the Velquor desktop shell',
    );
  });
});

describe("bridge inside the desktop shell", () => {
  it("is detected by the bridge object's presence", () => {
    installFakeBridge();
    expect(isDesktopShell()).toBe(true);
  });

  it("passes name and arguments through and answers exactly what the shell answered", async () => {
    const bytes = new Uint8Array([0, 255, 7]);
    const buffer = new ArrayBuffer(4);
    const report = { healthy: true, version: "morvanta/1.0" };
    const answers: Record<string, unknown> = {
      morvanta_health: report,
      "plugin:fs|read_file": bytes,
      "plugin:fs|read_text_file": buffer,
    };
    const { bridge } = installFakeBridge(async (name) => answers[name]);

    await expect(invoke("morvanta_health", {})).resolves.toEqual(report);
    expect(bridge.invoke).toHaveBeenCalledWith("morvanta_health", {});
    await invoke("morvanta_delete_session", { sessionId: "s-1", rolloutPath: "/r.jsonl", directory: null });
    expect(bridge.invoke).toHaveBeenLastCalledWith("morvanta_delete_session", {
      sessionId: "s-1",
      rolloutPath: "/r.jsonl",
      directory: null,
    });
    expect(await invokePlugin("plugin:fs|read_file", { path: "/a" })).toBe(bytes);
    expect(await invokePlugin("plugin:fs|read_text_file")).toBe(buffer);
    expect(bridge.invoke).toHaveBeenLastCalledWith("plugin:fs|read_text_file", undefined);
  });

  it.each([
    ["a native error text", "Command session_title_set not allowed by the page's permissions"],
    ["an empty text", ""],
    ["an Error object", new Error("engine stopped")],
  ])("rejects with %s unchanged", async (_what, rejection) => {
    installFakeBridge(() => Promise.reject(rejection));
    const outcome = await invokePlugin("plugin:app|version").then(
      () => "resolved",
      (error: unknown) => error,
    );
    expect(outcome).toBe(rejection);
  });

  it("hands the event object to the handler and answers the shell's unlisten", async () => {
    const { bridge, unlisten, emit } = installFakeBridge();
    const handler = vi.fn();
    const stop = await listen<{ id: string }>("notification-clicked", handler);
    expect(bridge.listen.mock.calls[0]![0]).toBe("notification-clicked");

    emit("notification-clicked", { id: "s-9" });
    expect(handler).toHaveBeenCalledWith({ event: "notification-clicked", payload: { id: "s-9" } });
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
    emit("notification-clicked", { id: "s-10" });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("lets a failing listen reject unchanged", async () => {
    const { bridge } = installFakeBridge();
    bridge.listen.mockRejectedValueOnce("event name refused");
    await expect(listen("x", () => {})).rejects.toBe("event name refused");
  });
});

describe("errorText", () => {
  it.each([
    ["native text", "native text"],
    [new Error("from the page"), "from the page"],
    [42, "42"],
  ])("%o reads as %o", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
