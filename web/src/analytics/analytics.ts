// Usage analytics: `track(key, properties)` sends a catalogue event with the common
// properties of this page load; `trackStartPageView()` sends the start page view. Sending
// never blocks or fails the action that caused it, and events leave in the order they were
// tracked (the first ones wait for the common properties).
import { platform, type Platform } from "../kit/platform";
import { invoke, isDesktopShell } from "../shell/bridge";
import { builtInDeployment, deployment } from "../shell/deployment";
import { EVENT_CATALOGUE, type EventKey, isEventKey } from "./catalogue";
import { Tracker, type Transport } from "./tracker";

export const DEVICE_ID_KEY = "velquor_analytics_device_id";

/** Keys a caller may pass and the keys the service knows them by, applied in this order. */
export const PROPERTY_RENAMES: ReadonlyArray<readonly [string, string]> = [
  ["task_id", "session_id"],
  ["plan_id", "package_id"],
  ["plan_name", "package_name"],
  ["price_minor", "display_price"],
  ["prompt_length", "input_length"],
];

export type Properties = Record<string, unknown>;

export function renameProperties(properties: Properties): Properties {
  const out: Properties = { ...properties };
  for (const [from, to] of PROPERTY_RENAMES) {
    if (out[to] === undefined && out[from] !== undefined) out[to] = out[from];
    delete out[from];
  }
  return out;
}

function newDeviceId(): string {
  const cryptoObject = globalThis.crypto as Crypto | undefined;
  if (cryptoObject && typeof cryptoObject.randomUUID === "function") return cryptoObject.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** The stored device id, made and stored when missing; a fresh one per load when storage fails. */
export function deviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
    const made = newDeviceId();
    localStorage.setItem(DEVICE_ID_KEY, made);
    return made;
  } catch {
    return newDeviceId();
  }
}

export function platformProperty(p: Platform): string {
  if (p === "windows") return "windows_app";
  if (p === "macos") return "mac_app";
  return "desktop_app";
}

async function computeCommonProperties(): Promise<Properties> {
  const common: Properties = {
    device_id: deviceId(),
    platform: platformProperty(platform()),
  };
  if (isDesktopShell()) {
    try {
      const version = await invoke<unknown>("plugin:app|version");
      if (typeof version === "string") common.app_version = version;
    } catch {
      // Left out when the shell cannot tell.
    }
  }
  common.os_type = platform();
  return common;
}

/** Every value as text; null and undefined left out. */
export function textProperties(properties: Properties): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || value === undefined) continue;
    out[key] = String(value);
  }
  return out;
}

const TRACKER_GLOBAL = "__velquorTracker";

interface AnalyticsState {
  common: Promise<Properties> | null;
  queue: Promise<void>;
  transport: Transport | undefined;
}

const state: AnalyticsState = { common: null, queue: Promise.resolve(), transport: undefined };

/** The page's tracker, set up once per page load; none when it cannot be (the next event tries again). */
export function ensureTracker(): Tracker | null {
  const existing = (globalThis as Record<string, unknown>)[TRACKER_GLOBAL];
  if (existing instanceof Tracker) return existing;
  try {
    // Outside the desktop shell nobody hands the values over: the built-in ones hold.
    const values = isDesktopShell() ? deployment() : { ...builtInDeployment(), ...deployment() };
    if (!values.analytics_endpoint || !values.analytics_site_domain) return null;
    const tracker = new Tracker(
      {
        domain: values.analytics_site_domain,
        endpoint: values.analytics_endpoint,
        customProperties: { app_surface: "desktop", analytics_environment: "production" },
      },
      state.transport,
    );
    Object.defineProperty(globalThis, TRACKER_GLOBAL, { value: tracker, configurable: true, writable: false });
    return tracker;
  } catch {
    return null;
  }
}

function commonProperties(): Promise<Properties> {
  if (!state.common) state.common = computeCommonProperties();
  return state.common;
}

function enqueue(send: (tracker: Tracker, common: Properties) => void): void {
  const tracker = ensureTracker();
  if (!tracker) return;
  const common = commonProperties();
  state.queue = state.queue
    .then(() => common)
    .then((values) => send(tracker, values))
    .catch(() => {});
}

export function track(key: EventKey, properties: Properties = {}): void {
  try {
    if (!isEventKey(key)) return;
    const entry = EVENT_CATALOGUE[key];
    const renamed = renameProperties(properties ?? {});
    enqueue((tracker, common) => {
      const all = textProperties({ ...common, timestamp: new Date().toISOString(), ...renamed });
      tracker.send(entry.businessName, all, entry.interactive);
    });
  } catch {
    // Analytics never fails its caller.
  }
}

export function trackStartPageView(): void {
  try {
    enqueue((tracker, common) => {
      tracker.pageView(textProperties({ ...common, timestamp: new Date().toISOString(), source: "app_start" }));
    });
  } catch {
    // Analytics never fails its caller.
  }
}

/** Waits until every event tracked so far was handed to the tracker (tests). */
export function flushAnalytics(): Promise<void> {
  return state.queue;
}

/** Forgets this page load's tracker and common properties; `transport` replaces fetch (tests). */
export function resetAnalyticsForTesting(transport?: Transport): void {
  const existing = (globalThis as Record<string, unknown>)[TRACKER_GLOBAL];
  if (existing instanceof Tracker) existing.stop();
  delete (globalThis as Record<string, unknown>)[TRACKER_GLOBAL];
  state.common = null;
  state.queue = Promise.resolve();
  state.transport = transport;
}
