// The slot at the end of the message list that shows the selected session's active request:
// an approval card or a questionnaire. What it shows of a request (the countdown seconds left,
// the question deadline, what was chosen and which question was shown) is kept in the request
// memory of the engine that asked, so that a card shown again resumes where the person left it.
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
import { createRequestMemory, type RequestMemory } from "./request-memory";
import { QUESTIONNAIRE_SECONDS, questionnaireTitle, UserInputQuestionnaire } from "./UserInputQuestionnaire";

type Answer = Promise<AnswerOutcome | void> | AnswerOutcome | void;

/** How long after a request shows its arrival is said: a live region speaks only the changes
 * made once it is on the page. */
const ANNOUNCE_DELAY_MS = 100;

const arrivalText = (request: PermissionRequest) =>
  request.request_type === "user_input" ? questionnaireTitle(request.request.questions) : APPROVAL_TEXTS.title;

/** The memory a slot uses when it is given none (a slot shown on its own). */
const standaloneMemory = createRequestMemory();

/** Forgets what a slot given no memory of its own remembers. */
export function forgetPendingRequestMemory(): void {
  standaloneMemory.end();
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
  /** What is remembered of the requests while they wait (their engine's; a memory of the slot's own when absent). */
  memory?: RequestMemory;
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
  const memory = untrack(() => props.memory) ?? standaloneMemory;
  // Bumped when an answer failed, so that the card is built again in its pending state.
  const [attempt, setAttempt] = createSignal(0);
  const key = () => {
    const request = props.activePermission;
    return request && !memory.isAnswering(request.id) ? `${request.id}#${attempt()}` : null;
  };

  /** Waits for an answer; a failed one brings the request's card back, pending, with the reason. */
  const settle = async (requestId: string, answer: Answer): Promise<boolean> => {
    const failure = failureOf(await answer);
    memory.setFailure(requestId, failure);
    if (failure !== null) setAttempt((n) => n + 1);
    return failure === null;
  };

  const approval = (request: ApprovalRequest, card: () => HTMLElement | undefined) => {
    const id = request.id;
    // By the time the engine took the answer the request has left the pending list.
    const answer = (send: () => Answer) => {
      memory.forget(id);
      handOnFocus(card(), props.focusComposer);
      memory.setAnswering(id, true);
      void settle(id, send()).finally(() => memory.setAnswering(id, false));
    };
    return (
      <ApprovalCard
        request={request}
        initialRemaining={memory.remaining(id) ?? COUNTDOWN_SECONDS}
        failure={memory.failure(id)}
        isActive={() => props.activePermission?.id === id}
        onRemainingChange={(seconds) => memory.setRemaining(id, seconds)}
        onConfirm={() => answer(() => props.onConfirm?.(id))}
        onCancel={() => answer(() => props.onCancel?.(id))}
      />
    );
  };

  const questionnaire = (request: UserInputPermissionRequest, card: () => HTMLElement | undefined) => {
    const id = request.id;
    const questions = request.request.questions;
    let deadline = memory.deadline(id);
    if (deadline === undefined) memory.setDeadline(id, (deadline = request.time + QUESTIONNAIRE_SECONDS * 1000));
    const seconds = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
    const submit = props.onUserInputSubmit;
    const isWaiting = props.isWaiting ?? (() => true);
    // Shown, the questionnaire counts down itself; once it is no longer shown (its task left
    // while it waits), its deadline still ends it, with what was chosen in it.
    memory.setShown(id, true);
    memory.clearTimer(id);
    onCleanup(() => {
      memory.setShown(id, false);
      const due = memory.deadline(id);
      if (due === undefined || memory.isAnswering(id)) return;
      memory.answerAt(id, due, () => {
        if (memory.isShown(id) || memory.deadline(id) !== due || !isWaiting(id)) return;
        const answers = memory.draftAnswers(id);
        memory.forget(id);
        void Promise.resolve(submit?.(id, answers)).catch(() => {});
      });
    });
    const shownBefore = memory.progress(id);
    return (
      <UserInputQuestionnaire
        questions={questions}
        busy={props.permissionReplyBusy}
        initialRemaining={seconds}
        initialChoices={shownBefore?.choices}
        initialIndex={shownBefore?.index}
        failure={memory.failure(id)}
        onProgressChange={(choices, index) => memory.setProgress(id, { choices, index }, questions)}
        onAnswersChange={(answers) => props.onUserInputAnswersChange?.(id, answers)}
        onSubmit={(answers) => {
          // Should this answer fail, the questionnaire comes back with a full time to answer
          // again rather than timing out at once, and with what was chosen.
          memory.setDeadline(id, Date.now() + QUESTIONNAIRE_SECONDS * 1000);
          handOnFocus(card(), props.focusComposer);
          void settle(id, props.onUserInputSubmit?.(id, answers)).then((ok) => {
            if (ok) memory.forget(id);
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
        if (memory.wasAnnounced(id)) return;
        memory.markAnnounced(id);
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
