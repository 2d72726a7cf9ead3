import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal, type JSX, type ParentProps } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAnalyticsForTesting } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { deliverNotificationSession, resetNotificationRoutingForTesting } from "../shell/notification-routing";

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
  bindWorkspace: vi.fn(),
  setPageOpen: vi.fn(),
  previews: { forgetSessionPreviews: vi.fn(), resetAllPreviews: vi.fn() },
  dropReactions: vi.fn(),
  sessionOptions: null as null | import("../engine/session-store").SessionStoreOptions,
  setSessions: null as null | ((sessions: unknown[]) => void),
  setSessionsLoaded: null as null | ((loaded: boolean) => void),
  expertOptions: null as null | import("../experts/expert-store").ExpertStoreOptions,
  lifecycleOptions: null as null | import("../engine/engine-lifecycle").EngineLifecycleOptions,
}));

vi.mock("../account/auth-store", async (importActual) => {
  const actual = await importActual<typeof import("../account/auth-store")>();
  const [ready, setReady] = createSignal(false);
  const [authenticated, setAuthenticated] = createSignal(false);
  const initAuth = vi.fn(async () => setReady(true));
  control.auth = { setReady, setAuthenticated, initAuth };
  return {
    ...actual,
    authStore: { ...actual.authStore, isAuthReady: ready, isAuthenticated: authenticated, initAuth },
  };
});

vi.mock("../conversation/assistant-reactions", async (importActual) => {
  const actual = await importActual<typeof import("../conversation/assistant-reactions")>();
  return {
    ...actual,
    createAssistantReactionStore: () => ({
      ...actual.createAssistantReactionStore(),
      removeSession: control.dropReactions,
    }),
  };
});

vi.mock("../experts/expert-store", async (importActual) => {
  const actual = await importActual<typeof import("../experts/expert-store")>();
  return {
    ...actual,
    createExpertStore: (options: Parameters<typeof actual.createExpertStore>[0]) => {
      control.expertOptions = options;
      return { ...actual.createExpertStore(options), setPageOpen: control.setPageOpen };
    },
  };
});

vi.mock("../experts/ExpertNotices", async (importActual) => {
  const actual = await importActual<typeof import("../experts/ExpertNotices")>();
  return {
    ...actual,
    ExpertIntroduction: (props: { suspended: boolean; onTry: () => void }): JSX.Element => (
      <button type="button" onClick={() => props.onTry()}>
        去试试
      </button>
    ),
  };
});

vi.mock("../artifacts/previews", () => ({ artifactPreviews: control.previews }));

vi.mock("../workspaces/workspace-store", async (importActual) => {
  const actual = await importActual<typeof import("../workspaces/workspace-store")>();
  return {
    ...actual,
    createWorkspaceStore: () => ({ ...actual.createWorkspaceStore(), bindSession: control.bindWorkspace }),
  };
});

vi.mock("../workspaces/deletion-store", async (importActual) => {
  const actual = await importActual<typeof import("../workspaces/deletion-store")>();
  return {
    ...actual,
    createWorkspaceDeletionStore: () => ({
      ...actual.createWorkspaceDeletionStore(),
      isHidden: (id: string) => control.hidden.has(id),
    }),
  };
});

vi.mock("../conversation/ConversationView", () => ({
  ConversationView: (props: {
    error: string | null;
    sessionsExpanded: boolean;
    setSessionsExpanded: (expanded: boolean) => void;
  }): JSX.Element => (
    <div data-testid="conversation-view">
      <p role="alert">{props.error}</p>
      <button
        type="button"
        aria-pressed={props.sessionsExpanded}
        onClick={() => props.setSessionsExpanded(!props.sessionsExpanded)}
      >
        任务列表
      </button>
    </div>
  ),
}));

vi.mock("../engine/engine-lifecycle", () => ({
  createEngineLifecycle: (options: import("../engine/engine-lifecycle").EngineLifecycleOptions) => {
    control.lifecycleOptions = options;
    return {
      restart: vi.fn(async () => {
        control.restart();
        options.setClient({ connected: true } as never);
      }),
      stop: vi.fn(async () => {
        control.stop();
        options.setClient(null);
      }),
    };
  },
}));

vi.mock("../engine/session-context", async (importActual) => {
  const actual = await importActual<typeof import("../engine/session-context")>();
  return {
    ...actual,
    SessionProvider: (props: ParentProps<{ activeSessionDirectory?: () => string | null }>): JSX.Element => (
      <section aria-label="当前任务" data-directory={props.activeSessionDirectory?.() ?? ""}>
        {props.children}
      </section>
    ),
  };
});

vi.mock("../engine/session-store", async (importActual) => {
  const actual = await importActual<typeof import("../engine/session-store")>();
  return {
    ...actual,
    createSessionStore: (options: Parameters<typeof actual.createSessionStore>[0]) => {
      const store = actual.createSessionStore(options);
      const [loaded, setLoaded] = createSignal(false);
      control.sessionOptions = options;
      control.setSessions = store.setSessions as never;
      control.setSessionsLoaded = setLoaded;
      return { ...store, sessionsLoaded: loaded, selectSession: async (id: string) => control.selectSession(id) };
    },
  };
});

const { default: App, UNKNOWN_TASK_TEXT } = await import("./App");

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
  control.bindWorkspace.mockClear();
  control.setPageOpen.mockClear();
  control.dropReactions.mockClear();
  control.previews.forgetSessionPreviews.mockClear();
  control.previews.resetAllPreviews.mockClear();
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
    await waitFor(() => expect(control.restart).toHaveBeenCalled());
    control.setSessions!(["s-1", "s-2", "s-3"].map((id) => ({ id, directory: null, workspacePath: null })));
    // The task list is still loading: the id waits for it.
    await new Promise((r) => setTimeout(r, 0));
    expect(control.selectSession).not.toHaveBeenCalled();
    control.setSessionsLoaded!(true);
    await waitFor(() => expect(control.selectSession).toHaveBeenCalledTimes(1));
    expect(control.selectSession).toHaveBeenCalledWith("s-2");
    control.hidden.add("s-3");
    deliverNotificationSession("s-3");
    await new Promise((r) => setTimeout(r, 0));
    expect(control.selectSession).toHaveBeenCalledTimes(1);
  });

  it("leaves the view as it was for a link to a task that is not in the list, with a notice", async () => {
    installFakeBridge(WINDOW_STATE);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(() => <App />);
    control.auth!.setAuthenticated(true);
    await waitFor(() => expect(screen.getByTestId("main-view")).toBeTruthy());
    control.setSessions!([{ id: "s-1", directory: null, workspacePath: null }]);
    control.setSessionsLoaded!(true);
    control.sessionOptions!.setSelectedSessionId("s-1");
    const notice = vi.spyOn(toast, "show");
    const ids = ["doesnotexist", "..", "../../etc/passwd", "s-1/.."];
    for (const [index, id] of ids.entries()) {
      deliverNotificationSession(id);
      await waitFor(() => expect(notice).toHaveBeenCalledTimes(index + 1));
    }
    expect(notice.mock.calls).toEqual(ids.map(() => [UNKNOWN_TASK_TEXT]));
    expect(control.selectSession).not.toHaveBeenCalled();
    expect(control.sessionOptions!.selectedSessionId()).toBe("s-1");
    expect(warn).toHaveBeenCalledWith("[notification] the linked task is not known");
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

// Rendering the signed-in frame is slow on a loaded machine: these cases get more time.
describe("root wiring", { timeout: 20_000 }, () => {
  const signIn = async () => {
    installFakeBridge(WINDOW_STATE);
    render(() => <App />);
    await waitFor(() => expect(screen.getByTestId("sign-in-page")).toBeTruthy());
    control.auth!.setAuthenticated(true);
    await waitFor(() => expect(screen.getByTestId("main-view")).toBeTruthy());
  };
  const sessionRegion = () => screen.getByRole("region", { name: "当前任务" });

  it("binds the selected session's workspace path once per selection and hands the views its trimmed folder", async () => {
    await signIn();
    const sessions = [
      { id: "s-1", directory: "  /home/u/w/.velquor/sessions/session-1 \n", workspacePath: "/home/u/w" },
      { id: "s-2", directory: null, workspacePath: null },
    ];
    control.setSessions!(sessions);
    const region = sessionRegion();
    expect(region.dataset.directory).toBe("");
    control.sessionOptions!.setSelectedSessionId("s-1");
    await waitFor(() => expect(region.dataset.directory).toBe("/home/u/w/.velquor/sessions/session-1"));
    expect(control.bindWorkspace.mock.calls).toEqual([["/home/u/w"]]);

    // A refreshed list (statuses, titles) does not bind again.
    control.setSessions!(sessions.map((s) => ({ ...s })));
    await Promise.resolve();
    expect(control.bindWorkspace).toHaveBeenCalledTimes(1);

    control.sessionOptions!.setSelectedSessionId("s-2");
    await waitFor(() => expect(region.dataset.directory).toBe(""));
    expect(control.bindWorkspace.mock.calls).toEqual([["/home/u/w"], [null]]);

    // A selection the list does not (yet) hold binds once it appears.
    control.sessionOptions!.setSelectedSessionId("s-3");
    await Promise.resolve();
    expect(control.bindWorkspace).toHaveBeenCalledTimes(2);
    control.setSessions!([...sessions, { id: "s-3", directory: "/tmp/s3", workspacePath: "/srv/w3" }]);
    await waitFor(() => expect(control.bindWorkspace).toHaveBeenLastCalledWith("/srv/w3"));
    expect(region.dataset.directory).toBe("/tmp/s3");
  });

  it("gives the expert store its inputs: errors show in the page, the fallback as a neutral toast", async () => {
    await signIn();
    const options = control.expertOptions!;
    control.sessionOptions!.setSelectedSessionId("s-7");
    expect(options.selectedSessionId()).toBe("s-7");
    expect(options.client()).toEqual({ connected: true });
    expect(options.account()).toBeNull();
    expect(options.newestAssistantExpert("s-7")).toBeNull();

    options.onError(new Error("专家服务异常"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("专家服务异常"));
    options.onFallback();
    // The message is still sent plainly: a notice, not an error.
    const notice = await screen.findByText("专家暂时不可用，已降级为常规模式");
    expect(notice.closest<HTMLElement>("[data-testid=toast]")!.dataset.kind).toBe("show");
  });

  it("the introduction's try opens the sessions list and the expert page", async () => {
    await signIn();
    const sessionsList = screen.getByRole("button", { name: "任务列表" });
    fireEvent.click(sessionsList);
    expect(sessionsList.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "去试试" }));
    expect(sessionsList.getAttribute("aria-pressed")).toBe("true");
    expect(control.setPageOpen).toHaveBeenCalledWith(true, { kind: "intro", sessionId: null });
  });

  it("a deleted session and every engine start or stop reset the artifact auto-previews", async () => {
    await signIn();
    control.sessionOptions!.onSessionDeleted!("s-1");
    expect(control.dropReactions).toHaveBeenCalledWith("s-1");
    expect(control.previews.forgetSessionPreviews).toHaveBeenCalledWith("s-1");
    expect(control.previews.resetAllPreviews).not.toHaveBeenCalled();
    control.lifecycleOptions!.resetArtifactPreviews!();
    expect(control.previews.resetAllPreviews).toHaveBeenCalledTimes(1);
  });

  it("draws the 40-pixel start-up logo from an image at least that large", () => {
    let finish!: () => void;
    control.auth!.initAuth.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    installFakeBridge(WINDOW_STATE);
    render(() => <App />);
    const logo = screen.getByTestId("startup-screen").querySelector("img")!;
    expect([logo.width, logo.height]).toEqual([40, 40]);
    const webRoot = join(dirname(fileURLToPath(import.meta.url)), "../..");
    const png = readFileSync(join(webRoot, new URL(logo.src).pathname));
    // The PNG header's width and height.
    expect(png.readUInt32BE(16)).toBeGreaterThanOrEqual(40);
    expect(png.readUInt32BE(20)).toBeGreaterThanOrEqual(40);
    finish();
  });
});
