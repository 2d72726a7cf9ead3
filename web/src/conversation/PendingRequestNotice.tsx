// "有任务正在等待你的确认 ｜ 去查看": points to requests waiting in sessions other than the
// current one. A session the user already went to look at stays quiet until its set of
// waiting requests changes.
import ArrowRight from "lucide-solid/icons/arrow-right";
import { createEffect, createMemo, createSignal, type JSX, on, onCleanup, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { observeExposure } from "../analytics/exposure";
import type { PendingPermission } from "../engine/session-store";
import { noticeEntries, type PendingNoticeEntry, type PendingOffer, pendingType } from "./pending-notice";

export interface PendingRequestNoticeProps {
  pendingPermissions: readonly PendingPermission[];
  pendingExpertOffers?: Readonly<Record<string, PendingOffer>>;
  currentSessionId: string | null;
  onViewSession: (sessionId: string) => Promise<unknown> | unknown;
}

export function PendingRequestNotice(props: PendingRequestNoticeProps): JSX.Element {
  const [visited, setVisited] = createSignal<ReadonlyMap<string, string>>(new Map());
  const [busy, setBusy] = createSignal(false);
  const all = createMemo(() => noticeEntries(props.pendingPermissions, props.pendingExpertOffers ?? {}));

  // A remembered key is dropped once that session's key changes.
  createEffect(() => {
    const keys = new Map(all().map((entry) => [entry.sessionId, entry.requestKey]));
    const current = visited();
    const kept = new Map([...current].filter(([sessionId, key]) => keys.get(sessionId) === key));
    if (kept.size !== current.size) setVisited(kept);
  });
  // Moving to another session forgets every remembered key but that session's.
  createEffect(
    on(
      () => props.currentSessionId,
      (sessionId) => {
        const current = visited();
        const kept = new Map([...current].filter(([id]) => id === sessionId));
        if (kept.size !== current.size) setVisited(kept);
      },
      { defer: true },
    ),
  );

  const shown = createMemo(() =>
    all().filter(
      (entry) => entry.sessionId !== props.currentSessionId && visited().get(entry.sessionId) !== entry.requestKey,
    ),
  );
  const first = () => shown()[0];
  const properties = (entry: PendingNoticeEntry) => ({
    task_id: entry.sessionId,
    pending_task_count: shown().length,
    pending_type: pendingType(entry.requestTypes),
  });

  const view = async () => {
    const entry = first();
    if (!entry || busy()) return;
    track("pending_notice_clicked", properties(entry));
    setVisited((map) => new Map(map).set(entry.sessionId, entry.requestKey));
    setBusy(true);
    try {
      await props.onViewSession(entry.sessionId);
    } catch (error) {
      console.warn("[session] failed to open the waiting session", error);
      setVisited((map) => {
        if (map.get(entry.sessionId) !== entry.requestKey) return map;
        const next = new Map(map);
        next.delete(entry.sessionId);
        return next;
      });
    } finally {
      setBusy(false);
    }
  };

  const exposedKeys = new Set<string>();
  const observe = (element: HTMLElement) => {
    const stop = observeExposure(element, () => {
      const entry = first();
      if (!entry || exposedKeys.has(entry.requestKey)) return;
      exposedKeys.add(entry.requestKey);
      track("pending_notice_exposed", properties(entry));
    });
    onCleanup(stop);
  };

  return (
    // Keyed by the request key, so that a new set of waiting requests is exposed again.
    <Show when={first()?.requestKey} keyed>
      {(_key) => (
        <div
          ref={observe}
          role="status"
          class="flex items-center gap-[4px] rounded-[8px] bg-amber-50 px-[10px] py-[4px] text-[13px] text-amber-800"
        >
          <span>有任务正在等待你的确认 ｜</span>
          <button
            type="button"
            disabled={busy()}
            aria-label={shown().length > 1 ? `去查看待确认任务，共 ${shown().length} 个` : "去查看待确认任务"}
            onClick={() => void view()}
            class="inline-flex items-center gap-[2px] font-medium"
          >
            去查看
            <ArrowRight size={14} aria-hidden="true" />
          </button>
        </div>
      )}
    </Show>
  );
}
