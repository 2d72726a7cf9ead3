// The conversation view's right sidebar state: expansion, full screen, the workspace popover and
// how previews (the user's and the automatic ones) open in it.
import { type Accessor, createEffect, createSignal, on, onCleanup, onMount } from "solid-js";
import { track } from "../analytics/analytics";
import type { ConversationMessage } from "../engine/message-model";
import { artifactIdentity } from "./artifact-identity";
import type { PreviewOpenSource } from "./preview-tabs";
import { previewPlacement } from "./preview-tabs";
import { artifactPreviews } from "./previews";
import { CONVERSATION_MIN_WIDTH_PX, SIDEBAR_COLLAPSE_WINDOW_PX, SIDEBAR_MIN_WIDTH } from "./sidebar-width";

export function useRightSidebar(options: {
  sessionId: Accessor<string | null>;
  messages: Accessor<readonly ConversationMessage[]>;
  onRoundCompleted?: (callback: (sessionId: string) => void) => () => void;
  /** The width the task list takes beside the conversation (its expand button while folded). */
  taskListWidth?: Accessor<number>;
  /** Folds the task list, so that a sidebar opened in a small window leaves the conversation room. */
  foldTaskList?: () => void;
}) {
  const { tabs, auto } = artifactPreviews;
  const [collapsed, setCollapsed] = createSignal(true);
  const [fullscreen, setFullscreen] = createSignal(false);
  const [popoverOpen, setPopoverOpen] = createSignal(false);
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
  const taskListWidth = () => options.taskListWidth?.() ?? 0;
  /** The width the conversation and the sidebar share. */
  const room = () => windowWidth() - taskListWidth();
  const fitsBeside = () => room() - SIDEBAR_MIN_WIDTH >= CONVERSATION_MIN_WIDTH_PX;
  // A sidebar the window's shrinking closed opens again when the window is wide enough again;
  // any other close or open forgets that.
  let closedByWindow = false;

  // Below the collapse width the sidebar opens only when the user asks for it: a task switch
  // or an automatic preview keeps it closed rather than squeezing the conversation.
  const roomForSidebar = () => window.innerWidth >= SIDEBAR_COLLAPSE_WINDOW_PX;

  const collapse = () => {
    closedByWindow = false;
    setFullscreen(false);
    setCollapsed(true);
  };
  const expand = () => {
    closedByWindow = false;
    setCollapsed(false);
  };
  const toggled = (action: "expand" | "collapse", source: string) =>
    track("right_preview_sidebar_toggled", { action, source, task_id: options.sessionId() });

  const previewOutputArtifacts = (paths: string[], source: PreviewOpenSource) => {
    const sessionId = options.sessionId();
    if (!sessionId || paths.length === 0) return;
    const placement = previewPlacement({
      source,
      sidebarExpanded: !collapsed(),
      paths,
      state: tabs.previewState(sessionId),
    });
    tabs.openPreviews(sessionId, paths, source);
    if (placement === "expand" && (source !== "artifact_auto_preview" || roomForSidebar())) {
      if (source === "artifact_auto_preview") track("artifact_auto_preview_expanded", { task_id: sessionId });
      setPopoverOpen(false);
      expand();
    }
  };

  // Switching tasks collapses the sidebar; a task with tabs opens it again.
  createEffect(
    on(options.sessionId, (sessionId) => {
      collapse();
      setPopoverOpen(false);
      if (tabs.hasPreviewTabs(sessionId) && roomForSidebar()) expand();
    }),
  );

  // A sidebar shown beside the conversation leaves it its room: opened where the task list takes
  // that room, it folds the task list; a task list opened beside it closes it.
  createEffect(
    on(collapsed, (isCollapsed) => {
      if (!isCollapsed && !fullscreen() && !fitsBeside()) options.foldTaskList?.();
    }),
  );
  // Leaving full screen shows the sidebar beside the conversation again, as opening it does: a task
  // list opened meanwhile is folded when both do not fit.
  createEffect(
    on(
      fullscreen,
      (on, was) => {
        if (was && !on && !collapsed() && !fitsBeside()) options.foldTaskList?.();
      },
      { defer: true },
    ),
  );
  createEffect(
    on(
      taskListWidth,
      (width, was) => {
        if (width > (was ?? 0) && !collapsed() && !fullscreen() && !fitsBeside()) collapse();
      },
      { defer: true },
    ),
  );

  onMount(() => {
    const stopHandler = artifactPreviews.setPreviewHandler((sessionId, paths, source) => {
      if (sessionId === options.sessionId()) previewOutputArtifacts(paths, source);
    });
    const stopRounds = options.onRoundCompleted?.((sessionId) =>
      auto.roundCompleted(sessionId, options.sessionId(), options.messages()),
    );
    const onResize = () => {
      setWindowWidth(window.innerWidth);
      if (window.innerWidth < SIDEBAR_COLLAPSE_WINDOW_PX) {
        const wasOpen = !collapsed() || closedByWindow;
        collapse();
        closedByWindow = wasOpen;
      } else if (closedByWindow) {
        expand();
      }
    };
    window.addEventListener("resize", onResize);
    onCleanup(() => {
      stopHandler();
      stopRounds?.();
      window.removeEventListener("resize", onResize);
    });
  });
  createEffect(() => auto.update(options.sessionId(), options.messages()));

  return {
    collapsed,
    fullscreen,
    /** The width the conversation and the sidebar share. */
    room,
    popoverOpen,
    setPopoverOpen,
    expandByButton() {
      setPopoverOpen(false);
      expand();
      toggled("expand", "sidebar_button");
    },
    /** The user opened a file (a card or the workspace list). */
    preview(path: string) {
      toggled("expand", "artifact_preview");
      previewOutputArtifacts([path], "artifact_preview");
    },
    collapseBy(source: "sidebar_button" | "preview_close") {
      collapse();
      toggled("collapse", source);
    },
    collapse,
    toggleFullscreen() {
      setPopoverOpen(false);
      const active = tabs.activePreviewTab(options.sessionId());
      track("preview_fullscreen_toggled", {
        ...(active ? artifactIdentity(active.path) : {}),
        action: fullscreen() ? "exit" : "enter",
        task_id: options.sessionId(),
      });
      setFullscreen((on) => !on);
    },
  };
}
