import { vi } from "vitest";
import type { BridgeEvent, VelquorBridge } from "./bridge";

type Handler = (event: BridgeEvent) => void;

/**
 * Installs a fake desktop-shell bridge on window for one test; vitest unstubs it
 * afterwards. `emit` delivers an event to the listeners registered so far, as the
 * shell's bridge script does.
 */
export function installFakeBridge(invoke: VelquorBridge["invoke"] = async () => null) {
  const unlisten = vi.fn();
  const listeners = new Map<string, Set<Handler>>();
  const bridge = {
    invoke: vi.fn(invoke),
    listen: vi.fn(async (event: string, handler: Handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        unlisten();
        set.delete(handler);
      };
    }),
  };
  vi.stubGlobal("__VELQUOR_BRIDGE__", bridge);
  const emit = (event: string, payload: unknown) => {
    for (const handler of Array.from(listeners.get(event) ?? [])) handler({ event, payload });
  };
  return { bridge, unlisten, emit, listeners };
}
