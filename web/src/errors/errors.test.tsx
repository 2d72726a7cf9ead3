import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushAnalytics, resetAnalyticsForTesting } from "../analytics/analytics";
import { installFakeBridge } from "../shell/fake-bridge";
import {
  ERROR_TEXTS,
  errorSlotText,
  isInsufficientCredits,
  isRetryingStreamError,
  isSensitiveContent,
  mapErrorText,
  reconnectNoticeText,
} from "./error-text";
import { AbortNotice, ErrorNotice, ReconnectNotice } from "./notices";

describe("error texts", () => {
  it.each([
    ["morvanta process is closed", "本地服务连接已断开，发送下一条消息时将自动重启"],
    ["Morvanta connection closed", "本地服务连接已断开，发送下一条消息时将自动重启"],
    ["morvanta client is closing", "本地服务连接已断开，发送下一条消息时将自动重启"],
    ["Error: Failed to write to morvanta stdin: Broken pipe", "本地服务连接已断开，发送下一条消息时将自动重启"],
    ["发送消息失败", "发送消息失败"],
    ["Morvanta not started", "Morvanta not started"],
  ])("the error slot shows %s as %s", (native, shown) => {
    expect(errorSlotText(native)).toBe(shown);
  });

  it("knows 47 codes", () => {
    expect(ERROR_TEXTS.size).toBe(47);
  });

  it.each([
    ["ERR_20203", "当前无访问权限，请检查令牌权限或接口配置"],
    ["ERR_20204", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20210", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20211", "当前接口类型暂不支持"],
    ["ERR_20212", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20214", "请求格式转换失败，请调整后重试"],
    ["ERR_20220", undefined],
    ["ERR_20223", "请求内容触发安全策略，请调整后重试"],
    ["ERR_20224", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20243", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20244", "当前系统处理请求较多，请稍等片刻后重试。"],
    ["ERR_20245", undefined],
    ["ERR_20803", undefined],
    ["ERR_20804", "当前服务器繁忙，请稍后新开对话窗口重试。"],
    ["ERR_20805", "当前积分余额不足，请升级额度后继续使用"],
    ["INSUFFICIENT_CREDITS", "当前积分余额不足，请升级额度后继续使用"],
  ])("%s reads %s", (code, text) => {
    expect(ERROR_TEXTS.get(code)).toBe(text);
  });

  it.each([
    [
      "a bracketed code in the message",
      "upstream failed [ERR_20216] try later",
      undefined,
      { message: "请求过于频繁，请等待后新开对话窗口重试。", code: "ERR_20216" },
    ],
    [
      "a code without brackets is not a code",
      "upstream failed ERR_20216",
      undefined,
      { message: "upstream failed ERR_20216" },
    ],
    [
      "the given code wins over a bracketed one",
      "x [ERR_20216]",
      "ERR_20703",
      { message: "输入内容过长，请精简后重试。", code: "ERR_20703" },
    ],
    [
      "the first bracketed code counts",
      "[ERR_20703] then [ERR_20216]",
      undefined,
      { message: "输入内容过长，请精简后重试。", code: "ERR_20703" },
    ],
    [
      "an unknown code keeps the message",
      "odd [ERR_99999]",
      undefined,
      { message: "odd [ERR_99999]", code: "ERR_99999" },
    ],
    ["no code at all", "engine crashed", undefined, { message: "engine crashed" }],
    [
      "an engine event too long to read",
      "The engine's task_complete event is too long to read (41943100 bytes; at most 33554432 are kept)",
      undefined,
      { message: "回复内容过长，无法读取，请调整要求后重新发送" },
    ],
    [
      "those words inside another message",
      "agent said: The engine's x event is too long to read (1 bytes)",
      undefined,
      { message: "agent said: The engine's x event is too long to read (1 bytes)" },
    ],
  ])("%s", (_what, message, code, mapped) => {
    expect(mapErrorText(message, code)).toEqual(mapped);
  });

  it("sorts codes into the two sets", () => {
    expect(["INSUFFICIENT_CREDITS", "ERR_20801", "ERR_20805"].every(isInsufficientCredits)).toBe(true);
    expect(isInsufficientCredits("ERR_20804")).toBe(false);
    expect(isInsufficientCredits(undefined)).toBe(false);
    expect(["ERR_20706", "ERR_20223"].every(isSensitiveContent)).toBe(true);
    expect(isSensitiveContent("ERR_20703")).toBe(false);
    expect(isSensitiveContent(null)).toBe(false);
  });

  it.each([
    ["stream_error", "Reconnecting... 2/5", true],
    ["stream_error", "Retrying... (attempt 1)", true],
    ["stream_error", "fatal: connection reset", false],
    ["stream_error", 42, false],
    ["error", "Reconnecting... 2/5", false],
  ])("%s %o is a passing reconnect: %s", (type, message, retrying) => {
    expect(isRetryingStreamError(type, message)).toBe(retrying);
  });

  it.each([
    ["Reconnecting... 2/5", "正在重新连接... 2/5"],
    ["Reconnecting... attempt 2 / 5 in 1s; 3/4", "正在重新连接... 2/5"],
    ["Reconnecting...", "正在重新连接..."],
  ])("%s shows %s", (message, text) => {
    expect(reconnectNoticeText(message)).toBe(text);
  });
});

describe("notices", () => {
  let sent: Array<Record<string, unknown>>;

  beforeEach(() => {
    sent = [];
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", {
      analytics_endpoint: "https://intake.example/api/event",
      analytics_site_domain: "app.example",
      documentation_site: "https://docs.example/",
    });
    resetAnalyticsForTesting((_e, body) => sent.push(JSON.parse(body)));
  });
  afterEach(() => {
    cleanup();
    resetAnalyticsForTesting();
  });

  const props = (sent: Array<Record<string, unknown>>, name: string) =>
    sent.filter((s) => s.n === name).map((s) => s.p as Record<string, string>);

  it("turns insufficient credits into an upgrade offer that opens pricing and refreshes the user once", async () => {
    const refresh = vi.fn();
    const pricing = vi.fn();
    render(() => (
      <ErrorNotice
        part={{
          text: "当前积分余额不足，请升级额度后继续使用",
          errorCode: "ERR_20805",
          sessionID: "s-1",
          messageID: "m-1",
        }}
        onInsufficientCredits={refresh}
        onOpenPricing={pricing}
      />
    ));
    const notice = screen.getByTestId("error-notice");
    expect(notice.getAttribute("role")).toBe("alert");
    expect(notice.dataset.tone).toBe("error");
    expect(notice.textContent).toBe("当前积分余额不足，请 升级额度 后继续使用");
    fireEvent.click(screen.getByText("升级额度"));
    expect(pricing).toHaveBeenCalledWith("insufficient_points");
    expect(refresh).toHaveBeenCalledTimes(1);
    await flushAnalytics();
    expect(props(sent, "请求失败提示曝光")).toEqual([
      expect.objectContaining({
        session_id: "s-1",
        message_id: "m-1",
        error_code: "ERR_20805",
        error_type: "ERR_20805",
        is_insufficient_points: "true",
        has_contact_action: "false",
      }),
    ]);
  });

  it("links the contact words to the help centre", async () => {
    const { bridge } = installFakeBridge(async () => null);
    render(() => (
      <ErrorNotice part={{ text: "当前Key已失效，请联系客服处理", errorCode: "ERR_20301", sessionID: "s-2" }} />
    ));
    const notice = screen.getByTestId("error-notice");
    expect(notice.dataset.tone).toBe("neutral");
    const link = screen.getByText("联系客服");
    expect(link.tagName).toBe("A");
    expect(notice.textContent).toBe("当前Key已失效，请联系客服处理");
    fireEvent.click(link);
    await flushAnalytics();
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://docs.example/help/contact" });
    expect(props(sent, "联系客服点击")).toEqual([
      expect.objectContaining({
        session_id: "s-2",
        entry_source: "request_failure",
        error_type: "ERR_20301",
        error_code: "ERR_20301",
      }),
    ]);
    expect(props(sent, "外部浏览器打开")).toEqual([
      expect.objectContaining({ source: "error_support", target_type: "help_center" }),
    ]);
    expect(props(sent, "请求失败提示曝光")[0]).toMatchObject({
      has_contact_action: "true",
      is_insufficient_points: "false",
    });
  });

  it("shows other texts plainly, and a missing text as Unknown error", async () => {
    render(() => (
      <>
        <ErrorNotice part={{ text: "engine crashed" }} />
        <ErrorNotice part={{}} />
      </>
    ));
    expect(screen.getAllByTestId("error-notice").map((n) => n.textContent)).toEqual([
      "engine crashed",
      "Unknown error",
    ]);
    await flushAnalytics();
    expect(props(sent, "请求失败提示曝光").map((p) => p.error_type)).toEqual(["unknown_error", "unknown_error"]);
  });

  it("gives reconnect and abort notices their defaults", () => {
    render(() => (
      <>
        <ReconnectNotice part={{ text: "  " }} />
        <ReconnectNotice part={{ text: " 正在重新连接... 2/5 " }} />
        <AbortNotice part={{}} />
      </>
    ));
    expect(screen.getAllByTestId("reconnect-notice").map((n) => n.textContent)).toEqual([
      "正在重新连接...",
      "正在重新连接... 2/5",
    ]);
    expect(screen.getByTestId("abort-notice").textContent).toBe("Velquor的回复已被你终止");
    expect(screen.getByTestId("abort-notice").getAttribute("role")).toBe("status");
  });
});
