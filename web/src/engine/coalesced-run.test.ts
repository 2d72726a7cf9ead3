import { describe, expect, it } from "vitest";
import { createCoalescedRun } from "./coalesced-run";

/** A run whose every call waits until the test ends it; notes each call's key. */
function heldRuns() {
  const started: string[] = [];
  const ends: Array<(failure?: Error) => void> = [];
  const request = createCoalescedRun(
    (key: string) =>
      new Promise<void>((resolve, reject) => {
        started.push(key);
        ends.push((failure) => (failure ? reject(failure) : resolve()));
      }),
  );
  const end = async (index: number, failure?: Error) => {
    ends[index]?.(failure);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { request, started, end };
}

describe("a coalesced run", () => {
  it("asked for while it runs, runs once more after it, and every request made meanwhile shares that run", async () => {
    const t = heldRuns();
    const first = t.request("a");
    const settled: string[] = [];
    const waiting = [t.request("a"), t.request("a"), t.request("a")];
    waiting.forEach((p, i) => void p.then(() => settled.push(`w${i}`)));
    expect(t.started).toEqual(["a"]);
    expect(waiting[1]).toBe(waiting[0]);

    await t.end(0);
    await first;
    expect(t.started).toEqual(["a", "a"]);
    expect(settled).toEqual([]);
    // A request during the second run waits for a third one.
    const later = t.request("a");
    expect(later).not.toBe(waiting[0]);
    await t.end(1, new Error("listing failed"));
    expect(settled).toEqual(["w0", "w1", "w2"]);
    expect(t.started).toEqual(["a", "a", "a"]);
    await t.end(2);
    await later;
    // Nothing runs nor waits now: the next request starts at once.
    void t.request("a");
    expect(t.started).toEqual(["a", "a", "a", "a"]);
  });

  it("asked for another key starts at once, and what was queued for the older key runs no more", async () => {
    const t = heldRuns();
    void t.request("old");
    const queued = t.request("old");
    void t.request("new");
    expect(t.started).toEqual(["old", "new"]);
    await t.end(0);
    await queued;
    expect(t.started).toEqual(["old", "new"]);
    // The newer key's run is the one under way: a request for it waits for it.
    void t.request("new");
    expect(t.started).toEqual(["old", "new"]);
    await t.end(1);
    expect(t.started).toEqual(["old", "new", "new"]);
  });
});
