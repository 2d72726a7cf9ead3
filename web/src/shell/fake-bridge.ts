import { vi } from "vitest";
import type { VelquorBridge } from "./bridge";

/** Installs a fake desktop-shell bridge on window for one test; vitest unstubs it afterwards. */
export function installFakeBridge(invoke: VelquorBridge["invoke"] = async () => null) {
  const unlisten = vi.fn();
  const bridge = {
    invoke: vi.fn(invoke),
    listen: vi.fn(async (_event: string, _handler: (payload: unknown) => void) => unlisten),
  };
  vi.stubGlobal("__VELQUOR_BRIDGE__", bridge);
  return { bridge, unlisten };
}
