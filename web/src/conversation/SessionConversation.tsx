// The opened session's conversation: its message list with the request cards and indicators under
// the rows, the anchor rail beside it, and the input area with the plan and the button back to the
// end below it.
import ArrowDown from "lucide-solid/icons/arrow-down";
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
import { Composer } from "../composer/Composer";
import { usePrompt } from "../composer/prompt-context";
import { offerArrivalKey, SessionExpertOffer } from "../experts/ExpertNotices";
import { useExpertStore } from "../experts/expert-store";
import { focusUnlessSomethingIsOpen } from "../kit/quiet-focus";
import { ForceUpdateCardWhenBlocked } from "../updates/ForceUpdateCard";
import type { ItemContext } from "./AssistantMessage";
import { ConversationAnchors } from "./ConversationAnchors";
import { ConversationRow } from "./ConversationRow";
import { createConversationScroll } from "./conversation-scroll";
import { MessageRows } from "./MessageRows";
import { PendingRequestSlot, requestArrivalKey } from "./PendingRequestSlot";
import { PlanPanel, planTasks } from "./PlanPanel";
import { revealArrivals } from "./reveal-arrivals";
import {
  conversationAnchors,
  sameAnchors,
  showsStandaloneIndicator,
  type TurnView,
  unansweredQuestion,
  watchedMessages,
} from "./rows";
import type { ConversationSession } from "./session-source";
import { ThinkingIndicator } from "./ThinkingIndicator";
import { PHRASE_ROTATION_MS, pickThinkingPhrase } from "./thinking";

export const TOGGLE_LOCK_MS = 300;
export const RAIL_MIN_WINDOW_PX = 1024;
export const COMPOSER_FOCUS_DELAY_MS = 50;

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

/** The message list of the selected session with its rail and its input area. */
export function SessionConversation(props: SessionConversationProps): JSX.Element {
  const session = props.session;
  const prompt = usePrompt();
  const [expanded, setExpanded] = props.expandedParts ?? createSignal<ReadonlySet<string>>(new Set());
  const [toggling, setToggling] = createSignal(false);
  const [planExpanded, setPlanExpanded] = createSignal(false);
  const [phrase, setPhrase] = createSignal(pickThinkingPhrase());
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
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
  const {
    list,
    ref,
    follower,
    rows,
    active,
    setActive,
    jumpToAnchor,
    follow,
    startsAtEnd,
    setPositions,
    onScroll,
    onWheel,
    onKeyDown,
    onTouch,
    onPointerDown,
  } = createConversationScroll({
    sessionId: () => props.sessionId,
    messages,
    anchors,
    layout: () => [props.layoutKey, planExpanded()],
    toggling,
    turnState: () => [
      session.selectedSessionStatus(),
      session.activePermission()?.id,
      session.activePermission()?.request_type,
    ],
    busy: () => prompt?.busy() ?? false,
    scrollToRequest: () => props.scrollToRequest,
  });
  // A new session opens with its plan folded.
  createEffect(
    on(
      () => props.sessionId,
      () => setPlanExpanded(false),
      { defer: true },
    ),
  );
  const experts = useExpertStore();
  // A new offer or request card is brought into view, wherever the reader had scrolled.
  revealArrivals({
    list,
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
      toggleTimer = setTimeout(() => setToggling(false), TOGGLE_LOCK_MS);
    },
    onOpenPricing: props.onOpenPricing,
    onInsufficientCredits: () => refreshUserOnce(),
    onPreview: (path) => props.onPreview?.(path),
  };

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

  // The thinking phrase changes when a turn starts and every four seconds while it runs.
  createEffect(
    on(running, (isRunning) => {
      if (!isRunning) return;
      setPhrase((current) => pickThinkingPhrase(current));
      const timer = setInterval(() => setPhrase((current) => pickThinkingPhrase(current)), PHRASE_ROTATION_MS);
      onCleanup(() => clearInterval(timer));
    }),
  );

  onMount(() => {
    const resize = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", resize);
    onCleanup(() => window.removeEventListener("resize", resize));
  });
  onCleanup(() => clearTimeout(toggleTimer));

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

  return (
    <div class="flex min-h-0 flex-1 flex-col">
      <div class="relative min-h-0 flex-1">
        <div
          ref={ref}
          role="log"
          aria-label="对话消息"
          onScroll={onScroll}
          onWheel={onWheel}
          onKeyDown={onKeyDown}
          onTouchStart={onTouch}
          onTouchMove={onTouch}
          onPointerDown={onPointerDown}
          // The anchor rail stands in a gutter of its own, clear of the right-aligned user bubbles.
          class={`h-full overflow-y-auto pb-[24px] pl-[24px] ${railVisible() ? "pr-[40px]" : "pr-[24px]"}`}
        >
          <div class="mx-auto flex max-w-[800px] flex-col gap-[20px]">
            <MessageRows
              list={list}
              messages={messages()}
              row={(index) => rows.get(index)}
              onResize={() => untrack(follow)}
              startsAtEnd={startsAtEnd}
              positions={setPositions}
            >
              {(index) => (
                <ConversationRow
                  message={() => messages()[index]}
                  index={index}
                  session={session}
                  sessionId={props.sessionId}
                  running={running}
                  turn={turn}
                  phrase={phrase}
                  context={itemContext}
                  rows={rows}
                />
              )}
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
