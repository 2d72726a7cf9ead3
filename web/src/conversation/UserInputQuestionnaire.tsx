// The questionnaire with which the user answers the engine's questions: one question at a
// time, lettered options and a custom choice, and a 120-second countdown that submits
// whatever was chosen when it runs out. Answered questionnaires show as a result card; one whose
// engine went away unanswered shows its questions and why it can no longer be answered.
import ChevronLeft from "lucide-solid/icons/chevron-left";
import ChevronRight from "lucide-solid/icons/chevron-right";
import CircleCheck from "lucide-solid/icons/circle-check";
import Circle from "lucide-solid/icons/circle";
import MessageCircleQuestion from "lucide-solid/icons/message-circle-question-mark";
import { createSignal, createUniqueId, For, type JSX, onCleanup, onMount, Show } from "solid-js";
import { type Properties, track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import type { UserInputQuestion } from "../engine/message-model";
import { REQUEST_ENDED } from "../errors/error-text";
import {
  answeredCount,
  answersOf,
  chooseCustom,
  chooseOption,
  emptyChoices,
  endingPattern,
  isOptionSelected,
  optionLetter,
  type QuestionnaireChoices,
} from "./questionnaire";

export const QUESTIONNAIRE_SECONDS = 120;

/** The choices of the shown question (its radios or checkboxes). */
const CHOICES = "[data-choices]";

export const QUESTIONNAIRE_TEXTS = {
  single: "单选",
  multi: "多选",
  previous: "上一题",
  next: "下一题",
  custom: "自定义",
  customPlaceholder: "请在此输入具体说明",
  continue: "继续",
  submit: "提交",
  skipAll: "跳过全部",
  noPreference: "无特别偏好",
  failed: "未能提交你的回答，请重试：",
} as const;

/** The questionnaire's title: its first question's header, else what the card is. */
export function questionnaireTitle(questions: readonly UserInputQuestion[]): string {
  return questions[0]?.header.trim() || QUESTIONNAIRE_LABEL;
}

const QUESTIONNAIRE_LABEL = "问卷";

export interface UserInputQuestionnaireProps {
  questions: readonly UserInputQuestion[];
  /** The answers given: the card shows its result form and runs no timer. */
  submittedAnswers?: Record<string, string>;
  /** With `submittedAnswers`: nobody answered before the engine went away. */
  expired?: boolean;
  /** Disables every control. */
  busy?: boolean;
  initialRemaining?: number;
  /** What was chosen and which question was shown when the questionnaire was shown before. */
  initialChoices?: QuestionnaireChoices;
  initialIndex?: number;
  /** Why the last answer did not reach the engine. */
  failure?: string | null;
  onSubmit?: (answers: Record<string, string>) => void;
  onAnswersChange?: (answers: Record<string, string>) => void;
  /** Every change of what is chosen or of the question shown. */
  onProgressChange?: (choices: QuestionnaireChoices, index: number) => void;
}

export function UserInputQuestionnaire(props: UserInputQuestionnaireProps): JSX.Element {
  const fromHistory = props.submittedAnswers !== undefined;
  const firstIndex = Math.min(Math.max(0, props.initialIndex ?? 0), Math.max(0, props.questions.length - 1));
  const [index, setIndex] = createSignal(firstIndex);
  const [choices, setChoices] = createSignal<QuestionnaireChoices>(props.initialChoices ?? emptyChoices());
  const [submitted, setSubmitted] = createSignal<Record<string, string> | null>(props.submittedAnswers ?? null);
  const [remaining, setRemaining] = createSignal(props.initialRemaining ?? QUESTIONNAIRE_SECONDS);
  const viewed = new Set<number>(!fromHistory && props.questions.length > 0 ? [firstIndex] : []);
  const customStarted = new Set<number>();
  let navigations = 0;
  const createdAt = Date.now();
  let timer: ReturnType<typeof setInterval> | undefined;

  const count = () => props.questions.length;
  const current = () => props.questions[index()];
  const answers = () => answersOf(props.questions, choices());
  const disabled = () => !!props.busy;

  const common = (): Properties => {
    const c = choices();
    const selectedCustom = props.questions.filter((q) => c.customSelected[q.question]);
    return {
      question_count: count(),
      viewed_count: viewed.size,
      answered_count: answeredCount(answers()),
      current_index: count() === 0 ? 0 : index() + 1,
      elapsed_seconds: Math.round((Date.now() - createdAt) / 1000),
      remaining_seconds: remaining(),
      navigation_count: navigations,
      has_custom_selected: selectedCustom.length > 0,
      custom_selected_count: selectedCustom.length,
      has_custom_answer: selectedCustom.some((q) => (c.customText[q.question] ?? "").trim() !== ""),
    };
  };

  const stopTimer = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  const finish = (how: "submit" | "skip" | "timeout") => {
    if (submitted()) return;
    stopTimer();
    const properties = common();
    const browsed = viewed.size > 1 || navigations > 0;
    const given = how === "skip" ? {} : answers();
    if (how === "submit") {
      track("questionnaire_submitted", {
        ...properties,
        outcome: "submit",
        completed_all_questions: answeredCount(given) >= count(),
      });
    } else {
      const pattern = endingPattern(how, answeredCount(answers()), count(), browsed);
      if (how === "skip") track("questionnaire_skipped", { ...properties, outcome: "skip", skip_pattern: pattern });
      else track("questionnaire_timed_out", { ...properties, outcome: "timeout", timeout_pattern: pattern });
    }
    setSubmitted(given);
    props.onSubmit?.(given);
  };

  const update = (next: QuestionnaireChoices) => {
    setChoices(next);
    props.onProgressChange?.(next, index());
    props.onAnswersChange?.(answersOf(props.questions, next));
  };

  const move = (to: number, method?: "header" | "primary") => {
    if (to < 0 || to >= count() || to === index()) return;
    const forward = to > index();
    setIndex(to);
    props.onProgressChange?.(choices(), to);
    viewed.add(to);
    navigations += 1;
    if (forward)
      track("questionnaire_next_clicked", {
        ...common(),
        direction: "next",
        navigation_method: method ?? "header",
        target_index: to + 1,
      });
    else track("questionnaire_previous_clicked", { ...common(), direction: "previous", target_index: to + 1 });
  };

  const pickOption = (question: UserInputQuestion, label: string) => {
    const wasSelected = isOptionSelected(choices(), question, label);
    update(chooseOption(choices(), question, label));
    track("questionnaire_option_clicked", {
      ...common(),
      question_index: index() + 1,
      answer_source: "option",
      multi_select: question.multi_select,
      ...(question.multi_select ? { answer_action: wasSelected ? "deselect" : "select" } : {}),
    });
  };

  const typeCustom = (question: UserInputQuestion, text: string) => {
    const c = choices();
    update({ ...c, customText: { ...c.customText, [question.question]: text } });
    if (text.trim() !== "" && !customStarted.has(index())) {
      customStarted.add(index());
      track("questionnaire_custom_input_started", {
        ...common(),
        question_index: index() + 1,
        multi_select: question.multi_select,
      });
    }
  };

  onMount(() => {
    if (fromHistory) return;
    if (remaining() <= 0) {
      finish("timeout");
      return;
    }
    timer = setInterval(() => {
      const next = remaining() - 1;
      setRemaining(Math.max(0, next));
      if (next <= 0) finish("timeout");
    }, 1000);
  });
  onCleanup(stopTimer);

  const headerText = () => current()?.header || props.questions[0]?.header || "";

  return (
    <Show when={submitted()} fallback={<LiveCard />}>
      {(given) => <ResultCard answers={given()} />}
    </Show>
  );

  function LiveCard(): JSX.Element {
    let card!: HTMLDivElement;
    onMount(() => onCleanup(trackExposure(card, "questionnaire_card_exposed", common)));
    const isLast = () => index() >= count() - 1;
    // 继续 takes the person to the next question: its chosen option, else its first, has the
    // focus, so they hear the question before the same button, now 提交, could send it.
    const goOn = () => {
      move(index() + 1, "primary");
      const chosen = card.querySelector<HTMLElement>(`${CHOICES} [aria-checked=true]`);
      (chosen ?? card.querySelector<HTMLElement>(`${CHOICES} [aria-checked]`))?.focus();
    };
    return (
      <div
        ref={card}
        role="group"
        aria-label={QUESTIONNAIRE_LABEL}
        class="w-full max-w-[600px] rounded-[12px] border border-gray-slate-5 bg-white p-[16px]"
      >
        <div class="flex items-center justify-between gap-[8px]">
          <div class="flex min-w-0 items-center gap-[6px] text-[14px] font-medium text-gray-slate-12">
            <MessageCircleQuestion size={16} aria-hidden="true" />
            <span class="truncate">{headerText()}</span>
            <Show when={current()}>
              {(question) => (
                <span class="rounded-[4px] bg-gray-slate-3 px-[6px] text-[12px] font-normal text-gray-slate-11">
                  {question().multi_select ? QUESTIONNAIRE_TEXTS.multi : QUESTIONNAIRE_TEXTS.single}
                </span>
              )}
            </Show>
          </div>
          <div class="flex items-center gap-[4px] text-[12px] text-gray-slate-11">
            <button
              type="button"
              aria-label={QUESTIONNAIRE_TEXTS.previous}
              disabled={disabled() || index() <= 0}
              onClick={() => move(index() - 1)}
            >
              <ChevronLeft size={14} aria-hidden="true" />
            </button>
            <span>{count() === 0 ? "0 / 0" : `${index() + 1} / ${count()}`}</span>
            <button
              type="button"
              aria-label={QUESTIONNAIRE_TEXTS.next}
              disabled={disabled() || isLast()}
              onClick={() => move(index() + 1, "header")}
            >
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          </div>
        </div>
        <Show when={current()}>{(question) => <QuestionBody question={question()} />}</Show>
        <Show when={props.failure}>
          <p role="alert" class="mt-[10px] text-[13px] text-red-600">
            {QUESTIONNAIRE_TEXTS.failed}
            {props.failure}
          </p>
        </Show>
        <div class="mt-[14px] flex flex-col items-stretch gap-[6px]">
          <button
            type="button"
            disabled={disabled() || count() === 0}
            onClick={() => (isLast() ? finish("submit") : goOn())}
            class="h-[34px] rounded-[8px] bg-gray-slate-12 text-[13px] text-gray-slate-1 disabled:bg-gray-slate-6"
          >
            {isLast() ? QUESTIONNAIRE_TEXTS.submit : QUESTIONNAIRE_TEXTS.continue}
          </button>
          <button
            type="button"
            disabled={disabled()}
            onClick={() => finish("skip")}
            class="h-[30px] text-[12px] text-gray-slate-11"
          >
            {`${QUESTIONNAIRE_TEXTS.skipAll}(${remaining()}s)`}
          </button>
        </div>
      </div>
    );
  }

  function QuestionBody(bodyProps: { question: UserInputQuestion }): JSX.Element {
    const question = () => bodyProps.question;
    const customSelected = () => !!choices().customSelected[question().question];
    const customText = () => choices().customText[question().question] ?? "";
    // One choice of a single-choice question is a radio in its group; of a multiple-choice
    // question a checkbox.
    const choiceRole = () => (question().multi_select ? "checkbox" : "radio");
    const questionId = createUniqueId();
    return (
      <div class="mt-[12px]">
        <p id={questionId} class="text-[14px] text-gray-slate-12">{`${index() + 1}. ${question().question}`}</p>
        <div
          role={question().multi_select ? "group" : "radiogroup"}
          aria-labelledby={questionId}
          data-choices=""
          class="mt-[8px] flex flex-col gap-[6px]"
          onKeyDown={moveAmongChoices}
        >
          <For each={question().options}>
            {(option, at) => {
              const selected = () => isOptionSelected(choices(), question(), option.label);
              // Named by its letter and label; its explanation is its description.
              const optionId = createUniqueId();
              return (
                <button
                  type="button"
                  role={choiceRole()}
                  aria-checked={selected()}
                  aria-labelledby={`${optionId}-label`}
                  aria-describedby={option.description ? `${optionId}-description` : undefined}
                  disabled={disabled()}
                  onClick={() => pickOption(question(), option.label)}
                  class={`flex items-start gap-[8px] rounded-[8px] border px-[10px] py-[8px] text-left ${
                    selected() ? "border-[var(--brand-default)]" : "border-gray-slate-5"
                  }`}
                >
                  <Show
                    when={selected()}
                    fallback={<Circle size={14} aria-hidden="true" class="mt-[2px] text-gray-slate-8" />}
                  >
                    <CircleCheck size={14} aria-hidden="true" class="mt-[2px] text-[var(--brand-default)]" />
                  </Show>
                  <span class="flex flex-col">
                    <span id={`${optionId}-label`} class="text-[13px]">
                      {`${optionLetter(at())}. `}
                      <b>{option.label}</b>
                    </span>
                    <Show when={option.description}>
                      <span id={`${optionId}-description`} class="text-[12px] text-gray-slate-10">
                        {option.description}
                      </span>
                    </Show>
                  </span>
                </button>
              );
            }}
          </For>
          <div
            class={`flex flex-col gap-[6px] rounded-[8px] border px-[10px] py-[8px] ${
              customSelected() ? "border-[var(--brand-default)]" : "border-gray-slate-5"
            }`}
          >
            <button
              type="button"
              role={choiceRole()}
              aria-checked={customSelected()}
              disabled={disabled()}
              onClick={() => update(chooseCustom(choices(), question()))}
              class="flex items-center gap-[8px] text-left text-[13px]"
            >
              <Show
                when={customSelected()}
                fallback={<Circle size={14} aria-hidden="true" class="text-gray-slate-8" />}
              >
                <CircleCheck size={14} aria-hidden="true" class="text-[var(--brand-default)]" />
              </Show>
              {`${optionLetter(question().options.length)}. ${QUESTIONNAIRE_TEXTS.custom}`}
            </button>
            <Show
              when={customSelected()}
              fallback={
                <span class={`text-[12px] ${customText().trim() ? "text-gray-slate-12" : "text-gray-slate-8"}`}>
                  {customText().trim() || QUESTIONNAIRE_TEXTS.customPlaceholder}
                </span>
              }
            >
              <input
                type="text"
                aria-label={QUESTIONNAIRE_TEXTS.custom}
                placeholder={QUESTIONNAIRE_TEXTS.customPlaceholder}
                value={customText()}
                disabled={disabled()}
                onInput={(event) => typeCustom(question(), event.currentTarget.value)}
                class="rounded-[6px] border border-gray-slate-5 px-[8px] py-[4px] text-[13px]"
              />
            </Show>
          </div>
        </div>
      </div>
    );
  }

  // The arrows move between the choices of a question, as in any group of radios or checkboxes;
  // Space or Enter chooses.
  function moveAmongChoices(event: KeyboardEvent & { currentTarget: HTMLElement }) {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    if (step === undefined) return;
    const choices = Array.from(event.currentTarget.querySelectorAll<HTMLElement>("[aria-checked]:not(:disabled)"));
    const at = choices.indexOf(document.activeElement as HTMLElement);
    if (at < 0 || choices.length === 0) return;
    event.preventDefault();
    choices[(at + step + choices.length) % choices.length]?.focus();
  }

  function ResultCard(resultProps: { answers: Record<string, string> }): JSX.Element {
    let card!: HTMLDivElement;
    const expired = props.expired === true;
    onMount(() => {
      if (expired) return;
      onCleanup(
        trackExposure(card, "questionnaire_result_exposed", () => ({
          ...common(),
          result_source: fromHistory ? "history" : "current_session",
        })),
      );
    });
    return (
      <div
        ref={card}
        role="group"
        aria-label="问卷结果"
        data-status={expired ? "expired" : "answered"}
        class="w-full max-w-[600px] rounded-[12px] border border-gray-slate-5 bg-white p-[16px]"
      >
        <div class="flex items-center gap-[6px] text-[14px] font-medium text-gray-slate-12">
          <MessageCircleQuestion size={16} aria-hidden="true" />
          <span class="truncate">{props.questions[0]?.header ?? ""}</span>
        </div>
        <ol class="mt-[10px] flex flex-col gap-[8px]">
          <For each={props.questions}>
            {(question, at) => {
              const answer = () => resultProps.answers[question.question] ?? "";
              return (
                <li class="text-[13px]">
                  <p class="text-gray-slate-11">{`${at() + 1}. ${question.question}`}</p>
                  <Show when={!expired}>
                    <Show
                      when={answer().trim()}
                      fallback={<p class="text-gray-slate-8">{QUESTIONNAIRE_TEXTS.noPreference}</p>}
                    >
                      <p class="font-semibold text-gray-slate-12">{answer()}</p>
                    </Show>
                  </Show>
                </li>
              );
            }}
          </For>
        </ol>
        <Show when={expired}>
          <p class="mt-[12px] rounded-[8px] bg-gray-slate-2 px-[12px] py-[8px] text-[13px] text-gray-slate-11">
            {REQUEST_ENDED}
          </p>
        </Show>
      </div>
    );
  }
}
