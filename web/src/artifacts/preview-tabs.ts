// The preview tabs of each task (one per file, in order, with the active one) and the rule that
// decides whether opening files expands the right sidebar or refreshes the shown tab in place.
import { createSignal } from "solid-js";

export type PreviewOpenSource = "artifact_preview" | "artifact_auto_preview";

export interface PreviewTab {
  path: string;
  /** From 1; raising it makes the panel read the file again. */
  refreshVersion: number;
  openSource: PreviewOpenSource;
}

export interface SessionPreviewState {
  tabs: PreviewTab[];
  activePath: string | null;
}

/** Keeps the previewed files watched for their task (released when the tab goes). */
export interface PreviewWatcher {
  watch(owner: string, path: string): void;
  unwatch(owner: string, path: string): void;
}

const EMPTY: SessionPreviewState = { tabs: [], activePath: null };

export function createPreviewTabs(watcher: PreviewWatcher = { watch() {}, unwatch() {} }) {
  const [states, setStates] = createSignal<ReadonlyMap<string, SessionPreviewState>>(new Map());

  const update = (sessionId: string, change: (state: SessionPreviewState) => SessionPreviewState) => {
    setStates((current) => {
      const next = new Map(current);
      const changed = change(current.get(sessionId) ?? EMPTY);
      if (changed.tabs.length === 0 && changed.activePath === null) next.delete(sessionId);
      else next.set(sessionId, changed);
      return next;
    });
  };
  const valid = (sessionId: string, path: string) => Boolean(sessionId) && path.trim() !== "";

  const openInto = (state: SessionPreviewState, path: string, source: PreviewOpenSource): SessionPreviewState => {
    const index = state.tabs.findIndex((tab) => tab.path === path);
    const tabs = [...state.tabs];
    if (index >= 0) {
      const tab = tabs[index] as PreviewTab;
      tabs[index] = { ...tab, refreshVersion: tab.refreshVersion + 1, openSource: source };
    } else tabs.push({ path, refreshVersion: 1, openSource: source });
    return { tabs, activePath: path };
  };

  const openPreviews = (
    sessionId: string,
    paths: readonly string[],
    source: PreviewOpenSource = "artifact_preview",
  ) => {
    const distinct = [...new Set(paths.map((p) => p.trim()).filter(Boolean))];
    if (!sessionId || distinct.length === 0) return;
    update(sessionId, (state) => distinct.reduce((s, path) => openInto(s, path, source), state));
    for (const path of distinct) watcher.watch(sessionId, path);
  };

  const resetSessionPreviews = (sessionId: string) => {
    const state = states().get(sessionId);
    if (!state) return;
    for (const tab of state.tabs) watcher.unwatch(sessionId, tab.path);
    update(sessionId, () => EMPTY);
  };

  return {
    previewState: (sessionId: string | null): SessionPreviewState => (sessionId && states().get(sessionId)) || EMPTY,
    activePreviewTab(sessionId: string | null): PreviewTab | null {
      const state = this.previewState(sessionId);
      return state.tabs.find((tab) => tab.path === state.activePath) ?? null;
    },
    hasPreviewTabs: (sessionId: string | null) => Boolean(sessionId && (states().get(sessionId)?.tabs.length ?? 0) > 0),
    openPreview: (sessionId: string, path: string, source: PreviewOpenSource = "artifact_preview") =>
      openPreviews(sessionId, [path], source),
    openPreviews,
    closePreview(sessionId: string, rawPath: string) {
      const path = rawPath.trim();
      if (!valid(sessionId, path)) return;
      const state = states().get(sessionId);
      const index = state?.tabs.findIndex((tab) => tab.path === path) ?? -1;
      if (!state || index < 0) return;
      update(sessionId, () => {
        const tabs = state.tabs.filter((_, i) => i !== index);
        const activePath =
          state.activePath !== path ? state.activePath : ((tabs[index] ?? tabs[index - 1])?.path ?? null);
        return { tabs, activePath };
      });
      watcher.unwatch(sessionId, path);
    },
    moveTab(sessionId: string, rawPath: string, target: number) {
      const path = rawPath.trim();
      if (!valid(sessionId, path)) return;
      update(sessionId, (state) => {
        const from = state.tabs.findIndex((tab) => tab.path === path);
        if (from < 0) return state;
        const tabs = [...state.tabs];
        const [tab] = tabs.splice(from, 1);
        const to = Math.max(0, Math.min(Math.trunc(target) || 0, tabs.length));
        tabs.splice(to, 0, tab as PreviewTab);
        return { ...state, tabs };
      });
    },
    activateTab(sessionId: string, rawPath: string, source: PreviewOpenSource = "artifact_preview") {
      const path = rawPath.trim();
      if (!valid(sessionId, path)) return;
      update(sessionId, (state) => {
        const wasActive = state.activePath === path;
        const tabs = state.tabs.map((tab) =>
          tab.path !== path
            ? tab
            : { ...tab, openSource: source, refreshVersion: wasActive ? tab.refreshVersion : tab.refreshVersion + 1 },
        );
        return { tabs, activePath: state.tabs.some((tab) => tab.path === path) ? path : state.activePath };
      });
    },
    resetSessionPreviews,
    resetAll() {
      for (const sessionId of [...states().keys()]) resetSessionPreviews(sessionId);
    },
  };
}
export type PreviewTabs = ReturnType<typeof createPreviewTabs>;

/**
 * Refresh in place only for the automatic preview of files that all have tabs already, the last
 * of them being the active tab, while the sidebar is expanded; otherwise expand.
 */
export function previewPlacement(input: {
  source: PreviewOpenSource;
  sidebarExpanded: boolean;
  paths: readonly string[];
  state: SessionPreviewState;
}): "refresh_in_place" | "expand" {
  const last = input.paths.at(-1)?.trim();
  const tabbed = new Set(input.state.tabs.map((tab) => tab.path));
  return input.source === "artifact_auto_preview" &&
    input.sidebarExpanded &&
    last !== undefined &&
    last === input.state.activePath &&
    input.paths.every((path) => tabbed.has(path.trim()))
    ? "refresh_in_place"
    : "expand";
}
