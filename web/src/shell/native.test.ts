import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fake-bridge";
import { assetUrl, files, shellFetch } from "./native";

describe("shellFetch", () => {
  it("prepares, sends and reads the body through the shell, like fetch", async () => {
    const { bridge } = installFakeBridge(async (name, args) => {
      if (name === "plugin:http|fetch") return 7;
      if (name === "plugin:http|fetch_send") {
        expect(args).toEqual({ rid: 7 });
        return {
          status: 201,
          statusText: "Created",
          url: "https://api.example/x",
          headers: [["Content-Type", "application/json"]],
          rid: 8,
        };
      }
      if (name === "plugin:http|fetch_read_body") return new TextEncoder().encode('{"ok":true}').buffer;
      return null;
    });
    const response = await shellFetch("https://api.example/x", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer t" },
      body: '{"a":1}',
    });
    expect(bridge.invoke.mock.calls[0]).toEqual([
      "plugin:http|fetch",
      {
        clientConfig: {
          method: "POST",
          url: "https://api.example/x",
          headers: [
            ["authorization", "Bearer t"],
            ["content-type", "application/json"],
          ],
          data: '{"a":1}',
        },
      },
    ]);
    expect(response.status).toBe(201);
    expect(response.url).toBe("https://api.example/x");
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(await response.json()).toEqual({ ok: true });
  });

  it("cancels the request when aborted and rejects with an abort error", async () => {
    let release!: () => void;
    const { bridge } = installFakeBridge(async (name) => {
      if (name === "plugin:http|fetch") return 3;
      if (name === "plugin:http|fetch_send") {
        await new Promise<void>((r) => (release = r));
        throw "Request cancelled";
      }
      return null;
    });
    const controller = new AbortController();
    const pending = shellFetch("https://api.example/slow", { signal: controller.signal });
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    controller.abort();
    release();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:http|fetch_cancel", { rid: 3 });
  });

  it("cancels a request whose abort came while it was being set up, before it is sent", async () => {
    let prepared!: (rid: number) => void;
    const order: string[] = [];
    installFakeBridge(async (name) => {
      order.push(name);
      if (name === "plugin:http|fetch") return new Promise<number>((r) => (prepared = r));
      if (name === "plugin:http|fetch_send")
        throw order.includes("plugin:http|fetch_cancel") ? "Request cancelled" : "sent";
      return null;
    });
    const controller = new AbortController();
    const pending = shellFetch("https://api.example/x", { signal: controller.signal });
    await vi.waitFor(() => expect(prepared).toBeTypeOf("function"));
    controller.abort();
    prepared(5);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(order).toEqual(["plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send"]);
  });

  it("passes a refused address on unchanged", async () => {
    installFakeBridge(async () => {
      throw "url not allowed on the configured scope: https://evil.example/";
    });
    await expect(shellFetch("https://evil.example/")).rejects.toBe(
      "url not allowed on the configured scope: https://evil.example/",
    );
  });
});

describe("file watch", () => {
  it("hands over only its own watch's events, also those that came before the handle", async () => {
    let emitEarly!: () => void;
    const fake = installFakeBridge(async (name) => {
      if (name === "plugin:fs|watch") {
        emitEarly();
        return 5;
      }
      return null;
    });
    emitEarly = () => fake.emit("fs://watch", { id: 5, kind: "create", paths: ["/w/a"] });
    const handler = vi.fn();
    const stop = await files.watch(["/w"], handler, { recursive: true, delayMs: 2000 });
    fake.emit("fs://watch", { id: 6, kind: "modify", paths: ["/other"] });
    fake.emit("fs://watch", { id: 5, kind: "any", paths: ["/w/b", "/w/c"] });
    expect(handler.mock.calls).toEqual([
      [{ kind: "create", paths: ["/w/a"] }],
      [{ kind: "any", paths: ["/w/b", "/w/c"] }],
    ]);
    expect(fake.bridge.invoke).toHaveBeenCalledWith("plugin:fs|watch", {
      paths: ["/w"],
      options: { recursive: true, delayMs: 2000 },
    });
    await stop();
    expect(fake.bridge.invoke).toHaveBeenLastCalledWith("plugin:fs|unwatch", { rid: 5 });
    fake.emit("fs://watch", { id: 5, kind: "any", paths: ["/w/d"] });
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it("decodes text files as UTF-8", async () => {
    installFakeBridge(async () => new TextEncoder().encode("你好").buffer);
    await expect(files.readTextFile("/w/a.txt")).resolves.toBe("你好");
  });
});

describe("assetUrl", () => {
  it.each([
    ["/home/u/w/.velquor/attachments/a.png", "asset://localhost/%2Fhome%2Fu%2Fw%2F.velquor%2Fattachments%2Fa.png"],
    // Characters that would end the path or start a query stay inside the one component.
    ["/w/图 #1?.png", "asset://localhost/%2Fw%2F%E5%9B%BE%20%231%3F.png"],
    ["/w/100%.png", "asset://localhost/%2Fw%2F100%25.png"],
  ])("turns %s into one encoded component", (path, url) => {
    expect(assetUrl(path)).toBe(url);
    expect(decodeURIComponent(new URL(url).pathname.slice(1))).toBe(path);
  });
});
