// Elements with the class titlebar-drag-region move the window when dragged; children
// with titlebar-no-drag (and controls) do not.
import { isDesktopShell } from "./bridge";
import { appWindow } from "./native";

const CONTROLS = "button, a, input, textarea, select, [role=button], .titlebar-no-drag";

export function isDragStart(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const region = target.closest(".titlebar-drag-region");
  if (!region) return false;
  const control = target.closest(CONTROLS);
  return !control || !region.contains(control);
}

/** Installs the drag handling on the document; answers its removal. */
export function installDragRegions(doc: Document = document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !isDesktopShell() || !isDragStart(event.target)) return;
    appWindow.startDragging().catch((error: unknown) => console.warn("[window] failed to start dragging", error));
  };
  doc.addEventListener("mousedown", onMouseDown);
  return () => doc.removeEventListener("mousedown", onMouseDown);
}
