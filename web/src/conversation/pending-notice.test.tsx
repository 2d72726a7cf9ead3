import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PendingPermission } from "../engine/session-store";
import { noticeEntries, pendingType } from "./pending-notice";
import { PendingRequestNotice } from "./PendingRequestNotice";

vi.mock("../analytics/analytics", () => ({ track: vi.fn() }));
vi.setConfig({ testTimeout: 30_000 });

const pending = (id: string, sessionID: string, request_type: "exec" | "patch" | "user_input", receivedAt: number) =>
  ({ id, sessionID, request_type, receivedAt, time: receivedAt }) as unknown as PendingPermission;

afterEach(cleanup);

describe("pending notice entries", () => {
  it("one entry per session, newest first, keyed by its sorted requests and offer", () => {
    const entries = noticeEntries(
      [
        pending("7", "a", "exec", 100),
        pending("3", "a", "user_input", 300),
        pending("9", "b", "patch", 200),
        pending("1", "", "exec", 999),
      ],
      { c: { since: 250, requestId: "r1" }, b: { since: 50, requestId: "r2" } },
    );
    expect(entries).toEqual([
      { sessionId: "a", latestAt: 300, requestKey: "3|7", requestTypes: "exec,user_input" },
      { sessionId: "c", latestAt: 250, requestKey: "expert_offer:r1", requestTypes: "expert_offer" },
      { sessionId: "b", latestAt: 200, requestKey: "9|expert_offer:r2", requestTypes: "expert_offer,patch" },
    ]);
  });

  it.each([
    ["exec,user_input", "questionnaire_and_approval"],
    ["patch,user_input", "questionnaire_and_approval"],
    ["user_input", "questionnaire"],
    ["exec,patch", "approval"],
    ["expert_offer", "expert_offer"],
    ["exec,expert_offer", "expert_offer_and_approval"],
  ])("%s is %s", (types, expected) => {
    expect(pendingType(types)).toBe(expected);
  });
});

describe("the pending notice", () => {
  it("points to other sessions, stays quiet once looked at, and speaks again for a new request", async () => {
    const [requests, setRequests] = createSignal([pending("5", "b", "exec", 10), pending("6", "c", "exec", 20)]);
    const [current, setCurrent] = createSignal<string | null>("a");
    const onViewSession = vi.fn(async (id: string) => void setCurrent(id));
    render(() => (
      <PendingRequestNotice
        pendingPermissions={requests()}
        currentSessionId={current()}
        onViewSession={onViewSession}
      />
    ));
    expect(screen.getByText("有任务正在等待你的确认 ｜")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "去查看待确认任务，共 2 个" }));
    await vi.waitFor(() => expect(onViewSession).toHaveBeenCalledWith("c"));
    // In session c, only b is shown.
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "去查看待确认任务" })).toBeTruthy());
    // Moving on forgets every looked-at session but the current one's.
    setCurrent("a");
    expect(screen.getByRole("button", { name: "去查看待确认任务，共 2 个" })).toBeTruthy();
    setRequests([]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a session that could not be opened is pointed to again", async () => {
    const onViewSession = vi.fn(async () => {
      throw new Error("health check failed");
    });
    render(() => (
      <PendingRequestNotice
        pendingPermissions={[pending("5", "b", "exec", 10)]}
        currentSessionId={null}
        onViewSession={onViewSession}
      />
    ));
    fireEvent.click(screen.getByRole("button", { name: "去查看待确认任务" }));
    await vi.waitFor(() => expect(onViewSession).toHaveBeenCalledTimes(1));
    await vi.waitFor(() =>
      expect(screen.getByRole("button", { name: "去查看待确认任务" }).hasAttribute("disabled")).toBe(false),
    );
  });

  it("a new request in a session already looked at shows the notice again", async () => {
    const [requests, setRequests] = createSignal([pending("5", "b", "exec", 10)]);
    render(() => (
      <PendingRequestNotice pendingPermissions={requests()} currentSessionId="a" onViewSession={async () => {}} />
    ));
    fireEvent.click(screen.getByRole("button", { name: "去查看待确认任务" }));
    await vi.waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    setRequests([pending("5", "b", "exec", 10), pending("8", "b", "user_input", 30)]);
    expect(screen.getByRole("button", { name: "去查看待确认任务" })).toBeTruthy();
  });
});
