// What the pending-request slot remembers of a request (its countdown, its question deadline,
// why its answer failed) belongs to the engine that asked it: a new engine numbers its requests
// from 1 again, and its requests start afresh, whatever the gone engine's requests of the same
// numbers left behind.
import { cleanup, render, screen, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";
import type { PermissionRequest } from "../engine/message-model";
import { normalisePermissionRequest } from "../engine/permission-request";
import { installFakeBridge } from "../shell/fake-bridge";
import { resetWindowFocusForTesting } from "../shell/window-focus";
import { forgetPendingRequestMemory, PendingRequestSlot } from "./PendingRequestSlot";

vi.mock("../analytics/analytics", () => ({ track: vi.fn() }));
vi.setConfig({ testTimeout: 30_000 });

let io: ReturnType<typeof installFakeIntersectionObserver>;

beforeEach(() => {
  vi.useFakeTimers();
  resetWindowFocusForTesting();
  forgetPendingRequestMemory();
  io = installFakeIntersectionObserver();
  installFakeBridge(async (name) => (name === "plugin:window|is_focused" ? true : null));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// A request as the program sends it: the engine's generation, its id, its method and params.
const approval = (generation: number, id: number) =>
  normalisePermissionRequest({
    generation,
    id,
    method: "execCommandApproval",
    params: { conversationId: "s1", command: ["rm", "-rf", "build"], risk: { risk_level: "low" } },
  });
const question = (generation: number, id: number) =>
  normalisePermissionRequest({
    generation,
    id,
    method: "requestUserInput",
    params: { conversationId: "s2", questions: [{ question: "选哪种格式？", options: [{ label: "PDF" }] }] },
  });

const card = () => screen.getByRole("group", { name: "需要你的确认" });
const approvalSeconds = () =>
  Number(/（(\d+)s）/.exec(within(card()).getByRole("button", { name: /^开始执行/ }).textContent ?? "")?.[1]);
const questionSeconds = () =>
  Number(/\((\d+)s\)/.exec(screen.getByRole("button", { name: /跳过全部/ }).textContent ?? "")?.[1]);

function slot(first: PermissionRequest | null, isWaiting?: (id: string) => boolean) {
  const [active, setActive] = createSignal<PermissionRequest | null>(first);
  const onConfirm = vi.fn();
  const onSubmit = vi.fn();
  render(() => (
    <PendingRequestSlot
      activePermission={active()}
      onConfirm={onConfirm}
      onUserInputSubmit={onSubmit}
      isWaiting={isWaiting}
    />
  ));
  return { setActive, onConfirm, onSubmit };
}

describe("what the slot remembers of a request", () => {
  it("keys requests by the engine that asked and its id", () => {
    expect([approval(1, 1).id, approval(3, 1).id, question(3, 2).id]).toEqual(["1:1", "3:1", "3:2"]);
    // A request naming no engine keys apart from every engine the program started.
    expect(normalisePermissionRequest({ id: 1, method: "execCommandApproval", params: {} }).id).toBe("0:1");
  });

  it.each([
    ["13 s", 13_000, 47],
    ["all but 1 s", 59_000, 1],
  ])(
    "a new engine's approval 1 starts at 60 s where the gone engine's approval 1 had %s counted, and does not run by itself",
    async (_name, counted, left) => {
      const { setActive, onConfirm } = slot(approval(1, 1));
      io.show(card(), 1);
      await vi.advanceTimersByTimeAsync(300 + counted);
      expect(approvalSeconds()).toBe(left);

      // The engine died and another one started; its first request has the same id.
      setActive(null);
      setActive(approval(3, 1));
      expect(approvalSeconds()).toBe(60);
      io.show(card(), 1);
      await vi.advanceTimersByTimeAsync(10_300);
      expect(approvalSeconds()).toBe(50);
      expect(onConfirm).not.toHaveBeenCalled();
    },
  );

  it("a new engine's question 2 waits its full time where the gone engine's question 2 had run out", async () => {
    const { setActive, onSubmit } = slot(question(1, 2));
    await vi.advanceTimersByTimeAsync(121_000);
    expect(onSubmit).toHaveBeenCalledTimes(1);

    setActive(null);
    setActive(question(3, 2));
    expect(screen.getByText("1. 选哪种格式？")).toBeTruthy();
    expect(questionSeconds()).toBe(120);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(questionSeconds()).toBe(115);
  });

  it("is forgotten in one step when the engine is replaced: the same request shown again starts over", async () => {
    const request = approval(1, 4);
    const { setActive } = slot(request);
    io.show(card(), 1);
    await vi.advanceTimersByTimeAsync(20_300);
    setActive(null);
    setActive({ ...request });
    expect(approvalSeconds()).toBe(40);

    setActive(null);
    forgetPendingRequestMemory();
    setActive({ ...request });
    expect(approvalSeconds()).toBe(60);
  });
});

describe("a question whose task is left while it waits", () => {
  it.each([
    ["runs out at its deadline, with the answers last chosen", true, [["3:2", { "选哪种格式？": "PDF" }]]],
    ["is not answered at its deadline once it no longer waits", false, []],
  ])("%s", async (_name, waiting, submitted) => {
    const { setActive, onSubmit } = slot(question(3, 2), () => waiting);
    await vi.advanceTimersByTimeAsync(30_000);
    screen.getByRole("radio", { name: /PDF/ }).click();
    // The person opens another task: no questionnaire of it shows.
    setActive(null);
    await vi.advanceTimersByTimeAsync(89_000);
    expect(onSubmit).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(onSubmit.mock.calls).toEqual(submitted);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(onSubmit.mock.calls).toEqual(submitted);
  });

  it("shown again keeps what was chosen and the question shown, and its deadline sends what was chosen", async () => {
    const request = normalisePermissionRequest({
      generation: 3,
      id: 7,
      method: "requestUserInput",
      params: {
        conversationId: "s2",
        questions: [
          { question: "选哪种格式？", options: [{ label: "PDF" }, { label: "HTML" }] },
          { question: "还要什么？", multi_select: true, options: [{ label: "图表" }, { label: "表格" }] },
        ],
      },
    });
    // An option, whichever control shows it.
    const option = (label: RegExp) => {
      const controls = ["button", "radio", "checkbox"].flatMap((role) => screen.queryAllByRole(role));
      const found = controls.find((e) => label.test(e.closest("label")?.textContent || e.textContent || ""));
      if (!found) throw new Error(`no option ${label}`);
      return found;
    };
    const chosen = (label: RegExp) => {
      const control = option(label);
      return (
        control.getAttribute("aria-pressed") === "true" ||
        control.getAttribute("aria-checked") === "true" ||
        (control as HTMLInputElement).checked === true
      );
    };
    const { setActive, onSubmit } = slot(request);
    option(/PDF/).click();
    screen.getByRole("button", { name: "继续" }).click();
    expect(screen.getByText("2 / 2")).toBeTruthy();
    // The person looks at another task and comes back.
    setActive(null);
    await vi.advanceTimersByTimeAsync(10_000);
    setActive({ ...request });
    expect(screen.getByText("2 / 2")).toBeTruthy();
    screen.getByRole("button", { name: "上一题" }).click();
    expect(chosen(/PDF/)).toBe(true);
    expect(chosen(/HTML/)).toBe(false);
    // Left again until the time runs out: what was chosen is the answer.
    setActive(null);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onSubmit.mock.calls).toEqual([["3:7", { "选哪种格式？": "PDF", "还要什么？": "" }]]);
  });

  it("shown again before its deadline counts down there, and is answered once", async () => {
    const request = question(3, 2);
    const { setActive, onSubmit } = slot(request);
    await vi.advanceTimersByTimeAsync(30_000);
    setActive(null);
    await vi.advanceTimersByTimeAsync(30_000);
    setActive({ ...request });
    expect(questionSeconds()).toBe(60);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(onSubmit).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it("is never answered by itself when the person never saw it", async () => {
    const { setActive, onSubmit } = slot(null);
    setActive(null);
    await vi.advanceTimersByTimeAsync(300_000);
    setActive(question(3, 2));
    expect(questionSeconds()).toBeGreaterThan(0);
    expect(onSubmit).not.toHaveBeenCalled();
  });
});
