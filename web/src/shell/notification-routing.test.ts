import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "./fake-bridge";
import {
  deliverNotificationSession,
  resetNotificationRoutingForTesting,
  setNotificationClickHandler,
  startNotificationRouting,
} from "./notification-routing";

afterEach(() => resetNotificationRoutingForTesting());

describe("notification click routing", () => {
  it("keeps only the latest id until a handler comes, then delivers it at once", () => {
    deliverNotificationSession("s-1");
    deliverNotificationSession("s-2");
    const handler = vi.fn();
    setNotificationClickHandler(handler);
    expect(handler.mock.calls).toEqual([["s-2"]]);
    deliverNotificationSession("s-3");
    expect(handler.mock.calls).toEqual([["s-2"], ["s-3"]]);
  });

  it("lets a later handler replace the earlier one, and no handler keep the id pending", () => {
    const first = vi.fn();
    const second = vi.fn();
    setNotificationClickHandler(first);
    setNotificationClickHandler(second);
    deliverNotificationSession("s-1");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("s-1");
    setNotificationClickHandler(null);
    deliverNotificationSession("s-2");
    setNotificationClickHandler(first);
    expect(first).toHaveBeenCalledWith("s-2");
  });

  it("listens before telling the shell it is ready, and delivers a click from before", async () => {
    const order: string[] = [];
    const { bridge, emit } = installFakeBridge(async (name) => {
      order.push(name);
      return name === "notification_navigation_ready" ? "s-early" : null;
    });
    bridge.listen.mockImplementationOnce(async (event: string) => {
      order.push(`listen ${event}`);
      return () => {};
    });
    const handler = vi.fn();
    setNotificationClickHandler(handler);
    await startNotificationRouting();
    expect(order).toEqual(["listen notification-clicked", "notification_navigation_ready"]);
    expect(handler.mock.calls).toEqual([["s-early"]]);
    void emit;
  });

  it("delivers every non-empty payload of the event and ignores empty answers", async () => {
    const { emit } = installFakeBridge(async () => null);
    const handler = vi.fn();
    setNotificationClickHandler(handler);
    await startNotificationRouting();
    emit("notification-clicked", "s-9");
    emit("notification-clicked", "");
    emit("notification-clicked", null);
    expect(handler.mock.calls).toEqual([["s-9"]]);
  });

  it("warns when the routing cannot start", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeBridge(() => Promise.reject("Command notification_navigation_ready not found"));
    await startNotificationRouting();
    expect(warn).toHaveBeenCalledWith(
      "[notification] failed to initialize notification navigation",
      "Command notification_navigation_ready not found",
    );
  });
});
