import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { WINDOW_FOCUS_EVENT } from "../shell/native";
import { notifyDesktop, resetNotificationGateForTesting, startNotificationPermissionCheck } from "./notification-gate";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function shell(permitted: { value: boolean }) {
  return installFakeBridge(async (name) => {
    if (name === "check_permissions") return { platform: "linux", notification: permitted.value, location: false };
    return null;
  });
}

const sent = (fake: ReturnType<typeof shell>) =>
  fake.bridge.invoke.mock.calls.filter(([name]) => name === "send_desktop_notification").map(([, args]) => args);

afterEach(() => resetNotificationGateForTesting());

describe("the notification gate", () => {
  it("sends only while permitted and unfocused", async () => {
    const fake = shell({ value: true });
    startNotificationPermissionCheck();
    await settle();
    notifyDesktop("Velquor", "focused", "s1");
    fake.emit(WINDOW_FOCUS_EVENT, false);
    notifyDesktop("Velquor", "away", "s1");
    fake.emit(WINDOW_FOCUS_EVENT, true);
    notifyDesktop("Velquor", "back", "s1");
    expect(sent(fake)).toEqual([{ title: "Velquor", body: "away", sessionId: "s1" }]);
  });

  it("with notifications turned off asks once to register and then sends nothing, whatever the focus", async () => {
    const fake = shell({ value: false });
    startNotificationPermissionCheck();
    await settle();
    await settle();
    fake.emit(WINDOW_FOCUS_EVENT, false);
    notifyDesktop("Velquor", "away", "s1");
    expect(sent(fake)).toEqual([]);
    expect(fake.bridge.invoke.mock.calls.filter(([name]) => name === "request_notification_permission")).toHaveLength(
      1,
    );
  });
});
