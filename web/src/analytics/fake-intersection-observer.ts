// For tests: an IntersectionObserver whose entries the test decides. `show(element, ratio)`
// tells every observer of that element that the given fraction of it is on screen.
import { vi } from "vitest";

type Callback = (entries: IntersectionObserverEntry[], observer: IntersectionObserver) => void;

export function installFakeIntersectionObserver() {
  const observers = new Set<FakeObserver>();

  class FakeObserver {
    readonly targets = new Set<Element>();
    constructor(readonly callback: Callback) {
      observers.add(this);
    }
    observe(target: Element) {
      this.targets.add(target);
    }
    unobserve(target: Element) {
      this.targets.delete(target);
    }
    disconnect() {
      this.targets.clear();
      observers.delete(this);
    }
    takeRecords() {
      return [];
    }
  }

  vi.stubGlobal("IntersectionObserver", FakeObserver);
  const show = (element: Element, ratio = 1) => {
    for (const observer of Array.from(observers)) {
      if (!observer.targets.has(element)) continue;
      const entry = {
        target: element,
        isIntersecting: ratio > 0,
        intersectionRatio: ratio,
      } as IntersectionObserverEntry;
      observer.callback([entry], observer as unknown as IntersectionObserver);
    }
  };
  /** Every element some observer watches now. */
  const watched = () => Array.from(observers).flatMap((observer) => Array.from(observer.targets));
  return { show, watched };
}
