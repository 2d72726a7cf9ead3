import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAnalyticsForTesting } from "../analytics/analytics";
import { installFakeBridge } from "./fake-bridge";
import { deliverNotificationSession, resetNotificationRoutingForTesting } from "./notification-routing";

const control = vi.hoisted(() => ({
  auth: null as null | {
    setReady: (v: boolean) => void;
    setAuthenticated: (v: boolean) => void;
    initAuth: ReturnType<typeof vi.fn>;
  },
  restart: vi.fn(),
  stop: vi.fn(),
  selectSession: vi.fn(),
  hidden: new Set<string>(),
}));

vi.mock("./pending-parts", async (importActual) => {
  const actual = await importActual<typeof import("./pending-parts")>();
  const [ready, setReady] = createSignal(false);
  const [authenticated, setAuthenticated] = createSignal(false);
  const initAuth = vi.fn(async () => setReady(true));
  control.auth = { setReady, setAuthenticated, initAuth };
  return {
    ...actual,
    authStore: { ...actual.authStore, isAuthReady: ready, isAuthenticated: authenticated, initAuth },
    createWorkspaceDeletionStore: () => ({ isHidden: (id: string) => control.hidden.has(id) }),
  };
});

vi.mock("../engine/engine-lifecycle", () => ({
  createEngineLifecycle: (options: { setClient: (c: unknown) => void }) => ({
    restart: vi.fn(async () => {
      control.restart();
      options.setClient({ connected: true });
    }),
    stop: vi.fn(async () => {
      control.stop();
      options.setClient(null);
    }),
  }),
}));

vi.mock("../engine/session-store", async (importActual) => {
  const actual = await importActual<typeof import("../engine/session-store")>();
  return {
    ...actual,
    createSessionStore: (options: Parameters<typeof actual.createSessionStore>[0]) => ({
      ...actual.createSessionStore(options),
      selectSession: async (id: string) => control.selectSession(id),
    }),
  };
});

const { default: App } = await import("./App");

const WINDOW_STATE = async (name: string) => {
  if (name === "plugin:window|is_fullscreen" || name === "plugin:window|is_maximized") return false;
  if (name === "plugin:app|version") return "0.11.1";
  return null;
};

beforeEach(() => {
  control.auth!.setReady(false);
  control.auth!.setAuthenticated(false);
  control.auth!.initAuth.mockImplementation(async () => control.auth!.setReady(true));
  control.restart.mockClear();
  control.stop.mockClear();
  control.selectSession.mockClear();
  control.hidden.clear();
  resetAnalyticsForTesting(() => {});
});

afterEach(() => {
  cleanup();
  resetNotificationRoutingForTesting();
});

const names = (bridge: ReturnType<typeof installFakeBridge>["bridge"]) => bridge.invoke.mock.calls.map((c) => c[0]);

describe("root component", () => {
  it("shows the start-up screen, then the sign-in page in the small window with the version", async () => {
    let finish!: () => void;
    control.auth!.initAuth.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    const { bridge } = installFakeBridge(WINDOW_STATE);
    render(() => <App />);
    expect(screen.getByTestId("startup-screen").textContent).toBe("Velquor 正在启动…");
    control.auth!.setReady(true);
    finish();
    await waitFor(() => expect(screen.getByTestId("app-version").dataset.state).toBe("ready"));
    expect(screen.getByTestId("sign-in-page")).toBeTruthy();
    expect(screen.getByTestId("app-version").textContent).toBe("0.11.1");
    await waitFor(() => expect(names(bridge)).toContain("set_window_chrome_mode"));
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|set_size", { value: { width: 640, height: 680 } });
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|set_resizable", { value: false });
    expect(bridge.invoke).toHaveBeenCalledWith("set_window_chrome_mode", { mode: "login" });
    expect(control.restart).not.toHaveBeenCalled();
  });

  it("restarts the engine once on sign-in, grows the window, and stops it on sign-out", async () => {
    const { bridge } = installFakeBridge(WINDOW_STATE);
    render(() => <App />);
    await waitFor(() => expect(screen.getByTestId("sign-in-page")).toBeTruthy());
    control.auth!.setAuthenticated(true);
    await waitFor(() => expect(screen.getByTestId("main-view")).toBeTruthy());
    expect(control.restart).toHaveBeenCalledTimes(1);
    await waitFor(() =>
      expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|set_size", { value: { width: 1200, height: 720 } }),
    );
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:window|set_min_size", { value: { width: 760, height: 540 } });
    control.auth!.setAuthenticated(false);
    await waitFor(() => expect(control.stop).toHaveBeenCalledTimes(1));
    expect(screen.getByTestId("sign-in-page")).toBeTruthy();
    expect(control.restart).toHaveBeenCalledTimes(1);
  });

  it("opens a clicked notification's session only once signed in with an engine, the latest one only", async () => {
    installFakeBridge(WINDOW_STATE);
    render(() => <App />);
    await waitFor(() => expect(screen.getByTestId("sign-in-page")).toBeTruthy());
    deliverNotificationSession("s-1");
    deliverNotificationSession("s-2");
    expect(control.selectSession).not.toHaveBeenCalled();
    control.auth!.setAuthenticated(true);
    await waitFor(() => expect(control.selectSession).toHaveBeenCalledTimes(1));
    expect(control.selectSession).toHaveBeenCalledWith("s-2");
    control.hidden.add("s-3");
    deliverNotificationSession("s-3");
    await new Promise((r) => setTimeout(r, 0));
    expect(control.selectSession).toHaveBeenCalledTimes(1);
  });

  it("logs uncaught errors and rejections at error level", async () => {
    installFakeBridge(WINDOW_STATE);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(() => <App />);
    window.dispatchEvent(
      new ErrorEvent("error", { message: "boom", filename: "app://localhost/a.js", lineno: 3, colno: 9 }),
    );
    window.dispatchEvent(new ErrorEvent("error", { message: "no file" }));
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(rejection, "reason", { value: "lost" });
    window.dispatchEvent(rejection);
    expect(error.mock.calls).toEqual([
      ["[runtime] window error @ app://localhost/a.js:3:9 boom"],
      ["[runtime] window error @ <unknown>:0:0 no file"],
      ["[runtime] unhandledrejection", "lost"],
    ]);
  });

  it("logs a failed start-up", async () => {
    installFakeBridge(WINDOW_STATE);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    control.auth!.initAuth.mockImplementation(() => Promise.reject(new Error("store broken")));
    render(() => <App />);
    await waitFor(() => expect(error).toHaveBeenCalledWith("[startup] onMount failed", new Error("store broken")));
  });
});
