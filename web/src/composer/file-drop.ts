// Files dragged onto the window. The page's own drop events carry no file paths, so the
// window forwards its drag and drop as events with the paths and the pointer position in
// physical pixels; the page divides by the window's scale factor.
import { createSignal, onCleanup, onMount } from "solid-js";
import { track } from "../analytics/analytics";
import { invokePlugin, isDesktopShell, listen } from "../shell/bridge";
import { toast } from "../kit/toast";

export const DRAG_ENTER_EVENT = "window://drag-enter";
export const DRAG_OVER_EVENT = "window://drag-over";
export const DRAG_DROP_EVENT = "window://drag-drop";
export const DRAG_LEAVE_EVENT = "window://drag-leave";

export const DROP_TEXTS = {
  outside: "请拖拽到中间高亮区域后松手",
  addedPrefix: "已添加 ",
  addedSuffix: " 个文件",
  overlay: "将文件拖拽到此处，松手上传",
} as const;

export interface DragPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

export interface FileDropOptions {
  addFiles: (paths: string[], method: string) => Promise<number>;
  blocked: () => boolean;
}

/** The default drop zone: 300 high, min(600, width − 48) wide, centred. */
export function defaultDropZone(width: number, height: number): DOMRect {
  const zoneWidth = Math.min(600, width - 48);
  return new DOMRect((width - zoneWidth) / 2, (height - 300) / 2, zoneWidth, 300);
}

export function createFileDrop(options: FileDropOptions) {
  const [isDraggingFiles, setDragging] = createSignal(false);
  const [isDragOverDropZone, setOverZone] = createSignal(false);
  let zone: HTMLElement | undefined;
  let scale = 1;

  const inside = (position: DragPayload["position"]) => {
    if (!position) return false;
    const x = position.x / scale;
    const y = position.y / scale;
    const rect = zone?.getBoundingClientRect() ?? defaultDropZone(window.innerWidth, window.innerHeight);
    return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
  };
  const reset = () => {
    setDragging(false);
    setOverZone(false);
  };

  async function onDrop(payload: DragPayload) {
    const wasOver = isDragOverDropZone();
    const dropInside = inside(payload.position) || wasOver;
    reset();
    const paths = payload.paths ?? [];
    if (paths.length === 0) return;
    track("attachment_drop_triggered", {
      over_drop_zone: dropInside,
      drop_area: dropInside ? "highlighted_area" : "non_highlighted_area",
      file_count: paths.length,
    });
    if (!dropInside) {
      toast.warning(DROP_TEXTS.outside);
      return;
    }
    const added = await options.addFiles(paths, "drag_drop");
    if (added > 0) toast.success(`${DROP_TEXTS.addedPrefix}${added}${DROP_TEXTS.addedSuffix}`);
  }

  onMount(() => {
    if (!isDesktopShell()) return;
    const stops: Array<() => void> = [];
    let disposed = false;
    const handle = (event: string, payload: DragPayload) => {
      if (options.blocked()) return reset();
      switch (event) {
        case DRAG_ENTER_EVENT:
          // The window forwards only drags of files; their paths come with the drop.
          setDragging(true);
          setOverZone(inside(payload.position));
          return;
        case DRAG_OVER_EVENT:
          setOverZone(inside(payload.position));
          return;
        case DRAG_LEAVE_EVENT:
          return reset();
        case DRAG_DROP_EVENT:
          void onDrop(payload);
      }
    };
    const refreshScale = () =>
      invokePlugin<number>("plugin:window|scale_factor")
        .then((value) => {
          if (typeof value === "number" && value > 0) scale = value;
        })
        .catch(() => {});
    void refreshScale();
    window.addEventListener("resize", refreshScale);
    onCleanup(() => window.removeEventListener("resize", refreshScale));
    void (async () => {
      try {
        for (const event of [DRAG_ENTER_EVENT, DRAG_OVER_EVENT, DRAG_DROP_EVENT, DRAG_LEAVE_EVENT]) {
          const stop = await listen<DragPayload>(event, (e) => handle(event, e.payload ?? {}));
          if (disposed) stop();
          else stops.push(stop);
          await invokePlugin("plugin:event|listen", { event, target: "main" });
        }
      } catch (error) {
        console.error("Failed to register file drag-drop listener:", error);
      }
    })();
    onCleanup(() => {
      disposed = true;
      for (const stop of stops) stop();
    });
  });

  return {
    isDraggingFiles,
    isDragOverDropZone,
    setDropZoneRef: (element: HTMLElement | undefined) => (zone = element),
  };
}
