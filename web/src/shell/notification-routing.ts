// Routing of clicked desktop notifications to a session: one handler at a time; an id that
// arrives without a handler waits (only the latest one), and is delivered as soon as a
// handler is registered.
import { invoke, listen } from "./bridge";

export type NotificationClickHandler = (sessionId: string) => void;

let handler: NotificationClickHandler | null = null;
let pending: string | null = null;

export function setNotificationClickHandler(next: NotificationClickHandler | null | undefined): void {
  handler = next ?? null;
  if (handler && pending !== null) {
    const id = pending;
    pending = null;
    handler(id);
  }
}

export function deliverNotificationSession(sessionId: string): void {
  if (handler) handler(sessionId);
  else pending = sessionId;
}

function deliverIfId(value: unknown): void {
  if (typeof value === "string" && value !== "") deliverNotificationSession(value);
}

/**
 * Starts the routing: listens to "notification-clicked" first, then tells the shell the
 * page is ready and delivers the id of a notification clicked before (so a click is never
 * lost between the two).
 */
export async function startNotificationRouting(): Promise<void> {
  try {
    await listen<unknown>("notification-clicked", ({ payload }) => deliverIfId(payload));
    deliverIfId(await invoke<unknown>("notification_navigation_ready"));
  } catch (error) {
    console.warn("[notification] failed to initialize notification navigation", error);
  }
}

/** Forgets the handler and the pending id (tests). */
export function resetNotificationRoutingForTesting(): void {
  handler = null;
  pending = null;
}
