// The slot at the end of the message list that shows the selected session's active request:
// an approval card or a questionnaire. It remembers, per request, the countdown seconds left
// and the question deadline, so that a card shown again resumes instead of starting over.
// A question the person was shown runs out at its deadline whether or not its task is shown
// then: its timed-out answer goes to the engine, so the request (and the notice that a task
// waits) ends, and the answer shows wherever its task is opened.
// An answered approval leaves at once, its decided copy standing in the conversation; an
// answer that did not reach the engine brings the card back with its buttons and the reason.
// An answer given from the card leaves the focus on what comes next: another card still
// waiting, else the composer.
// A screen reader hears a request arrive once, by its card's title ("需要你的确认", or the
// questionnaire's title); the card itself, with its ticking countdown, is not read on each change.
import { createEffect, createSignal, type JSX, on, onCleanup, Show, untrack } from "solid-js";
import type { PermissionRequest, UserInputPermissionRequest } from "../engine/message-model";
import type { AnswerOutcome } from "../engine/session-store";
import { APPROVAL_TEXTS, ApprovalCard, type ApprovalRequest, COUNTDOWN_SECONDS } from "./ApprovalCard";
import { answersOf, emptyChoices } from "./questionnaire";
import { QUESTIONNAIRE_SECONDS, questionnaireTitle, UserInputQuestionnaire } from "./UserInputQuestionnaire";

type Answer = Promise<AnswerOutcome | void> | AnswerOutcome | void;

/** What the slots remember across being shown again, by request key (the asking engine and its id). */
const memory = {
  remaining: new Map<string, number>(),
  deadlines: new Map<string, number>(),
  /** The timers that answer a question at its deadline while no questionnaire of it is shown. */
  timeouts: new Map<string, ReturnType<typeof setTimeout>>(),
  /** The questions whose questionnaire is shown now: it times out by itself. */
  shown: new Set<string>(),
  /** The requests whose arrival a screen reader was told of. */
  announced: new Set<string>(),
};

/** How long after a request shows its arrival is said: a live region speaks only the changes
 * made once it is on the page. */
const ANNOUNCE_DELAY_MS = 100;

const arrivalText = (request: PermissionRequest) =>
  request.request_type === "user_input" ? questionnaireTitle(request.request.questions) : APPROVAL_TEXTS.title;

function clearTimeoutOf(requestId: string) {
  const timer = memory.timeouts.get(requestId);
  if (timer !== undefined) clearTimeout(timer);
  memory.timeouts.delete(requestId);
}
// Why the last answer of a request failed; a card already showing picks it up.
const [failures, setFailures] = createSignal<ReadonlyMap<string, string>>(new Map());
// The approvals whose answer is on its way: their cards are gone, wherever the slot is shown.
const [answering, setAnswering] = createSignal<ReadonlySet<string>>(new Set());

const markAnswering = (requestId: string, on: boolean) =>
  setAnswering((set) => {
    const next = new Set(set);
    if (on) next.add(requestId);
    else next.delete(requestId);
    return next;
  });

const setFailure = (requestId: string, failure: string | null) =>
  setFailures((map) => {
    if (failure === null && !map.has(requestId)) return map;
    const next = new Map(map);
    if (failure === null) next.delete(requestId);
    else next.set(requestId, failure);
    return next;
  });

/**
 * Forgets what the slots remember of every request: called when the engine that asked them is
 * stopped or replaced (their keys name that engine, so nothing of it would be asked again).
 */
export function forgetPendingRequestMemory(): void {
  memory.remaining.clear();
  memory.deadlines.clear();
  for (const id of Array.from(memory.timeouts.keys())) clearTimeoutOf(id);
  memory.shown.clear();
  memory.announced.clear();
  setFailures(new Map());
  setAnswering(new Set<string>());
}

export const resetPendingRequestMemoryForTesting = forgetPendingRequestMemory;

/** The key the conversation brings a request card into view by when it arrives. */
export const requestArrivalKey = (requestId: string) => `request:${requestId}`;

export interface PendingRequestSlotProps {
  activePermission: PermissionRequest | null;
  onConfirm?: (requestId: string) => Answer;
  onCancel?: (requestId: string) => Answer;
  onUserInputSubmit?: (requestId: string, answers: Record<string, string>) => Answer;
  onUserInputAnswersChange?: (requestId: string, answers: Record<string, string>) => void;
  /** Whether a request still waits for its answer (a question's deadline answers only such a one). */
  isWaiting?: (requestId: string) => boolean;
  permissionReplyBusy?: boolean;
  /** Gives the focus to the composer (after an answer, when no other card waits). */
  focusComposer?: () => void;
}

const REQUEST_CARDS = `[data-arrival-key^="${requestArrivalKey("")}"]`;
const CONTROLS = "button:not(:disabled), input:not(:disabled), textarea:not(:disabled)";

/** Once an answer has turned `card` into its decided look, the focus that was in it (and went
 * with its buttons) moves on to the first control of another waiting card, or the composer. */
function handOnFocus(card: HTMLElement | undefined, focusComposer: (() => void) | undefined) {
  queueMicrotask(() => {
    const active = document.activeElement;
    if (!card || (active && active !== document.body && !card.contains(active))) return;
    const next = Array.from(document.querySelectorAll<HTMLElement>(REQUEST_CARDS))
      .filter((other) => other !== card)
      .map((other) => other.querySelector<HTMLElement>(CONTROLS))
      .find((control) => control !== null);
    if (next) next.focus();
    else focusComposer?.();
  });
}

function failureOf(outcome: AnswerOutcome | void): string | null {
  return outcome && !outcome.ok ? outcome.error : null;
}

export function PendingRequestSlot(props: PendingRequestSlotProps): JSX.Element {
  // Bumped when an answer failed, so that the card is built again in its pending state.
  const [attempt, setAttempt] = createSignal(0);
  const key = () => {
    const request = props.activePermission;
    return request && !answering().has(request.id) ? `${request.id}#${attempt()}` : null;
  };

  /** Waits for an answer; a failed one brings the request's card back, pending, with the reason. */
  const settle = async (requestId: string, answer: Answer): Promise<boolean> => {
    const failure = failureOf(await answer);
    setFailure(requestId, failure);
    if (failure !== null) setAttempt((n) => n + 1);
    return failure === null;
  };

  const approval = (request: ApprovalRequest, card: () => HTMLElement | undefined) => {
    const id = request.id;
    // By the time the engine took the answer the request has left the pending list.
    const answer = (send: () => Answer) => {
      memory.remaining.delete(id);
      handOnFocus(card(), props.focusComposer);
      markAnswering(id, true);
      void settle(id, send()).finally(() => markAnswering(id, false));
    };
    return (
      <ApprovalCard
        request={request}
        initialRemaining={memory.remaining.get(id) ?? COUNTDOWN_SECONDS}
        failure={failures().get(id) ?? null}
        isActive={() => props.activePermission?.id === id}
        onRemainingChange={(seconds) => memory.remaining.set(id, seconds)}
        onConfirm={() => answer(() => props.onConfirm?.(id))}
        onCancel={() => answer(() => props.onCancel?.(id))}
      />
    );
  };

  const questionnaire = (request: UserInputPermissionRequest, card: () => HTMLElement | undefined) => {
    const id = request.id;
    let deadline = memory.deadlines.get(id);
    if (deadline === undefined) memory.deadlines.set(id, (deadline = request.time + QUESTIONNAIRE_SECONDS * 1000));
    const seconds = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
    // Shown, the questionnaire counts down itself; once it is no longer shown (its task left
    // while it waits), its deadline still ends it, with the answers last chosen.
    let latest = answersOf(request.request.questions, emptyChoices());
    const submit = props.onUserInputSubmit;
    const isWaiting = props.isWaiting ?? (() => true);
    memory.shown.add(id);
    clearTimeoutOf(id);
    onCleanup(() => {
      memory.shown.delete(id);
      const due = memory.deadlines.get(id);
      if (due === undefined || answering().has(id)) return;
      clearTimeoutOf(id);
      memory.timeouts.set(
        id,
        setTimeout(
          () => {
            memory.timeouts.delete(id);
            if (memory.shown.has(id) || memory.deadlines.get(id) !== due || !isWaiting(id)) return;
            memory.deadlines.delete(id);
            void Promise.resolve(submit?.(id, latest)).catch(() => {});
          },
          Math.max(0, due - Date.now()),
        ),
      );
    });
    return (
      <UserInputQuestionnaire
        questions={request.request.questions}
        busy={props.permissionReplyBusy}
        initialRemaining={seconds}
        failure={failures().get(id) ?? null}
        onAnswersChange={(answers) => {
          latest = answers;
          props.onUserInputAnswersChange?.(id, answers);
        }}
        onSubmit={(answers) => {
          // Should this answer fail, the questionnaire comes back with a full time to answer
          // again rather than timing out at once.
          memory.deadlines.set(id, Date.now() + QUESTIONNAIRE_SECONDS * 1000);
          handOnFocus(card(), props.focusComposer);
          void settle(id, props.onUserInputSubmit?.(id, answers)).then((ok) => {
            if (ok) memory.deadlines.delete(id);
          });
        }}
      />
    );
  };

  const [arrival, setArrival] = createSignal("");
  createEffect(
    on(
      () => props.activePermission?.id,
      (id) => {
        const request = untrack(() => props.activePermission);
        if (!request || id === undefined) {
          setArrival("");
          return;
        }
        if (memory.announced.has(id)) return;
        memory.announced.add(id);
        const timer = setTimeout(() => setArrival(arrivalText(request)), ANNOUNCE_DELAY_MS);
        onCleanup(() => clearTimeout(timer));
      },
    ),
  );

  return (
    <>
      <p role="status" class="sr-only">
        {arrival()}
      </p>
      <Show when={key()} keyed>
        {(_key) => {
          const request = untrack(() => props.activePermission);
          if (!request) return null;
          let card: HTMLDivElement | undefined;
          return (
            <div
              ref={card}
              aria-live="off"
              class="flex w-full justify-start"
              data-arrival-key={requestArrivalKey(request.id)}
            >
              {request.request_type === "user_input"
                ? questionnaire(request, () => card)
                : approval(request, () => card)}
            </div>
          );
        }}
      </Show>
    </>
  );
}
