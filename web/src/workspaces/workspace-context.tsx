// What the workspace views share, handed down by the root: the workspace selection, the
// deletion jobs, the whole session list's ids and whether it was loaded, and the titles.
import { type Accessor, createContext, type JSX, useContext } from "solid-js";
import { taskGroupName } from "./paths";
import { useOptionalWorkspaceTaskGroup } from "./task-group-store";
import type { WorkspaceDeletionStore } from "./deletion-store";
import type { SessionTitleStore } from "./session-title-store";
import type { WorkspaceStore } from "./workspace-store";

export interface WorkspaceContextValue {
  workspace: WorkspaceStore;
  deletions: WorkspaceDeletionStore;
  titles: SessionTitleStore;
  /** Every listed session, hidden ones included. */
  allSessionIds: Accessor<readonly string[]>;
  sessionsLoaded: Accessor<boolean>;
  /** What goes with a deleted task besides its title (previews, reactions, expert run). */
  cancelExpertRun?: (sessionId: string) => unknown;
  forgetSessionPreviews?: (sessionId: string) => void;
}

const WorkspaceContext = createContext<WorkspaceContextValue>();

export function WorkspaceProvider(props: { value: WorkspaceContextValue; children: JSX.Element }): JSX.Element {
  return <WorkspaceContext.Provider value={props.value}>{props.children}</WorkspaceContext.Provider>;
}

export function useWorkspace(): WorkspaceContextValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("useWorkspace must be used within a WorkspaceProvider");
  return value;
}

/** The display name of the workspace chosen for the next task; null while none is chosen. */
export function useSelectedWorkspaceName(): Accessor<string | null> {
  const shared = useContext(WorkspaceContext);
  const groups = useOptionalWorkspaceTaskGroup();
  return () => {
    const path = shared?.workspace.selectedWorkspacePath();
    return path ? taskGroupName(path, groups?.state.nameByGroupId ?? {}) : null;
  };
}

/** Whether the composer may offer the workspace selector: a workspace store exists and no task holds it. */
export function useWorkspaceSelectable(): Accessor<boolean> {
  const shared = useContext(WorkspaceContext);
  const groups = useOptionalWorkspaceTaskGroup();
  return () => !!shared && !!groups && !shared.workspace.workspaceLocked();
}
