// The page's one set of preview tabs and automatic-preview marks, shared by every view.
import { createAutoPreview } from "./auto-preview";
import { isFolder } from "./file-presence";
import { createPreviewTabs, type PreviewOpenSource } from "./preview-tabs";
import { createPreviewWatch } from "./preview-watch";

type PreviewHandler = (sessionId: string, paths: string[], source: PreviewOpenSource) => void;
let handler: PreviewHandler | null = null;

const watch = createPreviewWatch();
const tabs = createPreviewTabs({
  watch: (owner, path) => watch.watchPreviewFile(owner, path),
  unwatch: (owner, path) => watch.unwatchPreviewFile(owner, path),
});
const auto = createAutoPreview(
  (sessionId, paths) => handler?.(sessionId, paths, "artifact_auto_preview"),
  async (path) => !(await isFolder(path)),
);

export const artifactPreviews = {
  tabs,
  auto,
  watch,
  /** The shown view's way of opening previewed outputs; answers the operation that removes it. */
  setPreviewHandler(next: PreviewHandler): () => void {
    handler = next;
    return () => {
      if (handler === next) handler = null;
    };
  },
  /** Drops a deleted task's previews and automatic-preview marks. */
  forgetSessionPreviews(sessionId: string) {
    auto.forget(sessionId);
    tabs.resetSessionPreviews(sessionId);
  },
  /** Clears every task's previews and marks (the engine started or stopped). */
  resetAllPreviews() {
    auto.resetAll();
    tabs.resetAll();
  },
};
