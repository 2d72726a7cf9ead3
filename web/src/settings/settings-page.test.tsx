import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../account/api-client";
import { reportNoAnimations } from "../kit/jsdom-animations";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { WINDOW_FOCUS_EVENT } from "../shell/native";

const hoisted = vi.hoisted(() => ({
  user: null as unknown as () => Record<string, unknown> | null,
  setUser: null as unknown as (value: Record<string, unknown> | null) => void,
  token: "access-1" as string | null,
  logout: vi.fn(async () => {}),
  refreshUserInfo: vi.fn(async () => {}),
  updateUser: vi.fn(async (_token: string, _body: unknown) => {}),
  uploadImage: vi.fn(async (_token: string, _image: Blob) => ({ avatar_url: "https://files.test/a.png" })),
}));

const updater = vi.hoisted(() => ({
  status: "idle" as string,
  check: vi.fn(async (): Promise<{ state: string }> => ({ state: "latest" })),
  install: vi.fn(async () => {}),
}));
vi.mock("../updates/context", () => ({
  useUpdater: () => ({
    appVersion: () => "1.4.2",
    updateStatus: () => ({ state: updater.status }),
    checkForUpdates: updater.check,
    installUpdateAndRestart: updater.install,
  }),
  useOptionalForceUpdate: () => null,
}));
vi.mock("../account/auth-store", () => ({
  authStore: { userInfo: () => hoisted.user() },
  getAccessToken: () => hoisted.token,
  logout: hoisted.logout,
  refreshUserInfo: hoisted.refreshUserInfo,
}));
vi.mock("../account/api-client", async (importActual) => ({
  ...(await importActual<typeof import("../account/api-client")>()),
  updateUser: hoisted.updateUser,
  uploadImage: hoisted.uploadImage,
}));
// The points and billing sections have their own suite; here they only take their place.
vi.mock("../billing/PointsSection", () => ({ PointsSection: () => <h2>积分</h2> }));
vi.mock("../billing/BillingSection", () => ({ BillingSection: () => <h2>账单</h2> }));

const { SettingsPage } = await import("./SettingsPage");
const { GeneralSection } = await import("./GeneralSection");
const { AccountSection, maskMobile } = await import("./AccountSection");
const { SystemSection } = await import("./SystemSection");
const { PermissionSection, SETTINGS_OPEN_FAILED_TEXT } = await import("./PermissionSection");
const { resetQuickWakeForTesting, initQuickWakeShortcut } = await import("./quick-wake");
const { resetNotificationGateForTesting } = await import("../notifications/notification-gate");

const toastTexts = () => visibleToasts().map((t) => t.message);

beforeEach(() => {
  reportNoAnimations();
  const [user, setUser] = createSignal<Record<string, unknown> | null>({
    username: "小明",
    mobile_phone: "13800138000",
  });
  hoisted.user = user;
  hoisted.setUser = setUser;
  hoisted.token = "access-1";
});

afterEach(() => {
  cleanup();
  clearToasts();
  resetQuickWakeForTesting();
  resetNotificationGateForTesting();
  vi.clearAllMocks();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// ---- page and scroll spy ------------------------------------------------------------------

const TOPS: Record<string, number> = {
  账号: 0,
  积分: 300,
  账单: 600,
  通用: 900,
  联系我们: 1200,
  系统: 1500,
  授权: 1800,
};

function layOut(scrollHeight = 2000, clientHeight = 600) {
  const descriptor = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetTop");
  Object.defineProperty(HTMLElement.prototype, "offsetTop", {
    configurable: true,
    get(this: HTMLElement) {
      const title = this.querySelector("h2")?.textContent ?? "";
      return TOPS[title] ?? 0;
    },
  });
  const scrollTo = vi.fn();
  Object.defineProperty(HTMLElement.prototype, "scrollTo", { configurable: true, value: scrollTo });
  const content = () => screen.getByTestId("settings-content");
  const scroll = (top: number) => {
    Object.defineProperty(content(), "scrollTop", { configurable: true, value: top });
    Object.defineProperty(content(), "scrollHeight", { configurable: true, value: scrollHeight });
    Object.defineProperty(content(), "clientHeight", { configurable: true, value: clientHeight });
    fireEvent.scroll(content());
  };
  const restore = () => {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, "offsetTop", descriptor);
    delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
  };
  return { scrollTo, scroll, restore };
}

const current = () =>
  within(screen.getByRole("navigation", { name: "设置" }))
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);

describe("the settings page", () => {
  it("opens at a given section's top at once, marks it, and keeps it there while the sections above take their size", () => {
    installFakeBridge();
    const layout = layOut();
    const resized: Array<() => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    render(() => <SettingsPage section="contact" onClose={() => {}} onOpenPricing={() => {}} />);
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 1200, behavior: "instant" });
    expect(current()).toEqual(["联系我们"]);

    // The billing table arrives and the sections below move down by 121 px.
    for (const title of ["通用", "联系我们", "系统", "授权"]) TOPS[title]! += 121;
    try {
      for (const callback of resized) callback();
      expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 1321, behavior: "instant" });
      // Once the person scrolls, the page no longer moves by itself.
      fireEvent.wheel(screen.getByTestId("settings-content"));
      const calls = layout.scrollTo.mock.calls.length;
      for (const callback of resized) callback();
      expect(layout.scrollTo).toHaveBeenCalledTimes(calls);
    } finally {
      for (const title of ["通用", "联系我们", "系统", "授权"]) TOPS[title]! -= 121;
      layout.restore();
    }
  });

  it("follows the scroll position, ignoring the scroll a click started until it settles", () => {
    vi.useFakeTimers();
    installFakeBridge();
    const layout = layOut();
    const onClose = vi.fn();
    render(() => <SettingsPage onClose={onClose} onOpenPricing={() => {}} />);
    expect(current()).toEqual(["账号"]);

    layout.scroll(250);
    expect(current()).toEqual(["积分"]);

    fireEvent.click(screen.getByRole("button", { name: "系统" }));
    expect(layout.scrollTo).toHaveBeenLastCalledWith({ top: 1440, behavior: "smooth" });
    expect(current()).toEqual(["系统"]);
    layout.scroll(600); // the smooth scroll passing by
    vi.advanceTimersByTime(90);
    layout.scroll(1000);
    expect(current()).toEqual(["系统"]);
    vi.advanceTimersByTime(100);
    layout.scroll(850);
    expect(current()).toEqual(["通用"]);

    // At the end of the content the last section wins although its top never reaches the line.
    layout.scroll(1400);
    expect(current()).toEqual(["授权"]);

    fireEvent.click(screen.getByRole("button", { name: /返回应用/ }));
    expect(onClose).toHaveBeenCalled();
    layout.restore();
  });
});

// ---- general ----------------------------------------------------------------------------------

describe("the general section", () => {
  it.each([
    ["latest", "当前已是最新版本"],
    ["available", "发现新版本，正在下载"],
    ["error", "检查更新失败，请稍候重试"],
    ["downloading", undefined],
  ])("a check that ends in %s", async (state, text) => {
    installFakeBridge();
    updater.status = "idle";
    updater.check.mockResolvedValueOnce({ state });
    render(() => <GeneralSection />);
    expect(await screen.findByText("版本信息 V 1.4.2")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await waitFor(() => expect(updater.check).toHaveBeenCalled());
    expect(toastTexts()).toEqual(text ? [text] : []);
  });

  it("installs a downloaded update, and reports a failed check", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge();
    updater.status = "ready";
    render(() => <GeneralSection />);
    await userEvent.click(screen.getByRole("button", { name: "更新并重启" }));
    expect(updater.install).toHaveBeenCalled();
    expect(updater.check).not.toHaveBeenCalled();
    cleanup();
    updater.status = "idle";
    updater.check.mockRejectedValueOnce(new Error("offline"));
    render(() => <GeneralSection />);
    await userEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await waitFor(() => expect(toastTexts()).toEqual(["检查更新失败，请稍候重试"]));
  });

  it("opens the legal pages and the change log in the browser", async () => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", {
      product_site: "https://www.example.test",
      documentation_site: "https://docs.example.test/",
    });
    const fake = installFakeBridge();
    render(() => <GeneralSection />);
    for (const name of ["查看隐私政策", "查看服务条款", "查看更新日志"]) {
      await userEvent.click(screen.getByRole("button", { name }));
    }
    const opened = fake.bridge.invoke.mock.calls.filter(([n]) => n === "plugin:opener|open_url").map(([, a]) => a);
    expect(opened).toEqual([
      { url: "https://www.example.test/privacy" },
      { url: "https://www.example.test/terms" },
      { url: "https://docs.example.test/help/changelog" },
    ]);
  });

  it.each([
    [
      "nothing on the desktop opens it",
      { product_site: "https://www.example.test", documentation_site: "https://d.test" },
    ],
    ["no address is configured", {}],
  ])("says which page could not be opened when %s", async (_name, deployment) => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", deployment);
    installFakeBridge(async (name) => {
      if (name === "plugin:opener|open_url") throw new Error("Failed to open: no default handler");
      return null;
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(() => <GeneralSection />);
    for (const name of ["查看隐私政策", "查看服务条款", "查看更新日志"]) {
      await userEvent.click(screen.getByRole("button", { name }));
    }
    await waitFor(() => expect(toastTexts()).toEqual(["无法打开隐私政策", "无法打开服务条款", "无法打开更新日志"]));
  });
});

// ---- account ----------------------------------------------------------------------------------

describe("the account section", () => {
  it.each([
    ["13800138000", "138****8000"],
    ["+86 13800138000", "+86 138****8000"],
    ["138001380001234", "138****80001234"],
    ["138 0013 8000", "138 0013 8000"],
    [undefined, "未绑定"],
    ["", "未绑定"],
  ])("shows the number %j as %j", (phone, shown) => {
    expect(maskMobile(phone)).toBe(shown);
  });

  async function openRename() {
    render(() => <AccountSection />);
    await userEvent.click(screen.getByRole("button", { name: "编辑用户名" }));
    const dialog = await screen.findByRole("dialog");
    return { dialog, input: within(dialog).getByRole("textbox") as HTMLInputElement };
  }

  it("renames: trims, saves, reloads the user and closes; an unchanged or empty name sends nothing", async () => {
    installFakeBridge();
    const { dialog, input } = await openRename();
    expect(input.value).toBe("小明");

    await userEvent.clear(input);
    await userEvent.type(input, "   ");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(within(dialog).getByText("用户名不能为空")).toBeTruthy();

    await userEvent.clear(input);
    expect(within(dialog).queryByText("用户名不能为空")).toBeNull();
    await userEvent.type(input, " 小明 ");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(hoisted.updateUser).not.toHaveBeenCalled();

    await userEvent.click(await screen.findByRole("button", { name: "编辑用户名" }));
    const again = await screen.findByRole("dialog");
    const field = within(again).getByRole("textbox");
    await userEvent.clear(field);
    await userEvent.type(field, " 大明 ");
    // A slow service: the saved name is confirmed without waiting for the reloaded record.
    hoisted.refreshUserInfo.mockImplementationOnce(() => new Promise<void>(() => {}));
    await userEvent.click(within(again).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(hoisted.updateUser).toHaveBeenCalledWith("access-1", { username: "大明" });
    expect(hoisted.refreshUserInfo).toHaveBeenCalled();
    expect(toastTexts()).toContain("已保存");
    // Nothing changes locally: the shown name waits for the reloaded record.
    expect(screen.getByText("小明")).toBeTruthy();
  });

  it.each([
    ["a refusal with a message goes under the field", new ApiError("用户名已存在", 400), "field", "用户名已存在"],
    ["a server fault", new ApiError("boom", 502), "toast", "服务端异常，请稍候重试"],
    ["an expired login", new ApiError("登录已过期，请重新登录", 401), "toast", "登录已过期，请重新登录"],
    ["a network failure", new TypeError("fetch failed"), "toast", "网络请求失败，请检查网络连接"],
  ])("rename failure: %s", async (_name, error, where, text) => {
    installFakeBridge();
    hoisted.updateUser.mockRejectedValueOnce(error);
    const { dialog, input } = await openRename();
    await userEvent.clear(input);
    await userEvent.type(input, "大明");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    if (where === "field") await waitFor(() => expect(within(dialog).getByText(text)).toBeTruthy());
    else await waitFor(() => expect(toastTexts()).toContain(text));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(hoisted.refreshUserInfo).not.toHaveBeenCalled();
  });

  it("asks to sign in when there is no token", async () => {
    installFakeBridge();
    hoisted.token = null;
    const { dialog, input } = await openRename();
    await userEvent.clear(input);
    await userEvent.type(input, "大明");
    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(toastTexts()).toContain("请先登录"));
    expect(hoisted.updateUser).not.toHaveBeenCalled();
  });

  it.each([
    ["signs out", null, []],
    ["reports a failed sign-out and still closes", new Error("store locked"), ["退出登录失败，请稍候重试"]],
  ])("%s", async (_name, failure, toasts) => {
    installFakeBridge();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    if (failure) hoisted.logout.mockRejectedValueOnce(failure);
    render(() => <AccountSection />);
    await userEvent.click(screen.getByRole("button", { name: "退出登录" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("退出后，你的历史记录仍会保留")).toBeTruthy();
    expect(within(dialog).getByText("确认退出登录吗？")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "确认" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(hoisted.logout).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual(toasts);
  });

  it("frames a picked picture, uploads it as PNG and stores its address", async () => {
    const png = new Blob(["png"], { type: "image/png" });
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done: BlobCallback) => done(png));
    installFakeBridge(async (name) => {
      if (name === "plugin:dialog|open") return "/home/u/wide.png";
      if (name === "plugin:fs|stat") return { size: 1024 };
      if (name === "plugin:fs|read_file") return new Uint8Array([137, 80, 78, 71]);
      return null;
    });
    render(() => <AccountSection />);
    await userEvent.click(screen.getByRole("button", { name: "更换头像" }));
    const dialog = await screen.findByRole("dialog");
    const picture = dialog.querySelector("img") as HTMLImageElement;
    expect(picture.src.startsWith("data:image/png;base64,")).toBe(true);
    Object.defineProperty(picture, "naturalWidth", { value: 4000 });
    Object.defineProperty(picture, "naturalHeight", { value: 1000 });
    fireEvent.load(picture);

    const viewport = within(dialog).getByRole("img", { name: "头像取景" });
    fireEvent.pointerDown(viewport, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(viewport, { clientX: 900, clientY: 180, pointerId: 1 });
    fireEvent.pointerUp(viewport, { pointerId: 1 });
    // Dragged to the right limit (+300) and not at all vertically.
    expect([picture.style.left, picture.style.top]).toEqual(["0px", "0px"]);

    // At zoom 4 (1600 × 400) the limits are ±700 and ±100.
    const zoomIn = within(dialog).getByRole("button", { name: "放大" });
    for (let i = 0; i < 4; i += 1) fireEvent.click(zoomIn);
    expect((zoomIn as HTMLButtonElement).disabled).toBe(true);
    fireEvent.pointerDown(viewport, { clientX: 1000, clientY: 1000, pointerId: 1 });
    fireEvent.pointerMove(viewport, { clientX: -1000, clientY: -1000, pointerId: 1 });
    fireEvent.pointerUp(viewport, { pointerId: 1 });
    expect([picture.style.width, picture.style.height]).toEqual(["1600px", "400px"]);
    expect([picture.style.left, picture.style.top]).toEqual(["-1400px", "-200px"]);
    // Zooming back out pulls the offset in to the smaller limits.
    const zoomOut = within(dialog).getByRole("button", { name: "缩小" });
    for (let i = 0; i < 4; i += 1) fireEvent.click(zoomOut);
    expect((zoomOut as HTMLButtonElement).disabled).toBe(true);
    expect([picture.style.left, picture.style.top]).toEqual(["-600px", "0px"]);

    await userEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(hoisted.uploadImage).toHaveBeenCalledWith("access-1", png);
    expect(hoisted.updateUser).toHaveBeenCalledWith("access-1", { avatar_url: "https://files.test/a.png" });
    expect(hoisted.refreshUserInfo).toHaveBeenCalled();
    expect(toastTexts()).toContain("头像修改成功");
    expect(drawImage.mock.calls[0]?.slice(1)).toEqual([-840, 0, 1120, 280]);
  });

  it("refuses a picture over 5 MiB before reading it", async () => {
    const fake = installFakeBridge(async (name) => {
      if (name === "plugin:dialog|open") return "/home/u/huge.png";
      if (name === "plugin:fs|stat") return { size: 5_242_881 };
      return null;
    });
    render(() => <AccountSection />);
    await userEvent.click(screen.getByRole("button", { name: "更换头像" }));
    await waitFor(() => expect(toastTexts()).toContain("图片大小不能超过 5MB"));
    expect(fake.bridge.invoke.mock.calls.map(([name]) => name)).not.toContain("plugin:fs|read_file");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("says in the page's words that a picked picture cannot be read", async () => {
    installFakeBridge(async (name) => {
      if (name === "plugin:dialog|open") return "/home/u/broken.png";
      if (name === "plugin:fs|stat") return { size: 1024 };
      if (name === "plugin:fs|read_file") return new Uint8Array([137, 80, 78, 71]);
      return null;
    });
    render(() => <AccountSection />);
    await userEvent.click(screen.getByRole("button", { name: "更换头像" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.error(dialog.querySelector("img") as HTMLImageElement);
    await waitFor(() => expect(toastTexts()).toEqual(["图片无法读取，请换一张图片"]));
    expect((within(dialog).getByRole("button", { name: "保存" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

// ---- system -----------------------------------------------------------------------------------

function systemShell(
  options: { preferred?: boolean; registered?: boolean; failEnable?: boolean; taken?: string[] } = {},
) {
  const shortcuts = new Set<string>(options.taken ?? []);
  return installFakeBridge(async (name, args) => {
    const a = (args ?? {}) as { shortcut?: string; shortcuts?: string[] };
    switch (name) {
      case "get_auto_start":
        return options.preferred ?? false;
      case "autostart_is_enabled":
        return options.registered ?? false;
      case "autostart_enable":
        if (options.failEnable) throw new Error("no autostart folder");
        return null;
      case "get_managed_directory_root":
        return "/home/u/Velquor";
      case "get_quick_wake_shortcut":
        return "Alt+A";
      case "plugin:global-shortcut|is_registered":
        return shortcuts.has(a.shortcut ?? "");
      case "plugin:global-shortcut|register":
        shortcuts.add(a.shortcuts?.[0] ?? "");
        return null;
      case "plugin:global-shortcut|unregister":
        shortcuts.delete(a.shortcuts?.[0] ?? "");
        return null;
      default:
        return null;
    }
  });
}
const calledNames = (fake: ReturnType<typeof installFakeBridge>) => fake.bridge.invoke.mock.calls.map(([n]) => n);

describe("the system section", () => {
  it.each([
    [false, true, "autostart_disable"],
    [true, false, "autostart_enable"],
    [true, true, null],
  ])("preference %s with registration %s syncs with %s", async (preferred, registered, call) => {
    const fake = systemShell({ preferred, registered });
    render(() => <SystemSection />);
    await screen.findByText("/home/u/Velquor");
    await waitFor(() => expect(calledNames(fake)).toContain("autostart_is_enabled"));
    await Promise.resolve();
    const syncs = calledNames(fake).filter((n) => n === "autostart_enable" || n === "autostart_disable");
    expect(syncs).toEqual(call ? [call] : []);
    expect(screen.getByRole("switch", { name: "开机自动启动" }).getAttribute("aria-checked")).toBe(String(preferred));
  });

  it("turns auto-start on only after both steps succeeded, and keeps it off on failure", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = systemShell({ failEnable: true });
    render(() => <SystemSection />);
    const toggle = screen.getByRole("switch", { name: "开机自动启动" });
    await userEvent.click(toggle);
    await waitFor(() => expect(toastTexts()).toContain("设置开机自启失败，请重试"));
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(calledNames(fake)).not.toContain("set_auto_start");
  });

  it("records a shortcut: lone keys change nothing, a taken one is refused, a free one is kept", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = systemShell({ taken: ["Control+Alt+T"] });
    await initQuickWakeShortcut(() => true);
    render(() => <SystemSection />);
    // Besides its name, a screen reader hears the shortcut the box shows.
    const box = screen.getByRole("button", { name: "快捷唤醒快捷键", description: "Alt + A" });
    expect(box.textContent).toBe("Alt+A");
    expect(screen.getByRole("status").textContent).toBe("");
    await userEvent.click(box);
    expect(box.getAttribute("aria-pressed")).toBe("true");
    // Recording releases the current shortcut so that it can be pressed again.
    expect(fake.bridge.invoke).toHaveBeenCalledWith("plugin:global-shortcut|unregister", { shortcuts: ["Alt+A"] });

    fireEvent.keyDown(window, { key: "k", code: "KeyK" });
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    expect(box.getAttribute("aria-pressed")).toBe("true");

    fireEvent.keyDown(window, { key: "t", code: "KeyT", ctrlKey: true, altKey: true });
    await waitFor(() => expect(toastTexts()).toContain("快捷键已被占用，请重新设置"));
    expect(box.getAttribute("aria-pressed")).toBe("true");

    fireEvent.keyDown(window, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    expect(
      within(box)
        .getAllByText(/./, { selector: "kbd" })
        .map((k) => k.textContent),
    ).toEqual(["Ctrl", "Shift", "K"]);
    expect(fake.bridge.invoke).toHaveBeenCalledWith("set_quick_wake_shortcut", { shortcut: "Control+Shift+K" });
    // The one just recorded is said, and is the box's description from now on.
    expect(screen.getByRole("status").textContent).toBe("Ctrl + Shift + K");
    expect(screen.getByRole("button", { name: "快捷唤醒快捷键", description: "Ctrl + Shift + K" })).toBe(box);

    await userEvent.click(screen.getByRole("button", { name: "清除快捷键" }));
    await waitFor(() => expect(box.textContent).toBe("输入快捷键"));
    expect(fake.bridge.invoke).toHaveBeenCalledWith("set_quick_wake_shortcut", { shortcut: "" });
  });
});

describe("the shortcut box while it records", () => {
  // Ending a recording after a test's page is gone logs that the shortcut was not held again.
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => {}));
  // Starts recording from the keyboard, as a person does: Tab to the box and Enter.
  async function recordFromKeyboard() {
    const fake = systemShell();
    await initQuickWakeShortcut(() => true);
    render(() => <SystemSection />);
    const box = screen.getByRole("button", { name: "快捷唤醒快捷键" });
    box.focus();
    await userEvent.keyboard("{Enter}");
    expect(box.getAttribute("aria-pressed")).toBe("true");
    await waitFor(() =>
      expect(fake.bridge.invoke).toHaveBeenCalledWith("plugin:global-shortcut|unregister", expect.anything()),
    );
    return { fake, box };
  }
  const registered = (fake: ReturnType<typeof installFakeBridge>) =>
    fake.bridge.invoke.mock.calls.filter(([n]) => n === "plugin:global-shortcut|register").map(([, a]) => a);

  it.each([
    ["Escape cancels and keeps the focus", "{Escape}", "快捷唤醒快捷键"],
    ["Control+Escape cancels too", "{Control>}{Escape}{/Control}", "快捷唤醒快捷键"],
    ["Shift+Tab leaves backwards", "{Shift>}{Tab}{/Shift}", "开机自动启动"],
    ["Tab leaves forwards", "{Tab}", "清除快捷键"],
    ["Control+Tab leaves too", "{Control>}{Tab}{/Control}", "清除快捷键"],
    ["Enter presses the box again", "{Enter}", "快捷唤醒快捷键"],
    ["Space presses the box again", " ", "快捷唤醒快捷键"],
  ])("%s: the stored shortcut stays and is held again", async (_name, keys, focusedName) => {
    const { fake, box } = await recordFromKeyboard();
    await userEvent.keyboard(keys);
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    expect(document.activeElement?.getAttribute("aria-label")).toBe(focusedName);
    expect(calledNames(fake)).not.toContain("set_quick_wake_shortcut");
    expect(box.textContent).toBe("Alt+A");
    await waitFor(() => expect(registered(fake)).toContainEqual(expect.objectContaining({ shortcuts: ["Alt+A"] })));
  });

  it.each([
    ["Shift+Enter", "{Shift>}{Enter}{/Shift}"],
    ["Shift+Space", "{Shift>} {/Shift}"],
    ["Shift+Backspace", "{Shift>}{Backspace}{/Shift}"],
    ["Shift+ArrowUp", "{Shift>}{ArrowUp}{/Shift}"],
    ["Backspace", "{Backspace}"],
    ["ArrowDown", "{ArrowDown}"],
  ])("never takes %s as the shortcut", async (_name, keys) => {
    const { fake, box } = await recordFromKeyboard();
    await userEvent.keyboard(keys);
    expect(calledNames(fake)).not.toContain("set_quick_wake_shortcut");
    expect(box.textContent).toBe("Alt+A");
  });

  it.each([
    ["a pointer press elsewhere", () => userEvent.click(screen.getByText("/home/u/Velquor"))],
    ["the focus leaving the window", async () => screen.getByRole("button", { name: "快捷唤醒快捷键" }).blur()],
  ])("ends with %s, and a combination pressed later is not recorded", async (_name, act) => {
    const { fake, box } = await recordFromKeyboard();
    await screen.findByText("/home/u/Velquor");
    await act();
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    fireEvent.keyDown(window, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await Promise.resolve();
    expect(calledNames(fake)).not.toContain("set_quick_wake_shortcut");
    await waitFor(() => expect(registered(fake)).toContainEqual(expect.objectContaining({ shortcuts: ["Alt+A"] })));
  });

  it("still records a command combination made of an editing key", async () => {
    const { fake, box } = await recordFromKeyboard();
    fireEvent.keyDown(window, { key: "Enter", code: "Enter", ctrlKey: true, altKey: true });
    await waitFor(() => expect(box.getAttribute("aria-pressed")).toBe("false"));
    expect(fake.bridge.invoke).toHaveBeenCalledWith("set_quick_wake_shortcut", { shortcut: "Control+Alt+Enter" });
  });
});

// ---- permissions ------------------------------------------------------------------------------

describe("the permission section", () => {
  it("offers to grant what is missing, opens the settings when refused and re-reads 2 s later", async () => {
    vi.useFakeTimers();
    const granted = { notification: true, location: false };
    const fake = installFakeBridge(async (name) => {
      if (name === "check_permissions") return { platform: "linux", ...granted };
      if (name === "request_location_permission") return false;
      return null;
    });
    render(() => <PermissionSection />);
    await vi.advanceTimersByTimeAsync(0);
    const location = screen.getByRole("group", { name: "位置服务" });
    expect(within(screen.getByRole("group", { name: "通知" })).getByText("已授权")).toBeTruthy();

    fireEvent.click(within(location).getByRole("button", { name: "位置服务去授权" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.bridge.invoke).toHaveBeenCalledWith("open_permission_settings", { permission: "location" });
    granted.location = true;
    await vi.advanceTimersByTimeAsync(1999);
    expect(within(location).queryByText("已授权")).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(within(location).getByText("已授权")).toBeTruthy();
    vi.useRealTimers();

    // Coming back to the window re-reads too.
    granted.notification = false;
    fake.emit(WINDOW_FOCUS_EVENT, true);
    await waitFor(() =>
      expect(
        within(screen.getByRole("group", { name: "通知" })).getByRole("button", { name: "通知去授权" }),
      ).toBeTruthy(),
    );
  });

  it("says so when the desktop has no settings program to grant a refused permission in", async () => {
    installFakeBridge(async (name) => {
      if (name === "check_permissions") return { platform: "linux", notification: true, location: false };
      if (name === "request_location_permission") return false;
      if (name === "open_permission_settings") throw new Error("no settings program on this desktop");
      return null;
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(() => <PermissionSection />);
    await userEvent.click(await screen.findByRole("button", { name: "位置服务去授权" }));
    await waitFor(() => expect(toastTexts()).toEqual([SETTINGS_OPEN_FAILED_TEXT]));
  });
});
