// The main column of the session screen: the welcome page of a new task, or the selected
// session's conversation under its title bar, between the task list and the right sidebar.
import { createEffect, createMemo, createSignal, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { RightSidebar } from "../artifacts/RightSidebar";
import { artifactPreviews } from "../artifacts/previews";
import { useSessionFileTree } from "../artifacts/session-file-tree";
import { useRightSidebar } from "../artifacts/sidebar-controller";
import { Composer } from "../composer/Composer";
import { NEW_TASK_TITLE, useSession } from "../engine/session-context";
import type { PendingPermission } from "../engine/session-store";
import { ExpertPageHost } from "../experts/ExpertPageHost";
import { useExpertStore } from "../experts/expert-store";
import { inertBeside } from "../kit/inert-beside";
import { ForceUpdateCard } from "../updates/ForceUpdateCard";
import {
  FOLDED_SIDEBAR_WIDTH_PX as FOLDED_TASK_LIST_WIDTH_PX,
  SIDEBAR_WIDTH_PX as TASK_LIST_WIDTH_PX,
  TaskSidebar,
} from "../workspaces/TaskSidebar";
import { PendingRequestNotice } from "./PendingRequestNotice";
import { plainMessages, sessionDirectory, watchedMessages } from "./rows";
import { SessionConversation } from "./SessionConversation";
import { SessionTitleBar } from "./SessionTitleBar";
import type { ConversationSession } from "./session-source";
import { TaskTitleBar } from "./TaskTitleBar";
import { WelcomePage } from "./WelcomePage";

export const NOTICE_MIN_WIDTH_PX = 568;

export interface ConversationViewProps {
  fullscreen: boolean;
  error: string | null;
  sessionsExpanded: boolean;
  setSessionsExpanded: (expanded: boolean) => void;
  fileTreeRefresh: number;
  scrollToRequest: number;
  pendingRequests: PendingPermission[];
  onOpenSettings: (section: string) => void;
  onOpenPricing: (source?: string) => void;
  /** Opens a session that waits for the user; settles once it is open. */
  onViewPendingSession: (sessionId: string) => Promise<unknown> | unknown;
  /** Refreshes the signed-in user's record (its credits). */
  onRefreshUser?: () => Promise<unknown> | unknown;
}

export function ConversationView(props: ConversationViewProps): JSX.Element {
  return <ConversationFrame {...props} session={useSession()} />;
}

function useWidth(element: () => HTMLElement | undefined): () => number {
  const [width, setWidth] = createSignal(typeof window === "undefined" ? 0 : window.innerWidth);
  onMount(() => {
    const target = element();
    const read = () => setWidth(target?.clientWidth || window.innerWidth);
    read();
    if (target && typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(read);
      observer.observe(target);
      onCleanup(() => observer.disconnect());
    } else {
      window.addEventListener("resize", read);
      onCleanup(() => window.removeEventListener("resize", read));
    }
  });
  return width;
}

export function ConversationFrame(props: ConversationViewProps & { session: ConversationSession }): JSX.Element {
  const session = props.session;
  const experts = useExpertStore();
  const expertPageOpen = () => experts?.pageOpen() ?? false;
  // The expert page counts as no task: the right sidebar and its automatic previews rest.
  const sidebar = useRightSidebar({
    sessionId: () => (expertPageOpen() ? null : session.selectedSessionId()),
    messages: () => watchedMessages(session),
    onRoundCompleted: session.onRoundCompleted,
    taskListWidth: () => (props.sessionsExpanded ? TASK_LIST_WIDTH_PX : FOLDED_TASK_LIST_WIDTH_PX),
    foldTaskList: () => props.setSessionsExpanded(false),
  });
  // The reasoning blocks and tool steps the reader opened stay open across sessions and a visit
  // to the home page, which takes the message list away.
  const expandedParts = createSignal<ReadonlySet<string>>(new Set());
  const rightCollapsed = sidebar.collapsed;
  let column: HTMLElement | undefined;
  const columnWidth = useWidth(() => column);
  const title = () => {
    const id = session.selectedSessionId();
    const entry = session.sessions().find((s) => s.id === id);
    return entry?.title?.trim() || NEW_TASK_TITLE;
  };
  // A message's recorded folder does not change: the list is read again when it is replaced or grows.
  const directory = createMemo(() => {
    const all = session.messages();
    // Reading the length watches the list's growth.
    return sessionDirectory(all.length === 0 ? all : plainMessages(all), session.activeSessionDirectory());
  });
  const fileTree = useSessionFileTree({
    directory,
    sessionId: session.selectedSessionId,
    refreshTrigger: () => props.fileTreeRefresh,
    client: () => session.client?.() ?? null,
  });
  createEffect(() => {
    if (session.messages().length === 0) sidebar.setPopoverOpen(false);
  });
  // Once the composer refused to send for a forced update, the home shows the update card.
  const [homeBlocked, setHomeBlocked] = createSignal(false);
  createEffect(on(session.selectedSessionId, () => setHomeBlocked(false), { defer: true }));
  // Opening the expert page leaves a full-screen preview, so the page is seen.
  createEffect(on(expertPageOpen, (open) => open && sidebar.collapse(), { defer: true }));
  const collapseSessionsOnSubmit = () => {
    if (props.sessionsExpanded) track("left_sidebar_auto_collapsed", { reason: "task_submitted" });
    props.setSessionsExpanded(false);
  };
  const notice = () => (
    <Show when={columnWidth() > NOTICE_MIN_WIDTH_PX}>
      <PendingRequestNotice
        pendingPermissions={props.pendingRequests}
        pendingExpertOffers={experts?.pendingOffers()}
        currentSessionId={session.selectedSessionId()}
        onViewSession={props.onViewPendingSession}
      />
    </Show>
  );

  return (
    <div class="flex h-full overflow-hidden bg-[var(--bg-page)]">
      <TaskSidebar
        collapsed={!props.sessionsExpanded}
        onCollapsedChange={(c) => props.setSessionsExpanded(!c)}
        onCreateSession={() => {
          setHomeBlocked(false);
          sidebar.collapse();
        }}
        onOpenPricing={props.onOpenPricing}
        onOpenSettingsPanel={props.onOpenSettings}
      />
      <main
        ref={column}
        class="relative flex min-w-0 flex-1 flex-col"
        hidden={sidebar.fullscreen() && !rightCollapsed()}
      >
        <Show when={experts?.pageOpen()}>
          <div ref={inertBeside} class="absolute inset-0 z-30 bg-[var(--bg-page)]">
            <ExpertPageHost />
          </div>
        </Show>
        <Show when={props.error}>
          <div
            role="alert"
            class="mx-[16px] mt-[8px] rounded-[8px] bg-red-50 px-[12px] py-[8px] text-[13px] text-red-600"
          >
            {props.error}
          </div>
        </Show>
        <Show
          when={session.selectedSessionId()}
          fallback={
            <>
              {/* The pending notice sits at the bar's right, as in a task. */}
              <div class="flex min-h-[48px] items-center justify-between pr-[12px]">
                <SessionTitleBar />
                <div class="ml-auto flex items-center">{notice()}</div>
              </div>
              <Show
                when={!homeBlocked()}
                fallback={
                  <div class="flex flex-1 flex-col items-center justify-center gap-[16px] px-[24px]">
                    <ForceUpdateCard />
                    <div class="w-full max-w-[800px]">
                      <Composer sessionDirectory={directory()} variant="floating" />
                    </div>
                  </div>
                }
              >
                <WelcomePage
                  directoryPath={directory()}
                  fullscreen={props.fullscreen}
                  onPromptSubmit={collapseSessionsOnSubmit}
                  onForceUpdateBlocked={() => setHomeBlocked(true)}
                />
              </Show>
            </>
          }
        >
          {(sessionId) => (
            <>
              <TaskTitleBar
                title={title()}
                sessionId={sessionId()}
                notice={notice()}
                sidebar={sidebar}
                fileTree={fileTree}
              />
              <SessionConversation
                sessionId={sessionId()}
                session={session}
                directory={directory()}
                scrollToRequest={props.scrollToRequest}
                expandedParts={expandedParts}
                layoutKey={`${rightCollapsed()}:${sidebar.fullscreen()}`}
                onPreview={(path) => sidebar.preview(path)}
                onOpenPricing={(source) => props.onOpenPricing(source)}
                onRefreshUser={props.onRefreshUser}
              />
            </>
          )}
        </Show>
      </main>
      <RightSidebar
        collapsed={rightCollapsed()}
        fullscreen={sidebar.fullscreen()}
        sessionId={session.selectedSessionId()}
        room={sidebar.room()}
        tabs={artifactPreviews.tabs}
        onCollapse={(source) => sidebar.collapseBy(source)}
        onToggleFullscreen={() => sidebar.toggleFullscreen()}
      />
    </div>
  );
}
