// A file the agent announced in its reply: click to preview, reveal it in the file manager or
// open it with one of the applications registered for its type. A folder announced as output
// gets a folder's card, which opens the folder in the file manager and previews nothing.
import ChevronDown from "lucide-solid/icons/chevron-down";
import FileText from "lucide-solid/icons/file-text";
import Folder from "lucide-solid/icons/folder";
import FolderOpen from "lucide-solid/icons/folder-open";
import {
  createEffect,
  createRoot,
  createSignal,
  createUniqueId,
  For,
  type JSX,
  on,
  onCleanup,
  onMount,
  Show,
} from "solid-js";
import { track } from "../analytics/analytics";
import { observeExposure } from "../analytics/exposure";
import { MiddleTruncatedName } from "../kit/MiddleTruncatedName";
import { Menu, MenuItem, MenuSeparator, MenuText } from "../kit/Menu";
import { toast } from "../kit/toast";
import { visibleFileName } from "../kit/visible-text";
import { invoke, isDesktopShell } from "../shell/bridge";
import type { CompatibleApplication } from "../shell/command-types";
import { assetUrl, files, opener } from "../shell/native";
import { windowFocused } from "../shell/window-focus";
import { artifactIdentity } from "./artifact-identity";
import { applicationsCache } from "./compatible-applications";
import { isAbsolutePath, isFolder, regularFileInfo } from "./file-presence";
import { reportGeneratedArtifact } from "./generated-artifacts";

export const MISSING_TEXT = "文件不存在，可能已被移动或删除";
export const OPEN_FAILED_TEXT = "无法打开该文件";
export const REVEAL_FAILED_TEXT = "无法打开文件所在位置";
export const OPEN_WITH_FAILED_TEXT = "无法使用该应用打开文件";
export const FOLDER_OPEN_FAILED_TEXT = "无法打开该文件夹";
const FACTS_DELAY_MS = 2000;

let focusWatch = false;
/** Once per page: a window that regains the focus forgets every application list. */
function invalidateApplicationsOnRefocus() {
  if (focusWatch) return;
  focusWatch = true;
  createRoot(() =>
    createEffect(
      on(windowFocused, (focused, was) => {
        if (focused && was === false) applicationsCache.invalidate();
      }),
    ),
  );
}

/** Cards already seen, by task, message and path: a card redrawn as its row scrolls back into view
 *  (the conversation draws only the rows in view) is not seen a second time. */
const exposedCards = new Set<string>();
const MAX_EXPOSED_CARDS = 2000;
function firstExposure(key: string): boolean {
  if (exposedCards.has(key)) return false;
  if (exposedCards.size >= MAX_EXPOSED_CARDS) {
    const oldest = exposedCards.values().next().value;
    if (oldest !== undefined) exposedCards.delete(oldest);
  }
  exposedCards.add(key);
  return true;
}

const OPEN_WITH_TRIGGER_CLASS =
  "flex shrink-0 items-center gap-[2px] rounded-[6px] px-[6px] py-[2px] text-[12px] text-gray-slate-11";
const UPDATED_BADGE_CLASS = "shrink-0 rounded-[4px] bg-gray-slate-3 px-[6px] text-[11px] text-gray-slate-11";
const UPDATED_BADGE_TEXT = "已同步成最新版";
/** A change this soon after the file was made is still its making: writing a large file takes
 *  milliseconds to seconds, and only a later change means the file was updated. */
export const MADE_WITHIN_MS = 3000;

/** The last known creation and change times per path, so a redrawn card shows them at once. */
const facts = new Map<string, { created: number | null; modified: number | null }>();
/** Whether each path was last found to be a folder, so a redrawn card keeps its folder's look at once. */
const folders = new Map<string, boolean>();

const failed = (path: string, errorType: string) =>
  track("artifact_open_failed", { ...artifactIdentity(path), error_type: errorType });

async function presentOrReport(path: string, present = async () => (await regularFileInfo(path)) !== null) {
  if (await present()) return true;
  failed(path, "missing_or_moved");
  toast.error(MISSING_TEXT);
  return false;
}

/** Opens the path with the system's default handler (a folder in the file manager). */
async function openInSystem(path: string, failureText: string) {
  try {
    await opener.openPath(path);
  } catch {
    failed(path, "open_failed");
    toast.error(failureText);
  }
}

export function OpenWithMenu(props: {
  path: () => string;
  /** The id of the element that names the file, when menus alike stand side by side. */
  of?: string;
  canLoadApplications?: () => boolean;
  onReveal: () => void;
  onOpenWith: (application: CompatibleApplication) => void;
}): JSX.Element {
  const [applications, setApplications] = createSignal<CompatibleApplication[]>(
    applicationsCache.cached(props.path()) ?? [],
  );
  const [loadFailed, setLoadFailed] = createSignal(false);
  let loading = false;
  invalidateApplicationsOnRefocus();

  const load = async () => {
    if (loading || !isDesktopShell() || (props.canLoadApplications && !props.canLoadApplications())) return;
    loading = true;
    try {
      setApplications(await applicationsCache.compatibleApplications(props.path()));
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
    } finally {
      loading = false;
    }
  };
  onMount(() => void load());
  return (
    <Menu
      label="打开方式"
      of={props.of}
      triggerClass={`${OPEN_WITH_TRIGGER_CLASS} hover:bg-gray-slate-3`}
      trigger={
        <>
          打开方式
          <ChevronDown size={12} aria-hidden="true" />
        </>
      }
      placement="bottom-end"
      width={180}
      maxHeight={420}
      onOpen={() => {
        if (loadFailed() || !applicationsCache.isFresh(props.path())) void load();
      }}
    >
      {() => (
        <>
          <MenuItem onSelect={props.onReveal}>
            <FolderOpen size={14} aria-hidden="true" />
            打开文件所在位置
          </MenuItem>
          <Show when={applications().length > 0 || loadFailed()}>
            <MenuSeparator />
          </Show>
          <Show
            when={!loadFailed()}
            fallback={<MenuText class="text-[12px] text-gray-slate-10">无法获取应用列表</MenuText>}
          >
            <For each={applications()}>
              {(application) => (
                <MenuItem
                  title={application.name}
                  textValue={application.name}
                  onSelect={() => props.onOpenWith(application)}
                >
                  <Show when={application.iconPath} fallback={<FileText size={14} aria-hidden="true" />}>
                    {(icon) => <img src={assetUrl(icon())} alt="" class="h-[14px] w-[14px]" />}
                  </Show>
                  <span class="min-w-0 flex-1 truncate">{application.name}</span>
                </MenuItem>
              )}
            </For>
          </Show>
        </>
      )}
    </Menu>
  );
}

/** Text that takes its room without being part of the page's text. */
const UnseenText = (props: { text: string; class?: string }) => (
  <span data-text={props.text} class={`before:content-[attr(data-text)] ${props.class ?? ""}`} />
);

export function OutputArtifactCard(props: {
  path: string;
  taskId: string;
  messageId: string;
  generatedWhileStreaming: boolean;
  onPreview?: (path: string) => void;
}): JSX.Element {
  const name = () =>
    visibleFileName(
      props.path
        .replace(/(?<=.)[/\\]+$/, "")
        .split(/[/\\]/)
        .pop() || props.path,
    );
  const [times, setTimes] = createSignal(facts.get(props.path) ?? { created: null, modified: null });
  const [folder, setFolder] = createSignal(folders.get(props.path) ?? false);
  let card: HTMLDivElement | undefined;
  const nameId = createUniqueId();
  let oneLine: HTMLDivElement | undefined;
  const [stacked, setStacked] = createSignal(false);
  // Name, badge and menu share a line when their one-line copy fits inside the card.
  const measure = () => {
    if (!card || !oneLine) return;
    const style = getComputedStyle(card);
    const inside = card.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    setStacked(inside > 0 && oneLine.scrollWidth > inside);
  };

  const readFacts = async () => {
    const info = await regularFileInfo(props.path);
    const birth = info?.birthtime;
    const next = {
      created: typeof birth === "number" && Number.isFinite(birth) ? birth : null,
      modified: info && Number.isFinite(info.mtime) ? info.mtime : null,
    };
    facts.set(props.path, next);
    setTimes(next);
  };

  onMount(() => {
    if (props.generatedWhileStreaming) {
      reportGeneratedArtifact({ path: props.path, sessionID: props.taskId, messageID: props.messageId });
    }
    const exposureKey = JSON.stringify([props.taskId, props.messageId, props.path]);
    if (card && !exposedCards.has(exposureKey)) {
      const stop = observeExposure(card, () => {
        if (!firstExposure(exposureKey)) return;
        track("artifact_card_exposed", {
          ...artifactIdentity(props.path),
          task_id: props.taskId,
          message_id: props.messageId,
        });
      });
      onCleanup(stop);
    }
    if (card && oneLine && typeof ResizeObserver !== "undefined") {
      // Measured on the next frame: a change of layout inside the observer's own answer would be
      // a resize loop, which the window reports as an error.
      let frame = 0;
      const observer = new ResizeObserver(() => {
        cancelAnimationFrame(frame);
        frame = requestAnimationFrame(measure);
      });
      onCleanup(() => cancelAnimationFrame(frame));
      observer.observe(card);
      observer.observe(oneLine);
      onCleanup(() => observer.disconnect());
    }
    measure();
    if (!isDesktopShell() || !isAbsolutePath(props.path)) return;
    const path = props.path;
    void isFolder(path).then((found) => {
      folders.set(path, found);
      setFolder(found);
    });
    void readFacts();
    let stopped = false;
    let unwatch: (() => Promise<void>) | null = null;
    // Only a regular file is watched: a pipe or device announced as output stays untouched.
    void regularFileInfo(props.path).then(async (info) => {
      if (!info || stopped) return;
      const stop = await files
        .watch([props.path], () => void readFacts(), { delayMs: FACTS_DELAY_MS })
        .catch(() => null);
      if (stopped) void stop?.().catch(() => {});
      else unwatch = stop;
    });
    onCleanup(() => {
      stopped = true;
      void unwatch?.().catch(() => {});
    });
  });

  const updated = () => {
    const { created, modified } = times();
    return created !== null && modified !== null && modified - created > MADE_WITHIN_MS;
  };

  const trackClick = () =>
    track("artifact_item_clicked", {
      ...artifactIdentity(props.path),
      task_id: props.taskId,
      message_id: props.messageId,
      source: "message_card",
    });
  const click = async () => {
    trackClick();
    if (!(await presentOrReport(props.path))) return;
    if (props.onPreview) {
      props.onPreview(props.path);
      return;
    }
    await openInSystem(props.path, OPEN_FAILED_TEXT);
  };
  const openFolder = async () => {
    trackClick();
    if (!(await presentOrReport(props.path, () => isFolder(props.path)))) return;
    await openInSystem(props.path, FOLDER_OPEN_FAILED_TEXT);
  };
  const reveal = async () => {
    track("artifact_reveal_clicked", { ...artifactIdentity(props.path), source: "message_card" });
    if (!(await presentOrReport(props.path))) return;
    try {
      await opener.revealItemInDir(props.path);
    } catch {
      failed(props.path, "reveal_failed");
      toast.error(REVEAL_FAILED_TEXT);
    }
  };
  const openWith = async (application: CompatibleApplication) => {
    if (!(await presentOrReport(props.path))) return;
    try {
      await invoke("open_artifact_with_application", { path: props.path, applicationPath: application.path });
    } catch {
      failed(props.path, "open_with_failed");
      toast.error(OPEN_WITH_FAILED_TEXT);
    }
  };

  return (
    <div
      ref={card}
      role="group"
      aria-label={name()}
      data-layout={stacked() ? "stacked" : "one-line"}
      class="relative flex max-w-[480px] flex-wrap items-center gap-x-[8px] gap-y-[4px] rounded-[10px] border border-gray-slate-4 bg-white px-[12px] py-[8px]"
    >
      {/* The file's name alone, which its 打开方式 names itself by: the card's own text holds
          the trigger's words as well. */}
      <span id={nameId} hidden aria-label={name()} />
      {/* The card's content on one line, unseen and taking no room: its width says whether the line
          fits. Its texts are drawn from attributes, so the page's text holds each only once. */}
      <div aria-hidden="true" class="pointer-events-none invisible absolute left-0 top-0 h-0 w-0 overflow-hidden">
        <div
          ref={oneLine}
          data-testid="artifact-card-one-line"
          class="flex w-max items-center gap-[8px] whitespace-nowrap"
        >
          <span class="flex items-center gap-[8px] text-[13px]">
            <FileText size={16} aria-hidden="true" />
            <UnseenText text={name()} />
          </span>
          <Show when={updated()}>
            <UnseenText text={UPDATED_BADGE_TEXT} class={UPDATED_BADGE_CLASS} />
          </Show>
          <Show when={!folder()}>
            <span class={OPEN_WITH_TRIGGER_CLASS}>
              <UnseenText text="打开方式" />
              <ChevronDown size={12} aria-hidden="true" />
            </span>
          </Show>
        </div>
      </div>
      <button
        type="button"
        aria-label={`${folder() ? "打开文件夹" : "预览"} ${name()}`}
        title={props.path}
        class="flex min-w-0 items-center gap-[8px] text-left text-[13px]"
        classList={{ "flex-1": !stacked(), "basis-full": stacked() }}
        onClick={() => void (folder() ? openFolder() : click())}
      >
        <Show when={folder()} fallback={<FileText size={16} aria-hidden="true" class="shrink-0" />}>
          <Folder size={16} aria-hidden="true" class="shrink-0" />
        </Show>
        <MiddleTruncatedName name={name()} class="min-w-0 flex-1" />
      </button>
      <Show when={!folder()}>
        <div class="ml-auto flex shrink-0 items-center gap-[8px]">
          <Show when={updated()}>
            <span class={UPDATED_BADGE_CLASS}>{UPDATED_BADGE_TEXT}</span>
          </Show>
          <OpenWithMenu
            path={() => props.path}
            of={nameId}
            onReveal={() => void reveal()}
            onOpenWith={(a) => void openWith(a)}
          />
        </div>
      </Show>
    </div>
  );
}
