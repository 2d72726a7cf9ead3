// For tests: jsdom reports no animation name at all, which the dialogs' presence handling reads
// as an animation still running; a browser says "none". Call in a beforeEach.
import { vi } from "vitest";

export function reportNoRunningAnimations(): void {
  const computedStyle = window.getComputedStyle.bind(window);
  vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
    const style = computedStyle(element, pseudo);
    return new Proxy(style, {
      get: (target, key) => {
        if (key === "animationName") return target.animationName || "none";
        const value = Reflect.get(target, key, target) as unknown;
        return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
      },
    });
  });
}
