// The page's own error reports: errors nobody caught and promise rejections nobody handled
// go to the native crash-report client ("plugin:crash-report|envelope"), which files them
// with the program's release. Navigation within the page is kept as breadcrumbs
// ("plugin:crash-report|breadcrumb") that go with the next report. Texts are scrubbed of
// recognisable secrets first; a page that keeps failing sends at most MAX_REPORTS reports,
// and the same error twice in a row only once.
import { invoke, isDesktopShell } from "./bridge";
import { scrubSecrets } from "./redact";

export const MAX_REPORTS = 20;

export interface PageErrorEvent {
  level: "error";
  message: string;
  exception?: { type: string; value: string; stack?: string };
  url: string;
}

/** The report of a thrown value (an Error or anything else). */
export function errorReport(thrown: unknown, fallbackMessage: string, url: string): PageErrorEvent {
  if (thrown instanceof Error) {
    const value = scrubSecrets(thrown.message);
    return {
      level: "error",
      message: `${thrown.name}: ${value}`,
      exception: { type: thrown.name, value, ...(thrown.stack ? { stack: scrubSecrets(thrown.stack) } : {}) },
      url,
    };
  }
  const text = thrown === undefined ? fallbackMessage : scrubSecrets(String(thrown));
  return { level: "error", message: text || fallbackMessage, url };
}

let installedOn: Window | null = null;

/**
 * Starts reporting the window's errors; a second call for the same window changes nothing.
 * Answers the function that stops the reports.
 */
export function installErrorReports(target: Window = window): () => void {
  if (installedOn === target) return () => {};
  installedOn = target;
  let sent = 0;
  let last = "";
  const send = (event: PageErrorEvent) => {
    if (!isDesktopShell() || sent >= MAX_REPORTS) return;
    const key = `${event.message}\n${event.exception?.stack ?? ""}`;
    if (key === last) return;
    last = key;
    sent += 1;
    invoke("plugin:crash-report|envelope", { event }).catch(() => {});
  };
  const onError = (e: ErrorEvent) => {
    send(errorReport(e.error ?? undefined, e.message || "Script error", target.location.href));
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    send(errorReport(e.reason, "Unhandled promise rejection", target.location.href));
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  const crumb = () => {
    if (!isDesktopShell()) return;
    invoke("plugin:crash-report|breadcrumb", {
      breadcrumb: { category: "navigation", message: scrubSecrets(target.location.href) },
    }).catch(() => {});
  };
  target.addEventListener("hashchange", crumb);
  target.addEventListener("popstate", crumb);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("hashchange", crumb);
    target.removeEventListener("popstate", crumb);
    if (installedOn === target) installedOn = null;
  };
}
