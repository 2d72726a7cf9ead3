// The answers of a questionnaire and the patterns its analytics report. Answers are one
// object keyed by question text; questions with the same text share one member.
import type { UserInputQuestion } from "../engine/message-model";

export interface QuestionnaireChoices {
  /** Chosen option labels by question text, in the order chosen (one at most for a single choice). */
  chosen: Record<string, readonly string[]>;
  /** Whether the custom choice is selected, by question text. */
  customSelected: Record<string, boolean>;
  /** The custom text typed so far, by question text. */
  customText: Record<string, string>;
}

export const emptyChoices = (): QuestionnaireChoices => ({ chosen: {}, customSelected: {}, customText: {} });

/** The value of one question: the chosen labels (and a non-blank custom text) joined with ", ". */
export function answerOf(question: UserInputQuestion, choices: QuestionnaireChoices): string {
  const key = question.question;
  const custom = choices.customSelected[key] ? (choices.customText[key] ?? "").trim() : null;
  if (!question.multi_select) return custom ?? choices.chosen[key]?.[0] ?? "";
  const parts = [...(choices.chosen[key] ?? [])];
  if (custom) parts.push(custom);
  return parts.join(", ");
}

export function answersOf(
  questions: readonly UserInputQuestion[],
  choices: QuestionnaireChoices,
): Record<string, string> {
  const answers: Record<string, string> = {};
  for (const question of questions) answers[question.question] = answerOf(question, choices);
  return answers;
}

/** Chooses an option: a single choice replaces the value and drops the custom choice; a multiple one toggles. */
export function chooseOption(
  choices: QuestionnaireChoices,
  question: UserInputQuestion,
  label: string,
): QuestionnaireChoices {
  const key = question.question;
  if (!question.multi_select) {
    return {
      ...choices,
      chosen: { ...choices.chosen, [key]: [label] },
      customSelected: { ...choices.customSelected, [key]: false },
    };
  }
  const current = choices.chosen[key] ?? [];
  const next = current.includes(label) ? current.filter((l) => l !== label) : [...current, label];
  return { ...choices, chosen: { ...choices.chosen, [key]: next } };
}

/** The custom choice: toggles for a multiple choice; for a single choice it becomes the selection. */
export function chooseCustom(choices: QuestionnaireChoices, question: UserInputQuestion): QuestionnaireChoices {
  const key = question.question;
  if (question.multi_select)
    return { ...choices, customSelected: { ...choices.customSelected, [key]: !choices.customSelected[key] } };
  return {
    ...choices,
    chosen: { ...choices.chosen, [key]: [] },
    customSelected: { ...choices.customSelected, [key]: true },
  };
}

export function isOptionSelected(choices: QuestionnaireChoices, question: UserInputQuestion, label: string): boolean {
  const key = question.question;
  if (!question.multi_select && choices.customSelected[key]) return false;
  return (choices.chosen[key] ?? []).includes(label);
}

/** Answers that are not blank. */
export function answeredCount(answers: Record<string, string>): number {
  return Object.values(answers).filter((value) => value.trim() !== "").length;
}

export type Ending = "skip" | "timeout";

/** How the user left a questionnaire, from the answered count and the number of questions. */
export function endingPattern(ending: Ending, answered: number, questionCount: number, browsed: boolean): string {
  const skip = ending === "skip";
  if (answered > 0 && answered < questionCount) return skip ? "partial_answer_then_skip" : "partial_answer_timeout";
  if (questionCount > 0 && answered >= questionCount) return skip ? "answered_all_then_skip" : "answered_all_timeout";
  if (browsed) return skip ? "browse_then_skip" : "browse_then_timeout";
  return skip ? "immediate_skip" : "no_interaction_timeout";
}

/** The letter of an option position: A, B, ... Z, then AA, AB, ... */
export function optionLetter(index: number): string {
  let n = index;
  let out = "";
  do {
    out = String.fromCharCode(65 + (n % 26)) + out;
    n = Math.floor(n / 26) - 1;
  } while (n >= 0);
  return out;
}
