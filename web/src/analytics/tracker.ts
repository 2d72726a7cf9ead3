// The tracker that carries usage events to the analytics intake: one POST per event, body
// {n, v: 34, u, d, r, p, i} as text/plain, kept alive past page unload, answer unread,
// nothing queued or retried. After the start page view it also reports engaged time.

export const PROTOCOL_VERSION = 34;
/** While this local-storage key holds "true", the tracker drops every event. */
export const OPT_OUT_KEY = "velquor_analytics_ignore";
export const ENGAGEMENT_MIN_MS = 3000;

export interface TrackerSettings {
  /** The product web application's domain. */
  domain: string;
  /** The analytics intake, "https://<host>/api/event". */
  endpoint: string;
  /** Merged under every event's properties. */
  customProperties: Record<string, string>;
}

export interface EventBody {
  n: string;
  v: number;
  u: string;
  d: string;
  r: string | null;
  p: Record<string, string>;
  i?: false;
}

export type Transport = (endpoint: string, body: string) => void;

export const fetchTransport: Transport = (endpoint, body) => {
  void fetch(endpoint, {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body,
    keepalive: true,
    mode: "no-cors",
    credentials: "omit",
  }).catch(() => {});
};

function optedOut(): boolean {
  try {
    return globalThis.localStorage?.getItem(OPT_OUT_KEY) === "true";
  } catch {
    return false;
  }
}

export class Tracker {
  readonly pageUrl: string;
  private engagedMs = 0;
  private engagedSince: number | null = null;
  private reportedDepth = 0;
  private maxDepth = 0;
  private pageViewProperties: Record<string, string> | null = null;
  private detach: (() => void) | null = null;

  constructor(
    readonly settings: TrackerSettings,
    private readonly transport: Transport = fetchTransport,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.pageUrl = `https://${settings.domain}/app`;
  }

  /** The body of one event. */
  body(name: string, properties: Record<string, string>, interactive: boolean): EventBody {
    const body: EventBody = {
      n: name,
      v: PROTOCOL_VERSION,
      u: this.pageUrl,
      d: this.settings.domain,
      r: typeof document !== "undefined" && document.referrer ? document.referrer : null,
      p: { ...this.settings.customProperties, ...properties },
    };
    if (!interactive) body.i = false;
    return body;
  }

  send(name: string, properties: Record<string, string>, interactive: boolean): void {
    if (optedOut()) return;
    this.transport(this.settings.endpoint, JSON.stringify(this.body(name, properties, interactive)));
  }

  /** Sends the page view and starts measuring engagement for it. */
  pageView(properties: Record<string, string>): void {
    this.send("pageview", properties, false);
    this.pageViewProperties = { ...this.settings.customProperties, ...properties };
    this.startEngagement();
  }

  private engaged(): boolean {
    if (typeof document === "undefined") return false;
    return document.visibilityState !== "hidden" && document.hasFocus();
  }

  private scrollDepth(): number {
    const root = document.documentElement;
    const height = Math.max(root.scrollHeight, 1);
    return Math.round(Math.min(100, ((window.scrollY + window.innerHeight) / height) * 100));
  }

  private startEngagement(): void {
    if (typeof window === "undefined" || this.detach) return;
    if (this.engaged()) this.engagedSince = this.now();
    this.maxDepth = Math.max(this.maxDepth, this.scrollDepth());
    const resume = () => {
      if (this.engagedSince === null && this.engaged()) this.engagedSince = this.now();
    };
    const pause = () => {
      if (this.engagedSince !== null) {
        this.engagedMs += this.now() - this.engagedSince;
        this.engagedSince = null;
      }
      this.reportEngagement();
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? pause() : resume());
    const onScroll = () => {
      this.maxDepth = Math.max(this.maxDepth, this.scrollDepth());
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", pause);
    window.addEventListener("focus", resume);
    window.addEventListener("scroll", onScroll, { passive: true });
    this.detach = () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", pause);
      window.removeEventListener("focus", resume);
      window.removeEventListener("scroll", onScroll);
    };
  }

  private reportEngagement(): void {
    if (!this.pageViewProperties || optedOut()) return;
    if (this.engagedMs < ENGAGEMENT_MIN_MS && this.maxDepth <= this.reportedDepth) return;
    const body = {
      n: "engagement",
      sd: this.maxDepth,
      e: this.engagedMs,
      d: this.settings.domain,
      u: this.pageUrl,
      p: this.pageViewProperties,
    };
    this.engagedMs = 0;
    this.reportedDepth = this.maxDepth;
    this.transport(this.settings.endpoint, JSON.stringify(body));
  }

  stop(): void {
    this.detach?.();
    this.detach = null;
  }
}
