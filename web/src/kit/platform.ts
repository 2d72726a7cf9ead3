// Which desktop the page runs on, worked out once from the browser's user agent.
export type Platform = "macos" | "windows" | "unknown";

export function platformFromUserAgent(userAgent: string | undefined): Platform {
  if (userAgent === undefined) return "unknown";
  const text = userAgent.toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "unknown";
}

const detected: Platform = platformFromUserAgent(typeof navigator === "undefined" ? undefined : navigator.userAgent);

export function platform(): Platform {
  return detected;
}
export function isMacOS(): boolean {
  return detected === "macos";
}
export function isWindows(): boolean {
  return detected === "windows";
}
