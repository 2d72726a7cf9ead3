// What the page remembers of the requests that wait for the person (approvals and questions)
// while they wait: an approval's countdown, a question's deadline, what was chosen and typed
// in it and which question was shown, why the last answer failed, and which answers are on
// their way. It outlives the cards that show it (a task switch unmounts them) and belongs to
// the engine that asked: a request's key names that engine, and `end()` forgets everything in
// one step when the engine is stopped or replaced.
import { createSignal } from "solid-js";
import type { UserInputQuestion } from "../engine/message-model";
import { answersOf, type QuestionnaireChoices } from "./questionnaire";

/** What a questionnaire shown again starts from. */
export interface QuestionnaireProgress {
  choices: QuestionnaireChoices;
  /** The question shown (0-based). */
  index: number;
}

export function createRequestMemory() {
  const remaining = new Map<string, number>();
  const deadlines = new Map<string, number>();
  const progress = new Map<string, QuestionnaireProgress>();
  // The answers a question would be given now, by request, kept beside the choices so that a
  // stop or a deadline sends them without the card that made them.
  const answers = new Map<string, Record<string, string>>();
  // The timers that answer a question at its deadline while no questionnaire of it is shown.
  const timeouts = new Map<string, ReturnType<typeof setTimeout>>();
  // The questions whose questionnaire is shown now: it times out by itself.
  const shown = new Set<string>();
  // The requests whose arrival a screen reader was told of.
  const announced = new Set<string>();
  // Why the last answer of a request failed; a card already showing picks it up.
  const [failures, setFailures] = createSignal<ReadonlyMap<string, string>>(new Map());
  // The answers on their way: their cards are gone, wherever the slot is shown.
  const [answering, setAnswering] = createSignal<ReadonlySet<string>>(new Set());

  const clearTimer = (id: string) => {
    const timer = timeouts.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timeouts.delete(id);
  };

  return {
    remaining: (id: string) => remaining.get(id),
    setRemaining: (id: string, seconds: number) => void remaining.set(id, seconds),
    deadline: (id: string) => deadlines.get(id),
    setDeadline: (id: string, at: number) => void deadlines.set(id, at),
    progress: (id: string): QuestionnaireProgress | undefined => progress.get(id),
    setProgress(id: string, next: QuestionnaireProgress, questions: readonly UserInputQuestion[]) {
      progress.set(id, next);
      answers.set(id, answersOf(questions, next.choices));
    },
    /** The answers given so far in a question's questionnaire (none when nothing was chosen). */
    draftAnswers: (id: string): Record<string, string> => ({ ...(answers.get(id) ?? {}) }),
    setDraftAnswers: (id: string, given: Record<string, string>) => void answers.set(id, { ...given }),
    isShown: (id: string) => shown.has(id),
    setShown(id: string, on: boolean) {
      if (on) shown.add(id);
      else shown.delete(id);
    },
    wasAnnounced: (id: string) => announced.has(id),
    markAnnounced: (id: string) => void announced.add(id),
    /** Runs `answer` at `at` unless the timer is replaced or cleared before. */
    answerAt(id: string, at: number, answer: () => void) {
      clearTimer(id);
      timeouts.set(
        id,
        setTimeout(
          () => {
            timeouts.delete(id);
            answer();
          },
          Math.max(0, at - Date.now()),
        ),
      );
    },
    clearTimer,
    failure: (id: string) => failures().get(id) ?? null,
    setFailure(id: string, failure: string | null) {
      setFailures((map) => {
        if (failure === null && !map.has(id)) return map;
        const next = new Map(map);
        if (failure === null) next.delete(id);
        else next.set(id, failure);
        return next;
      });
    },
    isAnswering: (id: string) => answering().has(id),
    setAnswering(id: string, on: boolean) {
      setAnswering((set) => {
        if (set.has(id) === on) return set;
        const next = new Set(set);
        if (on) next.add(id);
        else next.delete(id);
        return next;
      });
    },
    /** The request was answered or given up: nothing of it is kept. */
    forget(id: string) {
      remaining.delete(id);
      deadlines.delete(id);
      progress.delete(id);
      answers.delete(id);
      clearTimer(id);
    },
    /** The engine that asked is gone: everything is forgotten, and no deadline answers any more. */
    end() {
      remaining.clear();
      deadlines.clear();
      progress.clear();
      answers.clear();
      for (const id of Array.from(timeouts.keys())) clearTimer(id);
      shown.clear();
      announced.clear();
      setFailures(new Map());
      setAnswering(new Set<string>());
    },
  };
}

export type RequestMemory = ReturnType<typeof createRequestMemory>;
