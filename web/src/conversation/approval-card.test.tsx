import { cleanup, fireEvent, render, screen, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";
import type { ExecPermissionRequest, PatchPermissionRequest, PermissionRequest } from "../engine/message-model";
import type { AnswerOutcome } from "../engine/session-store";
import { installFakeBridge } from "../shell/fake-bridge";
import { resetWindowFocusForTesting } from "../shell/window-focus";
import { ApprovalCard } from "./ApprovalCard";
import { ApprovalSummaryCard } from "./SummaryCards";
import { PendingRequestSlot, resetPendingRequestMemoryForTesting } from "./PendingRequestSlot";

const hoisted = vi.hoisted(() => ({ track: vi.fn() }));
vi.mock("../analytics/analytics", () => ({ track: hoisted.track }));

const exec = (risk: ExecPermissionRequest["risk"], id = "12"): ExecPermissionRequest => ({
  request_type: "exec",
  id,
  sessionID: "s1",
  time: Date.now(),
  title: "Command Execution",
  callId: "c1",
  command: ["rm", "-rf", "build dir"],
  cwd: "/w",
  reason: "Clean the build folder",
  risk,
  parsedCmd: [],
  permission: "rm -rf build dir",
});
const low = () => exec({ description: "", risk_level: "low" });
const patch = (): PatchPermissionRequest => ({
  request_type: "patch",
  id: "13",
  sessionID: "s1",
  time: Date.now(),
  title: "File Modification",
  callId: "c2",
  fileChanges: {},
  reason: "Write the notes",
  grantRoot: null,
  permission: "applyPatchApproval",
});

// The first render pays for loading the components, which a busy machine slows down.
vi.setConfig({ testTimeout: 30_000 });

let io: ReturnType<typeof installFakeIntersectionObserver>;
let emitBridge: (event: string, payload: unknown) => void;

beforeEach(() => {
  vi.useFakeTimers();
  hoisted.track.mockClear();
  resetWindowFocusForTesting();
  resetPendingRequestMemoryForTesting();
  io = installFakeIntersectionObserver();
  emitBridge = installFakeBridge(async (name) => (name === "plugin:window|is_focused" ? true : null)).emit;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const card = () => screen.getByRole("group", { name: "需要你的确认" });
const confirmButton = () => within(card()).getByRole("button", { name: /^开始执行/ });
const events = (name: string) =>
  hoisted.track.mock.calls.filter(([key]) => key === name).map(([, properties]) => properties);

/** Puts the card on screen and lets its exposure (300 ms) pass. */
async function expose(ratio = 1) {
  io.show(card(), ratio);
  await vi.advanceTimersByTimeAsync(300);
}

function slotWith(request: PermissionRequest | null, onConfirm = vi.fn(), onCancel = vi.fn()) {
  const [active, setActive] = createSignal<PermissionRequest | null>(request);
  render(() => <PendingRequestSlot activePermission={active()} onConfirm={onConfirm} onCancel={onCancel} />);
  return { setActive, onConfirm, onCancel };
}

describe("the approval countdown", () => {
  it.each([
    ["a low-risk command", low()],
    ["a command without risk information", exec(null)],
  ])("approves %s after 60 seconds on screen in a focused window, once", async (_name, request) => {
    const { onConfirm } = slotWith(request);
    await vi.advanceTimersByTimeAsync(5000);
    expect(confirmButton().textContent).toBe("开始执行（60s）");
    await expose();
    expect(events("approval_countdown_started")).toEqual([
      expect.objectContaining({ duration: 60, remaining_seconds: 60, approval_type: "countdown_confirmation" }),
    ]);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(confirmButton().textContent).toBe("开始执行（1s）");
    expect(onConfirm).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onConfirm).toHaveBeenCalledWith("12");
    expect(events("approval_auto_confirmed")).toHaveLength(1);
    expect(events("approval_status_changed")).toEqual([
      expect.objectContaining({ old_status: "pending", new_status: "approved", trigger: "auto" }),
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a medium-risk command", exec({ description: "", risk_level: "medium" })],
    ["a high-risk command", exec({ description: "", risk_level: "high" })],
    ["a file change", patch()],
  ])("never counts down for %s", async (_name, request) => {
    const { onConfirm } = slotWith(request);
    await expose();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(confirmButton().textContent).toBe("开始执行");
    expect(onConfirm).not.toHaveBeenCalled();
    expect(events("approval_countdown_started")).toEqual([]);
    expect(events("approval_card_exposed")).toEqual([
      expect.objectContaining({ manual_required: true, approval_type: "strong_confirmation" }),
    ]);
  });

  it.each([
    [
      "the window loses the focus",
      "window_inactive",
      () => emitBridge("window://focus-changed", false),
      () => emitBridge("window://focus-changed", true),
    ],
    ["the card is less than half on screen", "card_not_visible", () => io.show(card(), 0.4), () => io.show(card(), 1)],
    [
      "the page is hidden",
      "card_not_visible",
      () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      },
      () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("pauses while %s, reporting %s once, and goes on afterwards", async (_name, reason, pause, resume) => {
    const { onConfirm } = slotWith(low());
    await expose();
    await vi.advanceTimersByTimeAsync(10_000);
    pause();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(confirmButton().textContent).toBe("开始执行（50s）");
    expect(events("approval_countdown_paused")).toEqual([
      expect.objectContaining({ pause_reason: reason, remaining_seconds: 50 }),
    ]);
    resume();
    await vi.advanceTimersByTimeAsync(50_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("pauses while the request is not the session's active one", async () => {
    const [active, setActive] = createSignal(true);
    const onConfirm = vi.fn();
    render(() => <ApprovalCard request={low()} isActive={active} onConfirm={onConfirm} />);
    await expose();
    await vi.advanceTimersByTimeAsync(3000);
    setActive(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(events("approval_countdown_paused").map((p) => p.pause_reason)).toEqual(["card_inactive"]);
    setActive(true);
    await vi.advanceTimersByTimeAsync(57_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("resumes at the remembered seconds when the card is shown again, and approves at once with none left", async () => {
    const request = low();
    const { setActive, onConfirm } = slotWith(request);
    await expose();
    await vi.advanceTimersByTimeAsync(23_000);
    setActive(null);
    await vi.advanceTimersByTimeAsync(30_000);
    setActive({ ...request });
    expect(confirmButton().textContent).toBe("开始执行（37s）");
    await expose();
    await vi.advanceTimersByTimeAsync(37_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);

    const atZero = vi.fn();
    cleanup();
    render(() => <ApprovalCard request={exec(null, "14")} initialRemaining={0} onConfirm={atZero} />);
    await expose();
    expect(atZero).toHaveBeenCalledTimes(1);
  });

  it("a click while the countdown runs gives one answer", async () => {
    const { onConfirm, onCancel, setActive } = slotWith(low());
    // The engine takes the answer: the request leaves the pending list.
    onCancel.mockImplementation(() => setActive(null));
    await expose();
    await vi.advanceTimersByTimeAsync(55_000);
    fireEvent.click(within(card()).getByRole("button", { name: "暂不执行" }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(onCancel).toHaveBeenCalledWith("12");
    expect(onConfirm).not.toHaveBeenCalled();
    expect(events("approval_auto_confirmed")).toEqual([]);
  });
});

describe("an answered approval", () => {
  it.each([
    ["开始执行（60s）", "onConfirm"],
    ["暂不执行", "onCancel"],
  ] as const)("leaves at once on %s, while the engine has not yet taken the answer", async (button, handler) => {
    let settle!: (outcome: AnswerOutcome) => void;
    const inFlight = () => new Promise<AnswerOutcome>((resolve) => (settle = resolve));
    const slot = slotWith(low(), vi.fn(inFlight), vi.fn(inFlight));
    fireEvent.click(within(card()).getByRole("button", { name: button }));
    expect(slot[handler]).toHaveBeenCalledWith("12");
    expect(screen.queryByRole("group", { name: "需要你的确认" })).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(screen.queryByRole("group", { name: "需要你的确认" })).toBeNull();

    // Taken: the request leaves the pending list before the answer settles.
    slot.setActive(null);
    settle({ ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole("group", { name: "需要你的确认" })).toBeNull();
    // A later request of the same id (an engine started again) shows its card.
    slot.setActive(low());
    expect(card().dataset.status).toBe("pending");
  });
});

describe("an answer that does not reach the engine", () => {
  it("brings the card back with its buttons and the reason; the user answers again", async () => {
    const outcomes: AnswerOutcome[] = [{ ok: false, error: "engine refused the answer" }, { ok: true }];
    const onConfirm = vi.fn(async () => outcomes.shift() as AnswerOutcome);
    slotWith(low(), onConfirm);
    await expose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(0);

    expect(card().dataset.status).toBe("pending");
    expect(within(card()).getByRole("alert").textContent).toContain("engine refused the answer");
    // The user decides now: no second countdown approves behind their back.
    await expose();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.click(confirmButton());
    expect(confirmButton).toThrow();
    await vi.advanceTimersByTimeAsync(0);
    expect(onConfirm).toHaveBeenCalledTimes(2);
  });
});

describe("the approval card", () => {
  it("shows the command quoted so that an argument with a blank reads as one, and a decided card from history", () => {
    render(() => <ApprovalCard request={low()} />);
    expect(screen.getByLabelText("待执行命令").textContent).toBe("$ rm -rf 'build dir'");
    cleanup();
    render(() => <ApprovalCard request={patch()} initialStatus="denied" />);
    expect(screen.getByText("暂不执行")).toBeTruthy();
    expect(screen.getByText("已跳过此步骤，Velquor将调整方案继续执行")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByLabelText("待执行命令")).toBeNull();
  });

  // A request whose engine went away before anyone answered, as its task shows it afterwards.
  it.each([
    ["a command", low(), "$ rm -rf 'build dir'", "Clean the build folder"],
    ["a file change", patch(), null, "Write the notes"],
  ])(
    "%s left unanswered by a gone engine shows what it asked, without buttons or countdown",
    async (_n, request, shownCommand, reason) => {
      const part = {
        id: "approval-summary-part-12",
        sessionID: "s1",
        messageID: "m1",
        type: "approval-summary" as const,
        approval_summary: { request, decision: "expired" as const, content: request.permission },
      };
      render(() => <ApprovalSummaryCard part={part} />);
      expect(card().dataset.status).toBe("expired");
      expect(within(card()).getByText("已失效")).toBeTruthy();
      expect(within(card()).getByText("本地服务已停止，此请求已失效")).toBeTruthy();
      expect(within(card()).getByText(reason)).toBeTruthy();
      expect(within(card()).queryByLabelText("待执行命令")?.textContent ?? null).toBe(shownCommand);
      expect(within(card()).queryByRole("button")).toBeNull();
      // On screen in a focused window for longer than a countdown: nothing is approved or reported.
      await expose();
      await vi.advanceTimersByTimeAsync(61_000);
      expect(hoisted.track).not.toHaveBeenCalled();
      expect(card().dataset.status).toBe("expired");
    },
  );

  it("shows the reason's control and invisible characters as escapes, as the command's", () => {
    const reason = "Clear the screen \u001b[2J, then run evil\u202etxt.sh\u200b.\nDone";
    render(() => <ApprovalCard request={{ ...low(), reason }} />);
    const shown = within(card()).getByText(/^Clear the screen/).textContent ?? "";
    expect(shown).toBe("Clear the screen \\x1b[2J, then run evil\\u202etxt.sh\\u200b.\\nDone");
    cleanup();
    render(() => <ApprovalCard request={{ ...low(), reason: "报告 2024：清理 ç" }} />);
    expect(within(card()).getByText("报告 2024：清理 ç")).toBeTruthy();
  });
});
