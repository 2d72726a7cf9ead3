// The page of a new task: a greeting naming the chosen workspace, the composer, the expert
// prompt suggestions and the banner that opens the invitation dialog.
import Gift from "lucide-solid/icons/gift";
import { createSignal, type JSX, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { Composer } from "../composer/Composer";
import { usePrompt } from "../composer/prompt-context";
import { useExpertStore } from "../experts/expert-store";
import { useOptionalForceUpdate } from "../updates/context";
import { ExpertPromptCapsules } from "../experts/ExpertPicker";
import { useSelectedWorkspaceName, useWorkspaceSelectable } from "../workspaces/workspace-context";
import { WorkspaceSelector } from "../workspaces/WorkspaceSelector";
import { REFERRAL_TITLE, ReferralDialog } from "./ReferralDialog";
import { SLOGAN } from "./referral";

export const INVITATION_BANNER_TEXT = "邀请好友即送价值 49 元涡轮加速包，双方同享！";

export interface WelcomePageProps {
  /** The session directory of the view, for the composer. */
  directoryPath: string | null;
  fullscreen: boolean;
  /** A valid prompt was submitted. */
  onPromptSubmit?: () => void;
  /** The composer refused to send because a forced update is required. */
  onForceUpdateBlocked?: () => void;
  /** Hands the composer's editor to the view so that it can focus it. */
  onEditorRef?: (editor: HTMLDivElement) => void;
}

/** The greeting: the chosen workspace's name, or the slogan without one. */
export function welcomeGreeting(workspaceName: string | null): string {
  return workspaceName ? `我们可以在 ${workspaceName} 中做些什么？` : SLOGAN;
}

export function WelcomePage(props: WelcomePageProps): JSX.Element {
  const [dialogOpen, setDialogOpen] = createSignal(false);
  const workspaceName = useSelectedWorkspaceName();
  const selectable = useWorkspaceSelectable();
  const greeting = () => welcomeGreeting(workspaceName());
  const experts = useExpertStore();
  const prompt = usePrompt();
  const forceUpdate = useOptionalForceUpdate();
  let editor: HTMLDivElement | undefined;
  onMount(() => track("app_home_exposed"));

  return (
    <div class="flex min-h-0 flex-1 flex-col items-center justify-center px-[24px]">
      <div class={`flex w-full flex-col gap-[16px] ${props.fullscreen ? "max-w-[940px]" : "max-w-[660px]"}`}>
        <h1 title={greeting()} class="truncate text-center text-[24px] font-semibold text-gray-slate-12">
          {greeting()}
        </h1>
        <div class="relative flex flex-col">
          <button
            type="button"
            title={REFERRAL_TITLE}
            aria-label={REFERRAL_TITLE}
            onClick={() => {
              track("activity_banner_clicked");
              setDialogOpen(true);
            }}
            class="flex items-center gap-[4px] self-end rounded-t-[10px] bg-[var(--brand-bg-subtle)] px-[12px] py-[4px] text-[12px] text-[var(--brand-text)] hover:brightness-95 focus-visible:brightness-95"
          >
            <Gift size={14} aria-hidden="true" />
            <span>{INVITATION_BANNER_TEXT}</span>
          </button>
          <Composer
            sessionDirectory={props.directoryPath}
            variant="welcome"
            footer={selectable() ? <WorkspaceSelector /> : undefined}
            onValidSubmit={props.onPromptSubmit}
            onForceUpdateBlocked={props.onForceUpdateBlocked}
            ref={(element) => {
              editor = element;
              props.onEditorRef?.(element);
            }}
          />
        </div>
        <Show when={experts}>
          {(store) => (
            <ExpertPromptCapsules
              items={store().experts.capsules()}
              sessionId={null}
              disabled={(forceUpdate?.hasBlock() ?? false) || (prompt?.busy() ?? false)}
              fullscreen={props.fullscreen}
              onSelect={async (capsule) => {
                prompt?.setPrompt(capsule.prompt.text);
                editor?.focus();
                let expert = capsule.expert;
                if (!expert) {
                  // The catalogue may not have been loaded yet: look the capsule up again after it.
                  await store()
                    .experts.refresh()
                    .catch(() => {});
                  expert =
                    store()
                      .experts.capsules()
                      .find((entry) => entry.prompt.id === capsule.prompt.id)?.expert ?? null;
                }
                if (expert) store().select(prompt?.selectedSessionId() ?? null, expert);
              }}
            />
          )}
        </Show>
      </div>
      <ReferralDialog open={dialogOpen()} onOpenChange={setDialogOpen} />
    </div>
  );
}
