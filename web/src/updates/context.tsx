// Hands the update stores to the views.
import { createContext, type JSX, useContext } from "solid-js";
import type { ForceUpdateStore } from "./force-update-store";
import type { UpdaterStore } from "./updater-store";

const UpdaterContext = createContext<UpdaterStore>();
const ForceUpdateContext = createContext<ForceUpdateStore>();

export function UpdaterProvider(props: { store: UpdaterStore; children?: JSX.Element }): JSX.Element {
  return <UpdaterContext.Provider value={props.store}>{props.children}</UpdaterContext.Provider>;
}

export function useUpdater(): UpdaterStore {
  const store = useContext(UpdaterContext);
  if (!store) throw new Error("useUpdater must be used within an UpdaterProvider");
  return store;
}

export function ForceUpdateProvider(props: { store: ForceUpdateStore; children?: JSX.Element }): JSX.Element {
  return <ForceUpdateContext.Provider value={props.store}>{props.children}</ForceUpdateContext.Provider>;
}

export function useForceUpdate(): ForceUpdateStore {
  const store = useContext(ForceUpdateContext);
  if (!store) throw new Error("useForceUpdate must be used within a ForceUpdateProvider");
  return store;
}

/** The forced-update store when a provider is above, else null (views that also render alone). */
export function useOptionalForceUpdate(): ForceUpdateStore | null {
  return useContext(ForceUpdateContext) ?? null;
}
