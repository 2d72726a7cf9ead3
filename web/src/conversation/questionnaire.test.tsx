import { cleanup, fireEvent, render, screen, within } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserInputPermissionRequest, UserInputQuestion } from "../engine/message-model";
import type { AnswerOutcome } from "../engine/session-store";
import { PendingRequestSlot, resetPendingRequestMemoryForTesting } from "./PendingRequestSlot";
import { answersOf, chooseCustom, chooseOption, emptyChoices, endingPattern } from "./questionnaire";
import { UserInputSummaryCard } from "./SummaryCards";
import { UserInputQuestionnaire } from "./UserInputQuestionnaire";

const hoisted = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../analytics/analytics", () => ({ track: hoisted.track }));
vi.setConfig({ testTimeout: 30_000 });

const question = (text: string, multi: boolean, labels = ["A1", "B1", "C1"]): UserInputQuestion => ({
  header: "偏好",
  question: text,
  multi_select: multi,
  options: labels.map((label) => ({ label, description: `${label} 说明` })),
});
const three = [
  question("格式？", false, ["PDF", "HTML"]),
  question("内容？", true, ["图表", "表格"]),
  question("语气？", false, ["正式", "轻松"]),
];
const events = (name: string) =>
  hoisted.track.mock.calls.filter(([key]) => key === name).map(([, properties]) => properties);

beforeEach(() => {
  vi.useFakeTimers();
  hoisted.track.mockClear();
  resetPendingRequestMemoryForTesting();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("questionnaire answers", () => {
  const single = question("Q1", false);
  const multi = question("Q2", true);
  it.each<[string, (c: ReturnType<typeof emptyChoices>) => ReturnType<typeof emptyChoices>, Record<string, string>]>([
    ["nothing chosen", (c) => c, { Q1: "", Q2: "" }],
    [
      "a single choice replaced by another",
      (c) => chooseOption(chooseOption(c, single, "A1"), single, "B1"),
      { Q1: "B1", Q2: "" },
    ],
    [
      "multiple choices in the order chosen, with the custom text last",
      (c) => {
        const picked = chooseCustom(chooseOption(chooseOption(c, multi, "B1"), multi, "A1"), multi);
        return { ...picked, customText: { Q2: "  自己的  " } };
      },
      { Q1: "", Q2: "B1, A1, 自己的" },
    ],
    [
      "a multiple choice chosen twice is dropped",
      (c) => chooseOption(chooseOption(chooseOption(c, multi, "A1"), multi, "C1"), multi, "A1"),
      { Q1: "", Q2: "C1" },
    ],
    [
      "a single custom choice of blanks",
      (c) => ({ ...chooseCustom(chooseOption(c, single, "A1"), single), customText: { Q1: "   " } }),
      { Q1: "", Q2: "" },
    ],
    [
      "an option after the custom choice of a single question",
      (c) => chooseOption({ ...chooseCustom(c, single), customText: { Q1: "x" } }, single, "C1"),
      { Q1: "C1", Q2: "" },
    ],
  ])("%s", (_name, steps, expected) => {
    expect(answersOf([single, multi], steps(emptyChoices()))).toEqual(expected);
  });

  it.each([
    ["skip", 1, 3, false, "partial_answer_then_skip"],
    ["timeout", 2, 3, false, "partial_answer_timeout"],
    ["skip", 3, 3, false, "answered_all_then_skip"],
    ["timeout", 3, 3, true, "answered_all_timeout"],
    ["skip", 0, 3, true, "browse_then_skip"],
    ["timeout", 0, 0, false, "no_interaction_timeout"],
    ["skip", 0, 3, false, "immediate_skip"],
  ] as const)("%s with %i of %i answered (browsed %s) is %s", (ending, answered, count, browsed, pattern) => {
    expect(endingPattern(ending, answered, count, browsed)).toBe(pattern);
  });
});

describe("the questionnaire card", () => {
  it("walks through the questions and submits the answers keyed by question text", async () => {
    const onSubmit = vi.fn();
    const onAnswersChange = vi.fn();
    render(() => <UserInputQuestionnaire questions={three} onSubmit={onSubmit} onAnswersChange={onAnswersChange} />);
    expect(screen.getByText("1 / 3")).toBeTruthy();
    expect(screen.getByText("单选")).toBeTruthy();
    expect(screen.getByRole("button", { name: "上一题" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: /HTML/ }));
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    expect(screen.getByText("多选")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: /表格/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /图表/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: "C. 自定义" }));
    fireEvent.input(screen.getByPlaceholderText("请在此输入具体说明"), { target: { value: "配色" } });
    expect(onAnswersChange).toHaveBeenLastCalledWith({ "格式？": "HTML", "内容？": "表格, 图表, 配色", "语气？": "" });
    fireEvent.click(screen.getByRole("button", { name: "下一题" }));
    expect(screen.getByText("3 / 3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "提交" }));
    expect(onSubmit).toHaveBeenCalledWith({ "格式？": "HTML", "内容？": "表格, 图表, 配色", "语气？": "" });
    expect(events("questionnaire_submitted")).toEqual([
      expect.objectContaining({ completed_all_questions: false, answered_count: 2, navigation_count: 2 }),
    ]);
    // The result card: every question with its answer, an empty one as no preference.
    expect(screen.getByText("表格, 图表, 配色")).toBeTruthy();
    expect(screen.getByText("无特别偏好")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(200_000);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it("offers each question's choices as radios or checkboxes in a group named by the question", () => {
    render(() => <UserInputQuestionnaire questions={three} />);
    const first = screen.getByRole("radiogroup", { name: "1. 格式？" });
    const radios = within(first).getAllByRole("radio") as [HTMLElement, HTMLElement, HTMLElement];
    expect(radios).toEqual([
      within(first).getByRole("radio", { name: "A. PDF", description: "PDF 说明" }),
      within(first).getByRole("radio", { name: "B. HTML", description: "HTML 说明" }),
      within(first).getByRole("radio", { name: "C. 自定义" }),
    ]);
    fireEvent.click(radios[1]);
    expect(radios.map((radio) => radio.getAttribute("aria-checked"))).toEqual(["false", "true", "false"]);
    // The arrows move among the choices, round from the last to the first.
    radios[1].focus();
    fireEvent.keyDown(radios[1], { key: "ArrowDown" });
    expect(document.activeElement).toBe(radios[2]);
    fireEvent.keyDown(radios[2], { key: "ArrowDown" });
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    const second = screen.getByRole("group", { name: "2. 内容？" });
    const boxes = within(second).getAllByRole("checkbox") as [HTMLElement, HTMLElement, HTMLElement];
    fireEvent.click(boxes[0]);
    fireEvent.click(boxes[1]);
    expect(boxes.map((box) => box.getAttribute("aria-checked"))).toEqual(["true", "true", "false"]);
  });

  it("继续 moves the focus to the next question's choice, so Enter pressed again does not submit", () => {
    const onSubmit = vi.fn();
    render(() => (
      <UserInputQuestionnaire questions={[three[0], three[2]] as UserInputQuestion[]} onSubmit={onSubmit} />
    ));
    const next = screen.getByRole("button", { name: "继续" });
    next.focus();
    fireEvent.click(next);
    // Unanswered, the next question offers its first choice.
    expect(document.activeElement).toBe(screen.getByRole("radio", { name: /正式/ }));
    expect(screen.getByRole("button", { name: "提交" })).not.toBe(document.activeElement);
    expect(onSubmit).not.toHaveBeenCalled();
    // Back to the first question and on again: the choice made there is not the one focused,
    // the second question's chosen one is.
    fireEvent.click(screen.getByRole("radio", { name: /轻松/ }));
    fireEvent.click(screen.getByRole("button", { name: "上一题" }));
    screen.getByRole("button", { name: "继续" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    expect(document.activeElement).toBe(screen.getByRole("radio", { name: /轻松/ }));
  });

  it("running out of time sends what was chosen so far; skipping sends nothing even when answers were chosen", async () => {
    const timedOut = vi.fn();
    render(() => <UserInputQuestionnaire questions={three} onSubmit={timedOut} />);
    fireEvent.click(screen.getByRole("radio", { name: /PDF/ }));
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    fireEvent.click(screen.getByRole("checkbox", { name: /图表/ }));
    await vi.advanceTimersByTimeAsync(119_000);
    expect(screen.getByRole("button", { name: "跳过全部(1s)" })).toBeTruthy();
    expect(timedOut).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(timedOut).toHaveBeenCalledWith({ "格式？": "PDF", "内容？": "图表", "语气？": "" });
    expect(events("questionnaire_timed_out")).toEqual([
      expect.objectContaining({ timeout_pattern: "partial_answer_timeout" }),
    ]);

    cleanup();
    const skipped = vi.fn();
    render(() => <UserInputQuestionnaire questions={three} onSubmit={skipped} />);
    fireEvent.click(screen.getByRole("radio", { name: /PDF/ }));
    fireEvent.click(screen.getByRole("button", { name: /^跳过全部/ }));
    expect(skipped).toHaveBeenCalledWith({});
    expect(events("questionnaire_skipped")).toEqual([
      expect.objectContaining({ skip_pattern: "partial_answer_then_skip" }),
    ]);
  });

  it("without questions shows 0 / 0, cannot be submitted, and still times out with an empty answer", async () => {
    const onSubmit = vi.fn();
    render(() => <UserInputQuestionnaire questions={[]} onSubmit={onSubmit} />);
    expect(screen.getByText("0 / 0")).toBeTruthy();
    expect(screen.getByRole("button", { name: "提交" }).hasAttribute("disabled")).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onSubmit).toHaveBeenCalledWith({});
  });
});

describe("a questionnaire whose engine went away unanswered", () => {
  it("shows its questions and why it can no longer be answered, with no answers, controls or timer", async () => {
    const part = {
      id: "user-input-summary-part-13",
      sessionID: "s1",
      messageID: "m1",
      type: "user-input-summary" as const,
      user_input_summary: { questions: three, answers: {}, expired: true as const },
    };
    render(() => <UserInputSummaryCard part={part} />);
    const card = screen.getByRole("group", { name: "问卷结果" });
    expect(card.dataset.status).toBe("expired");
    expect(Array.from(card.querySelectorAll("li"), (li) => li.textContent)).toEqual([
      "1. 格式？",
      "2. 内容？",
      "3. 语气？",
    ]);
    expect(screen.getByText("本地服务已停止，此请求已失效")).toBeTruthy();
    expect(screen.queryByText("无特别偏好")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    await vi.advanceTimersByTimeAsync(200_000);
    expect(hoisted.track).not.toHaveBeenCalled();
  });
});

describe("a question in the pending-request slot", () => {
  const request = (receivedSecondsAgo: number): UserInputPermissionRequest => ({
    request_type: "user_input",
    id: "30",
    sessionID: "s1",
    time: Date.now() - receivedSecondsAgo * 1000,
    title: "Input Required",
    description: "",
    request: { conversationId: "s1", callId: "c", questions: [three[0] as UserInputQuestion] },
  });

  it("counts from when the request arrived, not from when it is shown", () => {
    render(() => <PendingRequestSlot activePermission={request(100)} />);
    expect(screen.getByRole("button", { name: "跳过全部(20s)" })).toBeTruthy();
  });

  it("a submission that fails comes back with the reason and a full time to answer again", async () => {
    const outcomes: AnswerOutcome[] = [{ ok: false, error: "engine is gone" }, { ok: true }];
    const onSubmit = vi.fn(async () => outcomes.shift() as AnswerOutcome);
    render(() => <PendingRequestSlot activePermission={request(119)} onUserInputSubmit={onSubmit} />);
    await vi.advanceTimersByTimeAsync(1000);
    expect(onSubmit).toHaveBeenCalledWith("30", { "格式？": "" });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole("alert").textContent).toContain("engine is gone");
    expect(screen.getByRole("button", { name: "跳过全部(120s)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /HTML/ }));
    fireEvent.click(screen.getByRole("button", { name: "提交" }));
    expect(onSubmit).toHaveBeenLastCalledWith("30", { "格式？": "HTML" });
    expect(onSubmit).toHaveBeenCalledTimes(2);
  });
});
