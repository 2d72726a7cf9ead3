// The forced-update card: why sending is refused, and one line for the update's phase.
import Download from "lucide-solid/icons/download";
import ExternalLink from "lucide-solid/icons/external-link";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import Power from "lucide-solid/icons/power";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import { type JSX, Match, Show, Switch } from "solid-js";
import { NoticeBanner } from "../kit/NoticeBanner";
import { useForceUpdate, useOptionalForceUpdate } from "./context";
import type { ForceUpdateStore } from "./force-update-store";

export const FORCE_UPDATE_TEXTS = {
  notice: "当前版本过旧，无法进行对话。请升级到最新版本后继续使用。更新完成后应用将自动重启。",
  start: "开始更新",
  install: "安装并重启",
  connecting: "连接中...",
  downloading: "下载中...",
  installing: "安装中",
  fallback: "前往官网下载",
} as const;

const BUTTON =
  "inline-flex items-center gap-[6px] self-end rounded-[4px] bg-[var(--brand-default)] px-[12px] py-[6px] text-[14px] text-[var(--text-inverse)] hover:bg-[var(--brand-hover)]";
const STATUS = "flex items-center gap-[6px] self-start text-[14px] text-[var(--brand-default)]";

function ActionButton(props: { icon: JSX.Element; label: string; onClick: () => void }): JSX.Element {
  return (
    <button type="button" class={BUTTON} onClick={() => props.onClick()}>
      {props.icon}
      {props.label}
    </button>
  );
}

function Card(props: { store: ForceUpdateStore }): JSX.Element {
  const store = props.store;
  const downloading = () => {
    const percent = store.downloadPercent();
    return percent === null ? FORCE_UPDATE_TEXTS.downloading : `${FORCE_UPDATE_TEXTS.downloading}  ${percent}%`;
  };
  return (
    <div data-testid="force-update-card" class="flex w-full flex-col gap-[12px]">
      <NoticeBanner
        tone="brand"
        fullWidth
        role="alert"
        icon={<TriangleAlert size={18} data-icon="warning-triangle" class="mt-[1px] shrink-0" aria-hidden="true" />}
      >
        {FORCE_UPDATE_TEXTS.notice}
      </NoticeBanner>
      <Switch>
        <Match when={store.phase() === "prompt"}>
          <ActionButton
            icon={<Download size={16} aria-hidden="true" />}
            label={FORCE_UPDATE_TEXTS.start}
            onClick={() => void store.startUpdate()}
          />
        </Match>
        <Match when={store.phase() === "ready"}>
          <ActionButton
            icon={<Power size={16} aria-hidden="true" />}
            label={FORCE_UPDATE_TEXTS.install}
            onClick={() => void store.startUpdate()}
          />
        </Match>
        <Match when={store.phase() === "connecting"}>
          <p role="status" aria-live="polite" class={STATUS}>
            <LoaderCircle size={16} aria-hidden="true" class="animate-spin" />
            {FORCE_UPDATE_TEXTS.connecting}
          </p>
        </Match>
        <Match when={store.phase() === "downloading"}>
          <p role="status" aria-live="polite" class={STATUS}>
            <Download size={16} aria-hidden="true" />
            {downloading()}
          </p>
        </Match>
        <Match when={store.phase() === "installing"}>
          <p role="status" aria-live="polite" class={STATUS}>
            <LoaderCircle size={16} aria-hidden="true" class="animate-spin" />
            {FORCE_UPDATE_TEXTS.installing}
          </p>
        </Match>
        <Match when={store.phase() === "failed"}>
          <ActionButton
            icon={<ExternalLink size={16} aria-hidden="true" />}
            label={FORCE_UPDATE_TEXTS.fallback}
            onClick={() => store.openFallbackDownloadPage()}
          />
        </Match>
      </Switch>
    </div>
  );
}

export function ForceUpdateCard(): JSX.Element {
  return <Card store={useForceUpdate()} />;
}

/** The card while a forced update blocks sending; nothing without a forced-update store. */
export function ForceUpdateCardWhenBlocked(): JSX.Element {
  const store = useOptionalForceUpdate();
  return (
    <Show when={store?.hasBlock()}>
      <Card store={store!} />
    </Show>
  );
}
