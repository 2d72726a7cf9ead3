// The prompt editor's undo and redo: snapshots of the nodes and the caret, typing and deleting
// within a second of each other kept as one step. The editor owns one and clears it when the
// prompt is replaced from outside.
import type { PromptNode } from "./prompt-model";

const UNDO_LIMIT = 100;
const UNDO_GROUP_MS = 1000;

export interface Snapshot {
  nodes: PromptNode[];
  caret: number | null;
}

/**
 * `current` reads the editor's state as it stands; `apply` shows a snapshot taken back
 * (by undo or redo).
 */
export function createUndoHistory(current: () => Snapshot, apply: (snapshot: Snapshot) => void) {
  const undoStack: Snapshot[] = [];
  const redoStack: Snapshot[] = [];
  let lastGroup: string | null = null;
  let lastGroupAt = 0;

  const restore = (from: Snapshot[], to: Snapshot[]) => {
    const snapshot = from.pop();
    if (!snapshot) return;
    to.push(current());
    if (to.length > UNDO_LIMIT) to.shift();
    lastGroup = null;
    apply(snapshot);
  };

  return {
    /** Keeps the state before an edit; an edit of the same group soon after the last adds no step. */
    record(group: string | null) {
      const now = Date.now();
      const grouped = group !== null && group === lastGroup && now - lastGroupAt <= UNDO_GROUP_MS;
      if (!grouped) {
        undoStack.push(current());
        if (undoStack.length > UNDO_LIMIT) undoStack.shift();
      }
      lastGroup = group;
      lastGroupAt = now;
      redoStack.length = 0;
    },
    undo: () => restore(undoStack, redoStack),
    redo: () => restore(redoStack, undoStack),
    /** The next edit starts a step of its own (the caret moved, the person pressed). */
    endGroup() {
      lastGroup = null;
    },
    clear() {
      undoStack.length = 0;
      redoStack.length = 0;
    },
  };
}
export type UndoHistory = ReturnType<typeof createUndoHistory>;
