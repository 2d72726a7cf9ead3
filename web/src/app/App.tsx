// The page's root component: creates every store, chooses between the start-up screen,
// the sign-in page and the main view, keeps the window in the mode that matches the
// sign-in state, and routes clicked notifications to their session.
import {
  createEffect,
  createMemo,
  createSignal,
  type JSX,
  Match,
  on,
  onCleanup,
  onMount,
  Show,
  Switch,
  untrack,
} from "solid-js";
import { authStore } from "../account/auth-store";
import { SignInPage } from "../account/SignInPage";
import { forgetServiceAway } from "../account/service-away";
import { UntrustedConnectionNotice } from "../account/UntrustedConnectionNotice";
import { trackStartPageView } from "../analytics/analytics";
import { ConversationView } from "../conversation/ConversationView";
import type { EngineClient } from "../engine/engine-client";
import { createEngineLifecycle } from "../engine/engine-lifecycle";
import { createEngineRecovery } from "../engine/engine-recovery";
import type { ConversationMessage } from "../engine/message-model";
import { DISK_FULL_TEXT, errorSlotText } from "../errors/error-text";
import { SessionProvider } from "../engine/session-context";
import { createSessionStore } from "../engine/session-store";
import { PromptProvider } from "../composer/prompt-context";
import { composerRecords } from "../composer/composer-records";
import { createPromptStore } from "../composer/prompt-store";
import { createExpertPreparation, ExpertPreparationScreen } from "../experts/expert-preparation";
import { createExpertStore, ExpertStoreProvider, FALLBACK_NOTICE } from "../experts/expert-store";
import { ExpertIntroductionSlot } from "./ExpertIntroductionSlot";
import { startNotificationPermissionCheck } from "../notifications/notification-gate";
import { Toaster, toast } from "../kit/toast";
import { trackInputModality } from "../kit/input-modality";
import { createAssistantReactionStore } from "../conversation/assistant-reactions";
import { isDesktopShell } from "../shell/bridge";
import { installDragRegions } from "../shell/drag-region";
import logoUrl from "../shell/images/logo-80.png";
import { appWindow } from "../shell/native";
import { setNotificationClickHandler, startNotificationRouting } from "../shell/notification-routing";
import { SettingsPage } from "../settings/SettingsPage";
import { initQuickWakeShortcut, takeUpStoredQuickWakeShortcut } from "../settings/quick-wake";
import { artifactPreviews } from "../artifacts/previews";
import { ForceUpdateProvider, UpdaterProvider } from "../updates/context";
import { createForceUpdateStore } from "../updates/force-update-store";
import { HotSwapWrapper } from "../updates/HotSwapWrapper";
import { createUpdaterStore } from "../updates/updater-store";
import { CreditUpgradeNotice } from "../billing/CreditUpgradeNotice";
import { PaidFeatureProvider } from "../billing/paid-feature-context";
import { PricingPage } from "../billing/PricingPage";
import { createWorkspaceDeletionStore } from "../workspaces/deletion-store";
import { createSessionTitleStore } from "../workspaces/session-title-store";
import { createWorkspaceTaskGroupStore, WorkspaceTaskGroupProvider } from "../workspaces/task-group-store";
import { createTaskListRefresh } from "../workspaces/task-list-refresh";
import { WorkspaceProvider } from "../workspaces/workspace-context";
import { createWorkspaceStore } from "../workspaces/workspace-store";
import { applyMainChromeMode, enterLoginWindowMode, enterMainWindowMode } from "../shell/window-modes";
import type { AcknowledgementKind } from "../account/pending-acknowledgements";
import { createAccountAcknowledgements } from "./account-acknowledgements";

export type View = "session" | "settings" | "pricing";

/** The notice for a notification or a link to a task that is not (or no longer) in the list. */
export const UNKNOWN_TASK_TEXT = "该任务不存在或已被删除";

// While the main module loads: notification click routing and the desktop-notification
// permission check start.
if (isDesktopShell()) {
  void startNotificationRouting();
  startNotificationPermissionCheck();
}

export function StartupScreen(): JSX.Element {
  return (
    <div
      data-testid="startup-screen"
      class="flex h-full flex-col items-center justify-center gap-[12px] bg-[var(--bg-page)]"
    >
      <img src={logoUrl} alt="" width={40} height={40} class="h-[40px] w-[40px] animate-pulse" />
      <p class="text-[14px] text-[var(--text-secondary)]">Velquor 正在启动…</p>
    </div>
  );
}

/** The expert id of the newest assistant message of a session among the loaded messages; null when none. */
function newestAssistantExpert(messages: readonly ConversationMessage[], sessionId: string): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const info = messages[i]?.info;
    if (!info || info.sessionID !== sessionId || info.role !== "assistant") continue;
    const id = info.expert?.id;
    return typeof id === "string" ? id : null;
  }
  return null;
}

export default function App(): JSX.Element {
  // 1. State.
  const [sessionsExpanded, setSessionsExpanded] = createSignal(true);
  const [fullscreen, setFullscreen] = createSignal(false);
  const [client, setClient] = createSignal<EngineClient | null>(null);
  const [, setOperationBusy] = createSignal(false);
  const [error, setErrorSlot] = createSignal<string | null>(null);
  const setError = (text: string | null) => setErrorSlot(errorSlotText(text));
  const [fileTreeRefresh, setFileTreeRefresh] = createSignal(0);
  const [selectedSessionId, setSelectedSessionId] = createSignal<string | null>(null);

  // 2. Stores.
  const assistantReactionStore = createAssistantReactionStore();
  const workspaceStore = createWorkspaceStore();
  const workspaceTaskGroupStore = createWorkspaceTaskGroupStore();
  const workspaceDeletionStore = createWorkspaceDeletionStore();
  const engineRecovery = createEngineRecovery({
    client,
    selectedSessionId,
    setSelectedSessionId,
    restart: () => lifecycle.replace(),
    reopenSession: (sessionId) => sessionStore.selectSession(sessionId),
  });
  const sessionStore = createSessionStore({
    client,
    selectedSessionId,
    setSelectedSessionId,
    setError,
    onSessionDeleted: (sessionId) => {
      promptStore.forgetSession(sessionId);
      void assistantReactionStore.removeSession(sessionId);
      artifactPreviews.forgetSessionPreviews(sessionId);
    },
    onDirectoryFilesChanged: () => setFileTreeRefresh((n) => n + 1),
    recovery: engineRecovery,
  });
  const sessionTitleStore = createSessionTitleStore({
    sessions: sessionStore.sessions,
    setSessions: sessionStore.setSessions,
    selectedSessionId,
  });
  const updaterStore = createUpdaterStore(setError);
  const forceUpdateStore = createForceUpdateStore(updaterStore);
  const expertPreparation = createExpertPreparation(authStore.accessToken);
  // Closing a one-time notice never waits for the service: its acknowledgement is sent later.
  const acknowledgements = createAccountAcknowledgements();
  /** Keeps the acknowledgement for the signed-in account; it reaches the service when it answers. */
  const handOver = async (kind: AcknowledgementKind) => {
    const account = authStore.account();
    if (account === null) throw new Error("请先登录");
    acknowledgements.submit(account, kind);
    return { confirmed: true };
  };
  const expertStore = createExpertStore({
    catalogue: expertPreparation.catalog,
    selectedSessionId,
    requestRefresh: () => void sessionStore.refreshPendingPermissions(),
    account: authStore.account,
    accessToken: authStore.accessToken,
    expertFeatureConfirmed: () =>
      authStore.expertFeatureConfirmed() === true || acknowledgements.isPending(authStore.account(), "expert-feature"),
    markExpertFeatureConfirmed: () => authStore.markExpertFeatureConfirmed(),
    confirmFeature: () => handOver("expert-feature"),
    client,
    newestAssistantExpert: (sessionId) => newestAssistantExpert(sessionStore.messages(), sessionId),
    onError: (e) => setError(e instanceof Error ? e.message : String(e)),
    onRecovered: (e) => {
      const text = errorSlotText(e instanceof Error ? e.message : String(e));
      setErrorSlot((shown) => (shown === text ? null : shown));
    },
    // The message still goes out, plainly: nothing failed, so the notice is a neutral one.
    onFallback: () => toast.show(FALLBACK_NOTICE),
  });
  const promptStore = createPromptStore({
    client,
    selectedSessionId,
    setSelectedSessionId,
    sessionStore,
    setError,
    forceUpdate: forceUpdateStore,
    workspace: {
      workspacePath: workspaceStore.selectedWorkspacePath,
      chooseWorkspace: workspaceStore.selectWorkspace,
      lockWorkspace: workspaceStore.lockSelectedWorkspace,
      registerSessionWorkspace: workspaceStore.notifySessionCreated,
    },
    titles: sessionTitleStore,
    experts: expertStore,
    refreshUser: authStore.refreshUserInfo,
    recovery: engineRecovery,
    storage: composerRecords(),
  });
  // A draft the disk could not take is said at once; the line goes once it is written after all.
  onCleanup(
    composerRecords().watch({
      failed: (text) => setError(text),
      written: () => setErrorSlot((shown) => (shown === DISK_FULL_TEXT ? null : shown)),
    }),
  );

  // 3. The pending requests the views show.
  const visiblePendingRequests = createMemo(() =>
    sessionStore.pendingPermissions().filter((request) => !workspaceDeletionStore.isHidden(request.sessionID)),
  );

  // 4. Effects on the stores.
  createEffect(
    on(client, (current) => {
      if (current) {
        void sessionTitleStore.hydrate();
        void assistantReactionStore.hydrate();
      } else {
        sessionTitleStore.reset();
        assistantReactionStore.reset();
      }
    }),
  );
  // A turn's end changes its task's row at once; the engine's listing follows only where it knows more.
  const taskListRefresh = createTaskListRefresh({
    load: () => sessionStore.loadSessions(),
    isListed: (sessionId) => sessionStore.isListed(sessionId),
  });
  onCleanup(() => taskListRefresh.dispose());
  sessionStore.setOnSessionIdle((sessionId) => {
    promptStore.onSessionIdle(sessionId);
    taskListRefresh.turnEnded(sessionId);
  });
  const selectedSession = createMemo(() => {
    const id = selectedSessionId();
    return id === null ? undefined : sessionStore.sessions().find((s) => s.id === id);
  });
  // Bound once each time the selection moves to a session of the list.
  let boundSessionId: string | null = null;
  createEffect(() => {
    const session = selectedSession();
    if (!session) {
      boundSessionId = null;
      return;
    }
    if (session.id === boundSessionId) return;
    boundSessionId = session.id;
    workspaceStore.bindSession(session.workspacePath ?? null);
  });
  const activeSessionDirectory = createMemo(() => selectedSession()?.directory?.trim() ?? "");

  // 5. The engine's lifecycle.
  const lifecycle = createEngineLifecycle({
    prepare: expertPreparation.prepare,
    cancelPreparation: expertPreparation.cancel,
    setClient,
    selectedSessionId,
    setSelectedSessionId,
    setError,
    setOperationBusy,
    sessionStore,
    resetWorkspace: workspaceStore.startNewTask,
    resetArtifactPreviews: () => artifactPreviews.resetAllPreviews(),
    releaseEngine: expertStore.releaseEngine,
    engineStopped: () => {
      expertStore.engineStopped();
      engineRecovery.engineGone();
    },
    // A first run's default shortcut is stored as the engine starts.
    engineStarted: () =>
      void takeUpStoredQuickWakeShortcut().catch((e: unknown) =>
        console.warn("[shortcut] failed to take up the stored shortcut", e),
      ),
  });
  // What belongs to an engine ends with it, in one step: its turns, and what the page keeps about its requests.
  engineRecovery.onEngineGone(() => sessionStore.endTurnsOfGoneEngine());
  engineRecovery.onEngineEnded(() => expertStore.engineEnded());

  // Focus rings follow the keyboard everywhere in the page.
  trackInputModality();

  // 6. On mount.
  onMount(() => {
    trackStartPageView();
    let disposeShortcut: (() => void) | undefined;
    initQuickWakeShortcut(authStore.isAuthenticated, () => {
      enterMainWindowMode().catch((e: unknown) => console.warn("[shortcut] failed to reset main window geometry", e));
    }).then(
      (dispose) => (disposeShortcut = dispose),
      (e: unknown) => console.error("[startup] failed to register main window shortcut", e),
    );
    onCleanup(() => disposeShortcut?.());

    const onError = (event: ErrorEvent) => {
      console.error(
        `[runtime] window error @ ${event.filename || "<unknown>"}:${event.lineno}:${event.colno} ${event.message}`,
      );
    };
    const onRejection = (event: PromiseRejectionEvent) => {
      console.error("[runtime] unhandledrejection", event.reason);
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    onCleanup(() => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    });
    onCleanup(installDragRegions());

    authStore
      .initAuth()
      .then(async () => {
        if (!authStore.isAuthenticated()) await enterLoginWindowMode();
      })
      .catch((e: unknown) => console.error("[startup] onMount failed", e));
  });

  // 7. Full screen, kept in step with the window.
  onMount(() => {
    if (!isDesktopShell()) return;
    const sync = () =>
      appWindow
        .isFullscreen()
        .then(setFullscreen)
        .catch((e: unknown) => console.warn("[app] failed to sync fullscreen state", e));
    void sync();
    let stop: (() => void) | undefined;
    appWindow
      .onResized(() => void sync())
      .then(
        (unlisten) => (stop = unlisten),
        (e: unknown) => console.warn("[app] failed to sync fullscreen state", e),
      );
    onCleanup(() => stop?.());
  });

  // 8. The rest of the state.
  const [view, setView] = createSignal<View>("session");
  const [pricingReturnView, setPricingReturnView] = createSignal<View>("session");
  const [settingsSection, setSettingsSection] = createSignal("account");
  const [scrollToRequest, setScrollToRequest] = createSignal(0);
  const [pricingSource, setPricingSource] = createSignal("unknown");
  const [pendingNotificationSession, setPendingNotificationSession] = createSignal<string | null>(null);

  // Notification clicks and deep links: kept until signed in with an engine client whose task
  // list has loaded. An id that names no task of the list (read again once, as the task may be
  // newer than the list) leaves the view as it is, with a notice.
  setNotificationClickHandler((sessionId) => setPendingNotificationSession(sessionId));
  onCleanup(() => setNotificationClickHandler(null));
  const isKnownSession = (sessionId: string) => sessionStore.sessions().some((session) => session.id === sessionId);
  const openLinkedSession = async (sessionId: string) => {
    if (!isKnownSession(sessionId)) {
      await sessionStore.loadSessions().catch(() => {});
      if (!isKnownSession(sessionId)) {
        console.warn("[notification] the linked task is not known");
        toast.show(UNKNOWN_TASK_TEXT);
        return;
      }
    }
    try {
      setView("session");
      expertStore.setPageOpen(false);
      sessionStore.selectSession(sessionId).catch(() => {});
      void sessionStore.refreshPendingPermissions();
      setScrollToRequest((n) => n + 1);
    } catch (e) {
      console.error("[notification] failed to open session", e);
    }
  };
  createEffect(() => {
    const sessionId = pendingNotificationSession();
    if (sessionId === null || !authStore.isAuthenticated() || !client() || !sessionStore.sessionsLoaded()) return;
    setPendingNotificationSession(null);
    if (workspaceDeletionStore.isHidden(sessionId)) return;
    void untrack(() => openLinkedSession(sessionId));
  });

  // Window mode by sign-in state.
  createEffect(() => {
    if (!authStore.isAuthReady()) return;
    if (authStore.isAuthenticated()) {
      enterMainWindowMode().catch((e: unknown) => console.warn("[startup] failed to enter main window mode", e));
    } else {
      setView("session");
      enterLoginWindowMode().catch((e: unknown) => console.warn("[startup] failed to enter login window mode", e));
    }
  });

  // Chrome on view changes while signed in.
  createEffect(
    on(view, () => {
      if (authStore.isAuthReady() && authStore.isAuthenticated()) {
        applyMainChromeMode().catch((e: unknown) => console.warn("[startup] failed to apply main chrome mode", e));
      }
    }),
  );

  // Preparation errors as toasts; the same error again (a failed preparation is tried again by
  // itself) is not told again until a preparation has succeeded.
  let toldPreparationError: string | null = null;
  createEffect(() => {
    const text = expertPreparation.error();
    if (expertPreparation.status() === "ready") toldPreparationError = null;
    if (!text || text === toldPreparationError) return;
    toldPreparationError = text;
    toast.error(text);
  });

  // The engine follows the sign-in state; it starts as signed out, so a start with a valid
  // login restarts the engine once.
  let wasAuthenticated = false;
  createEffect(() => {
    if (!authStore.isAuthReady()) return;
    const now = authStore.isAuthenticated();
    if (now && !wasAuthenticated) {
      lifecycle.restart().catch((e: unknown) => console.error("[startup] post-login restart failed", e));
    } else if (!now && wasAuthenticated) {
      lifecycle.stop().catch((e: unknown) => console.error("[startup] post-logout stop failed", e));
    }
    wasAuthenticated = now;
  });

  // Back in the task view the focus goes to the control the person last used there (the one
  // that opened the other view, as a rule), else to the prompt box.
  let lastTaskViewFocus: HTMLElement | null = null;
  createEffect(
    on(
      view,
      (shown, before) => {
        if (shown !== "session" || before === undefined || before === "session") return;
        queueMicrotask(() => {
          const active = document.activeElement;
          if (active && active !== document.body && active.closest("[data-testid=main-view]")) return;
          const target =
            lastTaskViewFocus?.isConnected && !lastTaskViewFocus.closest("[hidden], [inert]")
              ? lastTaskViewFocus
              : document.querySelector<HTMLElement>("[data-testid=main-view] [contenteditable=true]");
          target?.focus();
        });
      },
      { defer: true },
    ),
  );

  const openPricing = (source?: string, returnView: View = "session") => {
    setPricingSource(source ?? "profile_points");
    setPricingReturnView(returnView);
    setView("pricing");
  };

  return (
    <HotSwapWrapper>
      <Switch>
        <Match when={!authStore.isAuthReady()}>
          <StartupScreen />
        </Match>
        <Match when={!authStore.isAuthenticated()}>
          <SignInPage />
        </Match>
        <Match when={authStore.isAuthenticated()}>
          <UpdaterProvider store={updaterStore}>
            <ForceUpdateProvider store={forceUpdateStore}>
              <div class="flex h-full flex-col">
                <ExpertPreparationScreen
                  status={expertPreparation.status()}
                  error={expertPreparation.error()}
                  onRetry={() => {
                    // A retry asks the service again, even when it was last found away.
                    forgetServiceAway();
                    void lifecycle.restart();
                  }}
                >
                  <PaidFeatureProvider
                    getCreditUpgradeConfirmed={() =>
                      acknowledgements.isPending(authStore.account(), "credit-upgrade")
                        ? true
                        : authStore.creditUpgradeConfirmed()
                    }
                    handOverCreditUpgrade={() =>
                      void handOver("credit-upgrade").catch((e: unknown) =>
                        console.warn("[startup] the credit-upgrade acknowledgement has no account to go with", e),
                      )
                    }
                  >
                    <ExpertStoreProvider store={expertStore}>
                      <div
                        data-testid="main-view"
                        class="h-full"
                        hidden={view() !== "session"}
                        onFocusIn={(event) => {
                          if (event.target instanceof HTMLElement) lastTaskViewFocus = event.target;
                        }}
                      >
                        <SessionProvider
                          store={sessionStore}
                          client={client}
                          selectedSessionId={selectedSessionId}
                          activeSessionDirectory={activeSessionDirectory}
                          setSelectedSessionId={setSelectedSessionId}
                          isHidden={workspaceDeletionStore.isHidden}
                          isUnrecorded={promptStore.keepsComposer}
                          pendingExpertOffers={expertStore.pendingOffers}
                          titles={{
                            titleFor: sessionTitleStore.titleFor,
                            isTitlePending: sessionTitleStore.isPendingTitle,
                            renameSession: sessionTitleStore.renameSession,
                            removeSessionTitle: sessionTitleStore.removeSession,
                          }}
                          reactions={{
                            reactionFor: assistantReactionStore.reactionFor,
                            toggle: (sessionId, messageId, reaction) =>
                              assistantReactionStore.toggleReaction(
                                sessionId,
                                messageId,
                                reaction === "like" ? "like" : "dislike",
                              ),
                            removeSession: assistantReactionStore.removeSession,
                          }}
                          onCreateSession={workspaceStore.startNewTask}
                        >
                          <WorkspaceProvider
                            value={{
                              workspace: workspaceStore,
                              deletions: workspaceDeletionStore,
                              titles: sessionTitleStore,
                              allSessionIds: () => sessionStore.sessions().map((record) => record.id),
                              sessionsLoaded: sessionStore.sessionsLoaded,
                              forgetSessionPreviews: (sessionId) => artifactPreviews.forgetSessionPreviews(sessionId),
                              cancelExpertRun: (sessionId) => expertStore.cancel(sessionId),
                            }}
                          >
                            <PromptProvider store={promptStore}>
                              <WorkspaceTaskGroupProvider store={workspaceTaskGroupStore}>
                                <ConversationView
                                  fullscreen={fullscreen()}
                                  error={error()}
                                  sessionsExpanded={sessionsExpanded()}
                                  setSessionsExpanded={setSessionsExpanded}
                                  fileTreeRefresh={fileTreeRefresh()}
                                  scrollToRequest={scrollToRequest()}
                                  pendingRequests={visiblePendingRequests()}
                                  onOpenSettings={(section) => {
                                    setSettingsSection(section);
                                    setView("settings");
                                  }}
                                  onOpenPricing={(source) => openPricing(source)}
                                  onRefreshUser={authStore.refreshUserInfo}
                                  onViewPendingSession={(sessionId) => {
                                    if (workspaceDeletionStore.isHidden(sessionId)) return;
                                    setView("session");
                                    expertStore.setPageOpen(false);
                                    const opening = sessionStore.selectSession(sessionId);
                                    setScrollToRequest((n) => n + 1);
                                    return opening;
                                  }}
                                />
                              </WorkspaceTaskGroupProvider>
                            </PromptProvider>
                          </WorkspaceProvider>
                        </SessionProvider>
                      </div>
                      <Show when={view() === "settings"}>
                        <SettingsPage
                          section={settingsSection()}
                          onClose={() => setView("session")}
                          onOpenPricing={() => {
                            setSettingsSection("points");
                            openPricing("profile_points", "settings");
                          }}
                        />
                      </Show>
                      <Show when={view() === "pricing"}>
                        <PricingPage source={pricingSource()} onBack={() => setView(pricingReturnView())} />
                      </Show>
                      <CreditUpgradeNotice />
                      <ExpertIntroductionSlot
                        view={view()}
                        onTry={() => {
                          setSessionsExpanded(true);
                          expertStore.setPageOpen(true, { kind: "intro", sessionId: null });
                        }}
                      />
                    </ExpertStoreProvider>
                  </PaidFeatureProvider>
                </ExpertPreparationScreen>
              </div>
            </ForceUpdateProvider>
          </UpdaterProvider>
        </Match>
      </Switch>
      <UntrustedConnectionNotice />
      <Toaster />
    </HotSwapWrapper>
  );
}
