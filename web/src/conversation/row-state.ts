// State of a message row's contents that outlives the row: the message list draws only the rows
// near its viewport, so a row that scrolls far away and back is drawn anew and finds here what it
// showed before (a bubble opened, a block already seen).
import { type Accessor, createContext, createSignal, type Setter, type Signal, useContext } from "solid-js";

export type RowStateMap = Map<string, Signal<unknown>>;

export const RowStates = createContext<RowStateMap>();

export const createRowStates = (): RowStateMap => new Map();

/** A signal kept under `key` for as long as the message list lives; a plain one outside it. */
export function useRowState<T>(key: string, initial: T): [Accessor<T>, Setter<T>] {
  const states = useContext(RowStates);
  if (!states) return createSignal(initial);
  let state = states.get(key) as Signal<T> | undefined;
  if (!state) {
    state = createSignal(initial);
    states.set(key, state as Signal<unknown>);
  }
  return state;
}
