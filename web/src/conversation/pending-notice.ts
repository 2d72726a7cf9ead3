// The title bar's notice of requests waiting in other sessions: one entry per session with
// pending requests or a pending expert offer.
import type { PendingPermission } from "../engine/session-store";

export interface PendingOffer {
  since: number;
  requestId: string;
}

export interface PendingNoticeEntry {
  sessionId: string;
  latestAt: number;
  requestKey: string;
  requestTypes: string;
}

export function noticeEntries(
  requests: readonly PendingPermission[],
  offers: Readonly<Record<string, PendingOffer>> = {},
): PendingNoticeEntry[] {
  const bySession = new Map<string, { latestAt: number; keys: string[]; types: Set<string> }>();
  const entry = (sessionId: string) => {
    let found = bySession.get(sessionId);
    if (!found) bySession.set(sessionId, (found = { latestAt: 0, keys: [], types: new Set() }));
    return found;
  };
  for (const request of requests) {
    if (!request.sessionID) continue;
    const found = entry(request.sessionID);
    found.latestAt = Math.max(found.latestAt, request.receivedAt);
    found.keys.push(request.id);
    found.types.add(request.request_type);
  }
  for (const [sessionId, offer] of Object.entries(offers)) {
    const found = entry(sessionId);
    found.latestAt = Math.max(found.latestAt, offer.since);
    found.keys.push(`expert_offer:${offer.requestId}`);
    found.types.add("expert_offer");
  }
  const entries = [...bySession].map(([sessionId, found]) => ({
    sessionId,
    latestAt: found.latestAt,
    requestKey: [...found.keys].sort().join("|"),
    requestTypes: [...found.types].sort().join(","),
  }));
  return entries.sort(
    (a, b) => b.latestAt - a.latestAt || (a.requestKey < b.requestKey ? 1 : a.requestKey > b.requestKey ? -1 : 0),
  );
}

export function pendingType(requestTypes: string): string {
  const types = new Set(requestTypes.split(",").filter(Boolean));
  if (types.has("expert_offer")) return types.size > 1 ? "expert_offer_and_approval" : "expert_offer";
  const approval = types.has("exec") || types.has("patch");
  if (types.has("user_input")) return approval ? "questionnaire_and_approval" : "questionnaire";
  return "approval";
}
