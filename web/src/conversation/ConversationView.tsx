// The main column of the session screen: the welcome page of a new task, or the selected
// session's conversation with its scrolling rules, anchor rail, indicators and input area.
import { useSession } from "../engine/session-context";
import ArrowDown from "lucide-solid/icons/arrow-down";
import PanelRight from "lucide-solid/icons/panel-right";
import {
  createEffect,
  createMemo,
  createSignal,
  type JSX,
  on,
  onCleanup,
  onMount,
  Show,
  type Signal,
  untrack,
} from "solid-js";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import { Popover } from "../kit/Menu";
import { focusUnlessSomethingIsOpen } from "../kit/quiet-focus";
import type { ConversationMessage } from "../engine/message-model";
import { Composer } from "../composer/Composer";
import { usePrompt } from "../composer/prompt-context";
import { ExpertLabel, offerArrivalKey, SessionExpertOffer } from "../experts/ExpertNotices";
import { ExpertPageHost } from "../experts/ExpertPageHost";
import { inertBeside } from "../kit/inert-beside";
import { useExpertStore } from "../experts/expert-store";
import { ForceUpdateCard, ForceUpdateCardWhenBlocked } from "../updates/ForceUpdateCard";
import { artifactPreviews } from "../artifacts/previews";
import { RightSidebar } from "../artifacts/RightSidebar";
import { useSessionFileTree } from "../artifacts/session-file-tree";
import { useRightSidebar } from "../artifacts/sidebar-controller";
import { WorkspaceFileList } from "../artifacts/WorkspaceFileList";
import {
  FOLDED_SIDEBAR_WIDTH_PX as FOLDED_TASK_LIST_WIDTH_PX,
  SIDEBAR_WIDTH_PX as TASK_LIST_WIDTH_PX,
  TaskSidebar,
} from "../workspaces/TaskSidebar";
import type { PendingPermission } from "../engine/session-store";
import { PendingRequestNotice } from "./PendingRequestNotice";
import { PendingRequestSlot, requestArrivalKey } from "./PendingRequestSlot";
import { WelcomePage } from "./WelcomePage";
import { AssistantItems, type ItemContext } from "./AssistantMessage";
import { ConversationAnchors } from "./ConversationAnchors";
import { type MessageRowPositions, MessageRows } from "./MessageRows";
import type { ReactionKind } from "./assistant-reactions";
import { PlanPanel, planTasks } from "./PlanPanel";
import { ReactionBar } from "./ReactionBar";
import {
  activeAnchor,
  conversationAnchors,
  sameAnchors,
  hasRow,
  indicatorStatus,
  plainMessages,
  sessionDirectory,
  exchangeAssistantParts,
  watchedMessages,
  replyId,
  showsReactionBar,
  showsRowIndicator,
  showsStandaloneIndicator,
  type TurnView,
  unansweredQuestion,
} from "./rows";
import { revealArrivals } from "./reveal-arrivals";
import { ANCHOR_OFFSET_PX, animateScroll, createScrollFollower } from "./scroll-follow";
import { SessionTitleBar } from "./SessionTitleBar";
import type { ConversationSession } from "./session-source";
import { ThinkingIndicator } from "./ThinkingIndicator";
import { PHRASE_ROTATION_MS, pickThinkingPhrase } from "./thinking";
import { UserMessageBubble } from "./UserMessageBubble";

export const TOGGLE_LOCK_MS = 300;
export const LAYOUT_REPIN_MS = 380;
export const NOTICE_MIN_WIDTH_PX = 568;
export const RAIL_MIN_WINDOW_PX = 1024;
export const NEW_TASK_TITLE = "新任务";
export const COMPOSER_FOCUS_DELAY_MS = 50;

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
  const workspaceOpen = sidebar.popoverOpen;
  const setWorkspaceOpen = sidebar.setPopoverOpen;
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
  let workspaceButton: HTMLButtonElement | undefined;
  createEffect(() => {
    if (session.messages().length === 0) setWorkspaceOpen(false);
  });
  const workspaceLabel = () => (workspaceOpen() ? "收起工作区" : "展开工作区");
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
              <div class="flex items-center justify-between pr-[12px]">
                <SessionTitleBar title={title()} />
                <div class="flex items-center gap-[6px]">
                  {notice()}
                  <button
                    ref={workspaceButton}
                    type="button"
                    title={workspaceLabel()}
                    aria-label={`${workspaceLabel()}面板`}
                    aria-pressed={workspaceOpen()}
                    onClick={() => setWorkspaceOpen((open) => !open)}
                    class="rounded-[6px] px-[8px] py-[4px] text-[13px] text-gray-slate-11 hover:bg-gray-slate-3"
                  >
                    工作区
                  </button>
                  <Show when={rightCollapsed()}>
                    <button
                      type="button"
                      title="展开右侧边栏"
                      aria-label="展开右侧边栏"
                      onClick={() => sidebar.expandByButton()}
                      class="rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
                    >
                      <PanelRight size={16} aria-hidden="true" />
                    </button>
                  </Show>
                </div>
              </div>
              <Popover
                label="工作区文件"
                open={workspaceOpen()}
                onOpenChange={setWorkspaceOpen}
                anchor={() => workspaceButton}
              >
                <WorkspaceFileList
                  tree={fileTree.tree()}
                  sessionId={sessionId()}
                  onToggleFolder={fileTree.setExpanded}
                  onPreview={(path) => sidebar.preview(path)}
                />
              </Popover>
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

interface ReaderPlace {
  /** The list follows its end. */
  following: boolean;
  /** Otherwise the first message row in view and its offset from the list's top. */
  noted: { index: number; offset: number } | null;
  rawTop: number;
}

export interface SessionConversationProps {
  sessionId: string;
  session: ConversationSession;
  directory: string | null;
  /** Bumped when the user jumps to a session that waits for an answer. */
  scrollToRequest: number;
  /** Changes when the frame around the list changes its layout. */
  layoutKey?: string;
  /** The ids of the opened reasoning blocks and tool steps, when they outlive the list. */
  expandedParts?: Signal<ReadonlySet<string>>;
  onOpenPricing?: (source: string) => void;
  /** Refreshes the signed-in user's record; a failed turn that ran out of credits asks for it. */
  onRefreshUser?: () => Promise<unknown> | unknown;
  /** Opens a file in the right sidebar's previews. */
  onPreview?: (path: string) => void;
}

/** The keys that scroll a focused list. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);
/** Whether a key or a press is meant for a control (a card's button, a questionnaire's field). */
const isControl = (target: EventTarget | null) =>
  target instanceof Element &&
  target.closest("button, input, textarea, select, a[href], [contenteditable=true], [role=radio], [role=checkbox]") !==
    null;

/** The message list of the selected session with its rail and its input area. */
export function SessionConversation(props: SessionConversationProps): JSX.Element {
  const session = props.session;
  const prompt = usePrompt();
  let list: HTMLDivElement | undefined;
  const follower = createScrollFollower(() => list);
  const rows = new Map<number, HTMLElement>();
  let positions: MessageRowPositions | undefined;
  const rowTop = (index: number) => positions?.rowTop(index);
  const [expanded, setExpanded] = props.expandedParts ?? createSignal<ReadonlySet<string>>(new Set());
  const [toggling, setToggling] = createSignal(false);
  const [layoutAnimating, setLayoutAnimating] = createSignal(false);
  const [active, setActive] = createSignal<number | null>(null);
  const [planExpanded, setPlanExpanded] = createSignal(false);
  const [phrase, setPhrase] = createSignal(pickThinkingPhrase());
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
  let initialScrollDue = true;
  let stopAnchorAnimation: (() => void) | null = null;
  let toggleTimer: ReturnType<typeof setTimeout> | undefined;

  const messages = () => session.messages();
  const running = () => session.selectedSessionStatus() === "running";
  // Both read through the whole conversation: they watch its changes, not each of its messages.
  const anchors = createMemo(() => conversationAnchors(watchedMessages(session)), [], { equals: sameAnchors });
  const question = createMemo(() => unansweredQuestion(watchedMessages(session), session.activePermission()));
  const approval = () => {
    const request = session.activePermission();
    return request && request.request_type !== "user_input" ? request : null;
  };
  const experts = useExpertStore();
  // A new offer or request card is brought into view, wherever the reader had scrolled.
  revealArrivals({
    list: () => list,
    keys: () => {
      const offer = experts?.turns()[props.sessionId]?.offer;
      const keys = offer ? [offerArrivalKey(offer.requestId)] : [];
      for (const request of [question(), approval()]) if (request) keys.push(requestArrivalKey(request.id));
      return keys;
    },
  });
  const turn = (): TurnView => ({
    running: running(),
    questionShown: question() !== null,
    expertOfferPending: experts?.pendingOffers()[props.sessionId] !== undefined,
  });
  // A row's mark goes by its message's session (else the selected one) and its exchange's reply id.
  // Marks stored before replies had that id sit under the message's own id: they still show, and
  // the next click moves them over.
  const reactionIds = (message: ConversationMessage, index: number) => {
    // The user messages up to the row are counted in the plain messages: through the store, the
    // first row of a long conversation would read, and watch, every message's role. The count of
    // messages is watched.
    const all = messages();
    return {
      sessionId: message.info.sessionID || session.selectedSessionId() || "",
      messageId: replyId(plainMessages(all), Math.min(index, all.length - 1)),
      earlierId: message.info.id,
    };
  };
  const markOf = (sessionId: string, messageId: string): ReactionKind | null => {
    const mark = sessionId && messageId ? session.assistantReactionFor?.(sessionId, messageId) : null;
    return mark === "like" || mark === "dislike" ? mark : null;
  };
  const reactionOf = (message: ConversationMessage, index: number): ReactionKind | null => {
    const { sessionId, messageId, earlierId } = reactionIds(message, index);
    return markOf(sessionId, messageId) ?? markOf(sessionId, earlierId);
  };
  const toggleReaction = (message: ConversationMessage, index: number, kind: ReactionKind) => {
    const { sessionId, messageId, earlierId } = reactionIds(message, index);
    if (!sessionId || !messageId) return;
    const earlier = markOf(sessionId, messageId) ? null : markOf(sessionId, earlierId);
    if (earlier) {
      // Clicking the earlier mark's own kind clears it; the other kind replaces it.
      void session.toggleAssistantReaction?.(sessionId, earlierId, earlier);
      if (earlier === kind) return;
    }
    void session.toggleAssistantReaction?.(sessionId, messageId, kind);
  };
  const tasks = createMemo(() => planTasks(session.todos()));
  // A user-record refresh already running is not asked for again.
  let userRefresh: Promise<unknown> | null = null;
  const refreshUserOnce = () => {
    const refresh = props.onRefreshUser;
    if (userRefresh || !refresh) return;
    userRefresh = Promise.resolve()
      .then(refresh)
      .catch(() => {})
      .finally(() => (userRefresh = null));
  };

  const pendingFrames = new Map<() => void, number>();
  /** Runs `run` in the next animation frame, once however often it is asked for before then. */
  const nextFrame = (run: () => void) => {
    if (pendingFrames.has(run)) return;
    pendingFrames.set(
      run,
      requestAnimationFrame(() => {
        pendingFrames.delete(run);
        run();
      }),
    );
  };

  // Where the reader is, noted whenever the list is shown and settles: a layout change is seen
  // only once it happened, and one that hides the list (a full-screen preview) leaves nothing to read.
  let place: ReaderPlace | null = null;
  const readPlace = (): ReaderPlace | null => {
    if (!list || list.clientHeight === 0) return null;
    const following = follower.autoFollow() && follower.atBottom();
    const box = list.getBoundingClientRect();
    let noted: ReaderPlace["noted"] = null;
    if (!following) {
      for (const [index, row] of [...rows].sort((a, b) => a[0] - b[0])) {
        const top = row.getBoundingClientRect();
        if (top.bottom > box.top) {
          noted = { index, offset: top.top - box.top };
          break;
        }
      }
    }
    return { following, noted, rawTop: list.scrollTop };
  };

  const recompute = () => {
    follower.measure();
    if (!list) return;
    const box = list.getBoundingClientRect();
    setActive(activeAnchor(anchors(), follower.atBottom(), rowTop, box.top, list.clientHeight));
    if (!layoutAnimating()) place = readPlace() ?? place;
  };

  const onScroll = () => {
    follower.onScroll(layoutAnimating());
    recompute();
  };
  const onWheel = (event: WheelEvent) => {
    // A list inside a row (the tool steps) that took the turn moved, not the conversation.
    if (event.defaultPrevented) return;
    cancelAnchorByUser();
    follower.userInput();
    if (event.deltaY < 0) follower.userScrollsUp();
  };
  const onListKeyDown = (event: KeyboardEvent) => {
    // A key meant for a control in the list (a card's button, a questionnaire's field) does not scroll it.
    if (!SCROLL_KEYS.has(event.key) || isControl(event.target)) return;
    follower.userInput();
    if (event.key === "PageUp" || event.key === "ArrowUp" || event.key === "Home") follower.userScrollsUp();
  };
  const onTouch = () => {
    cancelAnchorByUser();
    follower.userInput();
  };
  // A press on the list's scroll bar makes its scrolls the user's until the pointer is let go,
  // wherever that happens. A press on what the list holds (a card's button) scrolls nothing:
  // what the press changes (a card that gives way to its answer) moves the list by itself.
  const onPointerDown = (event: PointerEvent) => {
    if (event.target !== list) return;
    follower.setPointerHeld(true);
    const release = () => {
      follower.setPointerHeld(false);
      window.removeEventListener("pointerup", release, true);
      window.removeEventListener("pointercancel", release, true);
    };
    window.addEventListener("pointerup", release, true);
    window.addEventListener("pointercancel", release, true);
  };

  const itemContext: ItemContext = {
    isExpanded: (key) => expanded().has(key),
    toggle: (key) => {
      setExpanded((set) => {
        const next = new Set(set);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
      setToggling(true);
      clearTimeout(toggleTimer);
      toggleTimer = setTimeout(() => setToggling(false), 300);
    },
    onOpenPricing: props.onOpenPricing,
    onInsufficientCredits: () => refreshUserOnce(),
    onPreview: (path) => props.onPreview?.(path),
  };

  // A new session: forget the old position, and scroll to the end once its messages arrive.
  createEffect(
    on(
      () => props.sessionId,
      () => {
        stopAnchorAnimation?.();
        stopAnchorAnimation = null;
        for (const id of pendingFrames.values()) cancelAnimationFrame(id);
        pendingFrames.clear();
        // Rows are kept by position and leave the map when their row goes, so the map always
        // holds the rows drawn.
        setActive(null);
        follower.reset();
        place = null;
        setPlanExpanded(false);
        initialScrollDue = true;
      },
      { defer: true },
    ),
  );

  // What grows while a reply streams: the message count and the last message's content.
  const contentSignature = createMemo(() => {
    const all = messages();
    const last = all[all.length - 1];
    let size = 0;
    for (const part of last?.parts ?? []) {
      size += 1;
      if ("text" in part && typeof part.text === "string") size += part.text.length;
      if (part.type === "tool") size += (part.state?.status?.length ?? 0) + (part.state?.title?.length ?? 0);
    }
    return `${all.length}:${size}`;
  });

  const follow = () => {
    if (follower.autoFollow() && !toggling() && !layoutAnimating()) follower.scrollToEnd();
  };

  createEffect(
    on(contentSignature, () => {
      if (initialScrollDue) {
        if (messages().length === 0) return;
        initialScrollDue = false;
        nextFrame(() => {
          if (list && list.scrollHeight - list.clientHeight - list.scrollTop <= 0 && list.scrollTop > 0)
            list.scrollTop -= 1;
          follower.scrollToEnd();
          recompute();
        });
        return;
      }
      // Once a frame: a streaming reply changes many times a frame, and its text is drawn once.
      nextFrame(follow);
      nextFrame(recompute);
    }),
  );
  createEffect(
    on(
      () => [session.selectedSessionStatus(), session.activePermission()?.id, session.activePermission()?.request_type],
      () => {
        untrack(follow);
        nextFrame(recompute);
      },
      { defer: true },
    ),
  );
  // Sending a message follows the list to its end again.
  createEffect(
    on(
      () => prompt?.busy() ?? false,
      (busy) => busy && follower.setAutoFollow(true),
      { defer: true },
    ),
  );
  // The composer takes the focus shortly after each selection, unless a menu or a dialog is open
  // (the task's own menu, opened right after the click, say), which would close if it lost the focus.
  // Where the focus went away with the view that held it (the new task's composer, after its
  // first send), the composer takes it at once: keys typed meanwhile would reach nothing.
  let editor: HTMLDivElement | undefined;
  createEffect(
    on(
      () => props.sessionId,
      () => {
        if (!document.activeElement || document.activeElement === document.body) focusUnlessSomethingIsOpen(editor);
        const timer = setTimeout(() => {
          focusUnlessSomethingIsOpen(editor);
        }, COMPOSER_FOCUS_DELAY_MS);
        onCleanup(() => clearTimeout(timer));
      },
    ),
  );
  createEffect(
    on(
      () => props.scrollToRequest,
      () => {
        follower.setAutoFollow(true);
        nextFrame(() => follower.scrollToEnd());
      },
      { defer: true },
    ),
  );

  // Layout changes keep what the reader was looking at in place.
  let repinTimer: ReturnType<typeof setTimeout> | undefined;
  const repin = () => {
    if (!list) return;
    // The place noted before the change; the list may already be laid out anew, or hidden.
    const before = place ?? readPlace();
    if (!before) return;
    const { following, noted, rawTop } = before;
    setLayoutAnimating(true);
    const until = performance.now() + LAYOUT_REPIN_MS;
    const apply = () => {
      if (!list) return;
      if (following) follower.scrollToEnd();
      else {
        const top = noted ? rowTop(noted.index) : undefined;
        if (!noted || top === undefined) list.scrollTop = rawTop;
        else {
          const correction = top - list.getBoundingClientRect().top - noted.offset;
          if (Math.abs(correction) >= 0.5) list.scrollTop += correction;
        }
      }
      if (performance.now() < until) nextFrame(apply);
      else {
        setLayoutAnimating(false);
        recompute();
      }
    };
    nextFrame(apply);
    clearTimeout(repinTimer);
  };
  createEffect(on(() => [props.layoutKey, planExpanded()], repin, { defer: true }));

  // The thinking phrase changes when a turn starts and every four seconds while it runs.
  createEffect(
    on(running, (isRunning) => {
      if (!isRunning) return;
      setPhrase((current) => pickThinkingPhrase(current));
      const timer = setInterval(() => setPhrase((current) => pickThinkingPhrase(current)), PHRASE_ROTATION_MS);
      onCleanup(() => clearInterval(timer));
    }),
  );

  // A list made lower (a smaller window) keeps its end in view while it follows it: its position
  // stays where it was, and nothing in the list changed size to bring it back.
  onMount(() => {
    if (!list || typeof ResizeObserver === "undefined") return;
    let height = list.clientHeight;
    const observer = new ResizeObserver(() => {
      if (!list || list.clientHeight === height) return;
      height = list.clientHeight;
      untrack(follow);
      recompute();
    });
    observer.observe(list);
    onCleanup(() => observer.disconnect());
  });
  onMount(() => {
    const resize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", resize);
    onCleanup(() => window.removeEventListener("resize", resize));
  });
  onCleanup(() => {
    stopAnchorAnimation?.();
    follower.dispose();
    for (const id of pendingFrames.values()) cancelAnimationFrame(id);
    clearTimeout(toggleTimer);
    clearTimeout(repinTimer);
  });

  // How far the row of message `index` is from where an anchor jump puts it.
  const anchorDistance = (index: number) => {
    const top = rowTop(index);
    return list && top !== undefined ? top - list.getBoundingClientRect().top - ANCHOR_OFFSET_PX : undefined;
  };
  const jumpToAnchor = (messageIndex: number) => {
    const distance = anchorDistance(messageIndex);
    if (!list || distance === undefined) return;
    follower.setAutoFollow(false);
    setActive(messageIndex);
    stopAnchorAnimation?.();
    follower.setAnimating(true);
    const drawn = rows.has(messageIndex);
    stopAnchorAnimation = animateScroll(list, list.scrollTop + distance, (stopped) => {
      follower.setAnimating(false);
      stopAnchorAnimation = null;
      follower.measure();
      // A row that was not drawn when the jump started was placed by its kept height; once
      // drawn, its measured place corrects the jump.
      if (stopped || drawn) return;
      nextFrame(() => {
        const rest = anchorDistance(messageIndex);
        if (list && rest !== undefined && Math.abs(rest) >= 1 && !stopAnchorAnimation) list.scrollTop += rest;
      });
    });
  };
  const cancelAnchorByUser = () => {
    stopAnchorAnimation?.();
    stopAnchorAnimation = null;
  };

  const railVisible = () => follower.hasOverflow() && anchors().length >= 2 && windowWidth() >= RAIL_MIN_WINDOW_PX;
  const bottomButtonVisible = () => messages().length > 0 && follower.hasOverflow() && !follower.atBottom();
  const generationStatus = () => (running() ? "generating" : "completed");

  const toBottom = () => {
    track("scroll_to_bottom_clicked", { task_id: props.sessionId, generation_status: generationStatus() });
    follower.setAutoFollow(true);
    const last = anchors()[anchors().length - 1];
    setActive(last ? last.messageIndex : null);
    follower.scrollToEnd(true);
  };

  // Rows are matched by position: an updated copy of a message keeps its row.
  const Row = (rowProps: { message: () => ConversationMessage | undefined; index: number }) => {
    const message = () => rowProps.message()!;
    const isLastRunning = () => running() && rowProps.index === messages().length - 1;
    onCleanup(() => rows.delete(rowProps.index));
    return (
      <Show when={rowProps.message() && hasRow(message())}>
        <div
          ref={(element) => rows.set(rowProps.index, element)}
          data-message-id={message().info.id}
          class={`message-box flex w-full ${message().info.role === "user" ? "justify-end" : "justify-start"}`}
        >
          <Show
            when={message().info.role === "user"}
            fallback={
              <div class="flex w-full min-w-0 flex-col gap-[12px]">
                <ExpertLabel expert={message().info.expert} isProcessing={isLastRunning()} />
                <AssistantItems parts={message().parts} streaming={isLastRunning()} context={itemContext} />
                <Show when={showsRowIndicator(messages(), rowProps.index, turn())}>
                  <ThinkingIndicator
                    sessionId={props.sessionId}
                    status={indicatorStatus(messages(), rowProps.index)}
                    tip={phrase()}
                  />
                </Show>
                <Show when={showsReactionBar(messages(), rowProps.index, running())}>
                  <ReactionBar
                    parts={exchangeAssistantParts(messages(), rowProps.index)}
                    reaction={reactionOf(message(), rowProps.index)}
                    onReactionToggle={(kind) => toggleReaction(message(), rowProps.index, kind)}
                  />
                </Show>
              </div>
            }
          >
            <UserMessageBubble message={message()} />
          </Show>
        </div>
      </Show>
    );
  };

  return (
    <div class="flex min-h-0 flex-1 flex-col">
      <div class="relative min-h-0 flex-1">
        <div
          ref={list}
          role="log"
          aria-label="对话消息"
          onScroll={onScroll}
          onWheel={onWheel}
          onKeyDown={onListKeyDown}
          onTouchStart={onTouch}
          onTouchMove={onTouch}
          onPointerDown={onPointerDown}
          // The anchor rail stands in a gutter of its own, clear of the right-aligned user bubbles.
          class={`h-full overflow-y-auto pb-[24px] pl-[24px] ${railVisible() ? "pr-[40px]" : "pr-[24px]"}`}
        >
          <div class="mx-auto flex max-w-[800px] flex-col gap-[20px]">
            <MessageRows
              list={() => list}
              messages={messages()}
              row={(index) => rows.get(index)}
              onResize={() => untrack(follow)}
              startsAtEnd={() => initialScrollDue}
              positions={(p) => (positions = p)}
            >
              {(index) => <Row message={() => messages()[index]} index={index} />}
            </MessageRows>
            <SessionExpertOffer sessionId={props.sessionId} />
            <PendingRequestSlot
              activePermission={question()}
              permissionReplyBusy={session.permissionReplyBusy?.() ?? false}
              onUserInputSubmit={(id, answers) => session.respondUserInput?.(id, answers)}
              onUserInputAnswersChange={(id, answers) => session.updateDraftUserInputAnswers?.(id, answers)}
              memory={session.requestMemory}
              isWaiting={(id) => session.pendingPermissions?.().some((request) => request.id === id) ?? true}
              focusComposer={() => focusUnlessSomethingIsOpen(editor)}
            />
            <PendingRequestSlot
              activePermission={approval()}
              permissionReplyBusy={session.permissionReplyBusy?.() ?? false}
              onConfirm={(id) => session.respondPermission?.(id, "approved")}
              onCancel={(id) => session.respondPermission?.(id, "denied")}
              memory={session.requestMemory}
              focusComposer={() => focusUnlessSomethingIsOpen(editor)}
            />
            <Show when={showsStandaloneIndicator(messages(), turn())}>
              <ThinkingIndicator sessionId={props.sessionId} status="thinking" tip={phrase()} />
            </Show>
            <ForceUpdateCardWhenBlocked />
          </div>
        </div>
        <Show when={railVisible()}>
          <RailExposure count={anchors().length} />
          <ConversationAnchors anchors={anchors()} active={active()} onSelect={jumpToAnchor} />
        </Show>
      </div>
      <Show when={messages().length > 0 || prompt?.keepsComposer(props.sessionId)}>
        <div class="relative mx-auto flex w-full max-w-[800px] flex-col gap-[8px] px-[24px] pb-[16px]">
          <Show when={bottomButtonVisible()}>
            <BottomButton
              running={running()}
              sessionId={props.sessionId}
              status={generationStatus()}
              onClick={toBottom}
            />
          </Show>
          <Show when={tasks().length > 0}>
            <PlanPanel tasks={tasks()} expanded={planExpanded()} onToggle={() => setPlanExpanded((v) => !v)} />
          </Show>
          <Composer sessionDirectory={props.directory} variant="floating" ref={(element) => (editor = element)} />
        </div>
      </Show>
    </div>
  );
}

function RailExposure(props: { count: number }): JSX.Element {
  onMount(() => track("conversation_anchors_exposed", { anchor_count: props.count }));
  return <></>;
}

function BottomButton(props: {
  running: boolean;
  sessionId: string;
  status: string;
  onClick: () => void;
}): JSX.Element {
  let button!: HTMLButtonElement;
  onMount(() =>
    onCleanup(
      trackExposure(button, "scroll_to_bottom_exposed", () => ({
        task_id: props.sessionId,
        generation_status: props.status,
      })),
    ),
  );
  return (
    <button
      ref={button}
      type="button"
      aria-label="回到底部"
      title="回到底部"
      onClick={props.onClick}
      class="absolute -top-[44px] left-1/2 flex h-[36px] w-[36px] -translate-x-1/2 items-center justify-center rounded-full border border-gray-slate-5 bg-white shadow"
    >
      <Show when={props.running}>
        <span class="absolute inset-0 animate-spin rounded-full border-2 border-transparent border-t-gray-slate-9" />
      </Show>
      <ArrowDown size={16} aria-hidden="true" />
    </button>
  );
}
