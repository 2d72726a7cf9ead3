// The right sidebar beside the conversation: resizable, collapsible, full screen; it shows the
// shown task's preview tabs, or a hint when it has none.
import Maximize2 from "lucide-solid/icons/maximize-2";
import Minimize2 from "lucide-solid/icons/minimize-2";
import PanelRightClose from "lucide-solid/icons/panel-right-close";
import { previewPanelId, previewTabId } from "./preview-ids";
import { createEffect, createMemo, createSignal, For, type JSX, onCleanup, Show } from "solid-js";
import { somethingIsOpen } from "../kit/quiet-focus";
import { toast } from "../kit/toast";
import { PreviewPanel } from "./PreviewPanel";
import { PreviewTabList } from "./PreviewTabList";
import { PreviewTabStrip } from "./PreviewTabStrip";
import { files } from "../shell/native";
import type { PreviewTab, PreviewTabs } from "./preview-tabs";
import {
  clampSidebarWidth,
  readSidebarWidth,
  shownSidebarWidth,
  SIDEBAR_DEFAULT_WIDTH,
  storeSidebarWidth,
} from "./sidebar-width";

export const MISSING_FILE_TEXT = "文件不存在，可能已被移动或删除";
const isAbsolute = (path: string) => path.startsWith("/");

export function RightSidebar(props: {
  collapsed: boolean;
  fullscreen: boolean;
  sessionId: string | null;
  /** The width the conversation and the sidebar share: the sidebar narrows to leave the
   *  conversation its room, its stored width unchanged. */
  room: number;
  tabs: PreviewTabs;
  onCollapse: (source: "sidebar_button" | "preview_close") => void;
  onToggleFullscreen: () => void;
}): JSX.Element {
  const [width, setWidth] = createSignal(readSidebarWidth());
  const [resizing, setResizing] = createSignal(false);
  // While the tabs do not all fit their strip, the shown panel's header lists every tab: beside
  // the strip, below it, where it takes none of the tabs' room.
  const [overflowing, setOverflowing] = createSignal(false);
  const shownWidth = () => shownSidebarWidth(width(), props.room);
  const state = () => props.tabs.previewState(props.sessionId);

  const startResize = (event: PointerEvent) => {
    const handle = event.currentTarget as HTMLElement;
    const startX = event.clientX;
    const startWidth = shownWidth();
    const pointer = event.pointerId;
    // The press starts no text selection, and none starts anywhere while the pointer drags.
    event.preventDefault();
    handle.setPointerCapture?.(pointer);
    setResizing(true);
    const body = document.body.style;
    const [cursor, select, webkitSelect] = [body.cursor, body.userSelect, body.webkitUserSelect];
    body.cursor = "col-resize";
    // WebKit knows user-select only under its prefixed name.
    body.userSelect = "none";
    body.webkitUserSelect = "none";
    const noSelection = (e: Event) => e.preventDefault();
    document.addEventListener("selectstart", noSelection);
    const move = (e: PointerEvent) => {
      if (e.pointerId === pointer)
        setWidth(shownSidebarWidth(clampSidebarWidth(startWidth + (startX - e.clientX)), props.room));
    };
    const end = (e: PointerEvent) => {
      if (e.pointerId !== pointer) return;
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      document.removeEventListener("selectstart", noSelection);
      body.cursor = cursor;
      body.userSelect = select;
      body.webkitUserSelect = webkitSelect;
      if (handle.hasPointerCapture?.(pointer)) handle.releasePointerCapture(pointer);
      setResizing(false);
      storeSidebarWidth(width());
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  const clickTab = async (tab: PreviewTab) => {
    const sessionId = props.sessionId;
    if (!sessionId) return;
    const present = isAbsolute(tab.path)
      ? await files.stat(tab.path).then(
          () => true,
          () => false,
        )
      : false;
    if (!present) toast.error(MISSING_FILE_TEXT);
    props.tabs.activateTab(sessionId, tab.path);
  };
  // A tab chosen from the list of every tab hides the panel whose list it was chosen in: the
  // person goes on at the tab now shown.
  const focusShownTab = () => sidebar?.querySelector<HTMLElement>("[role=tab][aria-selected=true]")?.focus();
  const closeTab = (path: string) => {
    const sessionId = props.sessionId;
    if (!sessionId) return;
    props.tabs.closePreview(sessionId, path);
    if (!props.tabs.hasPreviewTabs(sessionId)) props.onCollapse("preview_close");
  };

  let sidebar: HTMLElement | undefined;
  let fullscreenButton: HTMLButtonElement | undefined;
  // Escape leaves full screen, unless it is closing a menu or a dialog of the preview, or the
  // task view that holds the sidebar is hidden behind another page. The focus lands on the
  // full-screen button: what had it in the wide header may now lie outside the narrow one.
  createEffect(() => {
    if (!props.fullscreen || props.collapsed) return;
    const leave = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || somethingIsOpen()) return;
      if (!sidebar?.isConnected || sidebar.closest("[hidden]")) return;
      const active = document.activeElement;
      const focusWasHere = !active || active === document.body || sidebar.contains(active);
      props.onToggleFullscreen();
      if (focusWasHere) fullscreenButton?.focus();
    };
    window.addEventListener("keydown", leave, true);
    onCleanup(() => window.removeEventListener("keydown", leave, true));
  });

  const collapseButton = (
    <button
      type="button"
      title="收起右侧边栏"
      aria-label="收起右侧边栏"
      onClick={() => props.onCollapse("sidebar_button")}
      class="rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
    >
      <PanelRightClose size={16} aria-hidden="true" />
    </button>
  );

  return (
    <aside
      ref={sidebar}
      aria-label="右侧边栏"
      aria-hidden={props.collapsed}
      class="relative flex shrink-0 flex-col overflow-hidden border-l border-gray-slate-4 bg-white"
      classList={{ "flex-1": props.fullscreen && !props.collapsed, "transition-[width] duration-300": !resizing() }}
      style={{
        width: props.collapsed ? "0px" : props.fullscreen ? "auto" : `${shownWidth()}px`,
        "border-left-width": props.collapsed ? "0px" : undefined,
      }}
    >
      <Show when={!props.collapsed}>
        <Show when={!props.fullscreen}>
          <div
            role="separator"
            aria-orientation="vertical"
            title="拖拽调整宽度，双击恢复默认"
            class="absolute inset-y-0 left-0 z-10 w-[4px] cursor-col-resize hover:bg-gray-slate-6"
            classList={{ "bg-gray-slate-6": resizing() }}
            onPointerDown={startResize}
            onMouseDown={(event) => event.preventDefault()}
            onDblClick={() => {
              setWidth(SIDEBAR_DEFAULT_WIDTH);
              storeSidebarWidth(SIDEBAR_DEFAULT_WIDTH);
            }}
          />
        </Show>
        <Show
          when={state().tabs.length > 0}
          fallback={
            <>
              <div class="flex h-[40px] items-center justify-end px-[8px]">{collapseButton}</div>
              <p class="flex flex-1 items-center justify-center text-[13px] text-gray-slate-10">点击工作区文件以预览</p>
            </>
          }
        >
          <div class="flex h-[40px] shrink-0 items-center gap-[2px] pr-[8px] pl-[4px]">
            <PreviewTabStrip
              tabs={state().tabs}
              activePath={state().activePath}
              onActivate={(tab) => void clickTab(tab)}
              onClose={closeTab}
              onMove={(path, index) => props.sessionId && props.tabs.moveTab(props.sessionId, path, index)}
              onOverflow={setOverflowing}
            />
            <button
              ref={fullscreenButton}
              type="button"
              title={props.fullscreen ? "退出全屏预览" : "全屏预览"}
              aria-label={props.fullscreen ? "退出全屏预览" : "全屏预览"}
              aria-pressed={props.fullscreen}
              onClick={() => props.onToggleFullscreen()}
              class="rounded-[6px] p-[4px] text-gray-slate-11 hover:bg-gray-slate-3"
            >
              {props.fullscreen ? (
                <Minimize2 size={16} aria-hidden="true" />
              ) : (
                <Maximize2 size={16} aria-hidden="true" />
              )}
            </button>
            {collapseButton}
          </div>
          {/* Keyed by path: a reopened tab keeps its panel, which reloads on the new version. */}
          <For each={state().tabs.map((tab) => tab.path)}>
            {(path) => {
              const tab = () => state().tabs.find((t) => t.path === path);
              // A panel reads its file once its tab is first shown, and keeps it from then on: the
              // automatic preview of hundreds of new files would otherwise load every one at once.
              const shown = createMemo((was: boolean) => was || path === state().activePath, false);
              return (
                // Isolated: the preview's own layers (sticky table headers and row numbers) stay
                // below the resize handle.
                <div
                  role="tabpanel"
                  id={previewPanelId(path)}
                  aria-labelledby={previewTabId(path)}
                  class="isolate min-h-0 flex-1"
                  hidden={path !== state().activePath}
                >
                  <Show when={shown()}>
                    <PreviewPanel
                      owner={props.sessionId ?? ""}
                      path={path}
                      refreshVersion={tab()?.refreshVersion ?? 1}
                      openSource={tab()?.openSource ?? "artifact_preview"}
                      active={path === state().activePath}
                      headerEnd={
                        <Show when={overflowing()}>
                          <PreviewTabList
                            tabs={state().tabs}
                            activePath={state().activePath}
                            onActivate={(tab) => void clickTab(tab).then(focusShownTab)}
                          />
                        </Show>
                      }
                    />
                  </Show>
                </div>
              );
            }}
          </For>
        </Show>
      </Show>
    </aside>
  );
}
