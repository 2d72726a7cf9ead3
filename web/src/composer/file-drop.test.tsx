import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { createFileDrop, DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT } from "./file-drop";

afterEach(() => {
  cleanup();
  clearToasts();
  vi.unstubAllGlobals();
});

describe("files dropped on the window", () => {
  it("adds what lands in the centred zone (positions in physical pixels) and warns about the rest", async () => {
    const { emit, listeners } = installFakeBridge(async (name) => (name === "plugin:window|scale_factor" ? 2 : null));
    const addFiles = vi.fn(async (paths: string[]) => paths.length);
    let drop!: ReturnType<typeof createFileDrop>;
    render(() => {
      drop = createFileDrop({ addFiles, blocked: () => false });
      return <div />;
    });
    await waitFor(() => expect(listeners.get(DRAG_LEAVE_EVENT)?.size).toBe(1));
    // jsdom's window is 1024 × 768: the zone is 600 × 300 around its centre.
    emit(DRAG_ENTER_EVENT, { paths: [], position: { x: 20, y: 20 } });
    expect(drop.isDraggingFiles()).toBe(true);
    expect(drop.isDragOverDropZone()).toBe(false);
    emit(DRAG_DROP_EVENT, { paths: ["/home/u/a.pdf"], position: { x: 20, y: 20 } });
    expect(drop.isDraggingFiles()).toBe(false);
    expect(addFiles).not.toHaveBeenCalled();
    expect(visibleToasts().map((t) => t.message)).toEqual(["请拖拽到中间高亮区域后松手"]);

    emit(DRAG_ENTER_EVENT, { paths: [], position: { x: 1024, y: 768 } });
    expect(drop.isDragOverDropZone()).toBe(true);
    emit(DRAG_DROP_EVENT, { paths: ["/home/u/a.pdf", "/home/u/b.png"], position: { x: 1024, y: 768 } });
    await waitFor(() => expect(addFiles).toHaveBeenCalledWith(["/home/u/a.pdf", "/home/u/b.png"], "drag_drop"));
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toContain("已添加 2 个文件"));
  });
});
