// The desktop-notification gate: a notification goes out only while notifications are
// permitted and the main window is not focused.
import { invoke } from "../shell/bridge";
import { appWindow } from "../shell/native";

const gate = { permitted: false, focused: true };

/** Asks the shell whether notifications are permitted and remembers the answer. */
export async function refreshNotificationPermission(): Promise<boolean> {
  try {
    const report = await invoke<Record<string, unknown> | null>("check_permissions");
    gate.permitted = report?.notification === true;
  } catch (error) {
    console.warn("[notifications] permission check failed", error);
    gate.permitted = false;
  }
  return gate.permitted;
}

export async function requestNotificationPermission(): Promise<boolean> {
  try {
    await invoke("request_notification_permission");
  } catch (error) {
    console.warn("[notifications] permission request failed", error);
  }
  return refreshNotificationPermission();
}

export function notifyDesktop(title: string, body: string, sessionId?: string | null): void {
  if (!gate.permitted || gate.focused) return;
  invoke("send_desktop_notification", { title, body, sessionId: sessionId ?? null }).catch((error: unknown) =>
    console.warn("[notifications] send failed", error),
  );
}

let started = false;

/** Once per page: read the permission (registering the program when it is missing) and follow the window's focus. */
export function startNotificationPermissionCheck(): void {
  if (started) return;
  started = true;
  void refreshNotificationPermission().then((permitted) => {
    if (!permitted) void requestNotificationPermission();
  });
  appWindow
    .onFocusChanged((focused) => {
      gate.focused = focused === true;
    })
    .catch((error: unknown) => console.warn("[notifications] focus subscription failed", error));
}

export function resetNotificationGateForTesting(): void {
  gate.permitted = false;
  gate.focused = true;
  started = false;
}
