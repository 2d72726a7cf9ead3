import { createRoot } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { type CatalogueGateway, CONFIRMATION_FAILED, createCatalogueStore } from "./catalogue-store";
import type { ExpertCatalog } from "./expert-catalogue";
import { testExpert } from "./test-catalogue";

const catalog: ExpertCatalog = {
  schema_version: 1,
  experts: [
    testExpert("writer", { name: "写作助手" }),
    testExpert("stock", { name: "股票研究员" }),
    testExpert("ppt", { name: "PPT 设计师" }),
    testExpert("data", { name: "数据分析专员" }),
    testExpert("red-note", { name: "小红书 爆款文案专家" }),
  ],
};

/** A catalogue store as a fresh page run would create it (the storage outlives it). */
function store(gateway: Partial<CatalogueGateway> = {}) {
  return createRoot(() =>
    createCatalogueStore({
      catalogue: async () => catalog,
      confirm: async () => ({ confirmed: true }),
      markConfirmed: () => {},
      confirmed: () => false,
      ...gateway,
    }),
  );
}
const ids = (list: readonly { id: string }[]) => list.map((expert) => expert.id);

afterEach(() => localStorage.clear());

describe("expert catalogue store", () => {
  it("keeps each account's pins across a restart and never shows them to another account", async () => {
    const first = store();
    first.bindAccount("138 0000 0001");
    await first.refresh();
    first.togglePin("data");
    first.togglePin("ppt");
    first.togglePin("missing");
    expect(ids(first.experts())).toEqual(["ppt", "data", "writer", "stock", "red-note"]);

    const restarted = store();
    restarted.bindAccount("138 0000 0001");
    await restarted.refresh();
    expect(restarted.pins()).toEqual(["data", "ppt"]);
    expect(ids(restarted.experts()).slice(0, 2)).toEqual(["ppt", "data"]);
    restarted.bindAccount("13900000002");
    expect(restarted.pins()).toEqual([]);
    expect(restarted.catalog()).toBeNull();
  });

  it("drops unreadable or foreign stored ids", () => {
    localStorage.setItem(`velquor:expert-pins:v1:${encodeURIComponent("a b")}`, '["ppt", 5, "Bad Id", "ppt"]');
    localStorage.setItem(`velquor:expert-recent:v1:${encodeURIComponent("a b")}`, "{not json");
    const s = store();
    s.bindAccount("a b");
    expect(s.pins()).toEqual(["ppt"]);
    expect(s.recent()).toEqual([]);
  });

  it("orders the quick choices: latest pin, two recent, featured, then the catalogue", async () => {
    const s = store();
    s.bindAccount("a");
    await s.refresh();
    expect(ids(s.menuItems())).toEqual(["ppt", "data", "stock"]);
    s.togglePin("writer");
    s.togglePin("red-note");
    s.recordUsage("stock");
    s.recordUsage("writer");
    s.recordUsage("data");
    expect(s.recent()).toEqual(["data", "writer", "stock"]);
    expect(ids(s.menuItems())).toEqual(["red-note", "data", "writer"]);
  });

  it("matches capsules to experts by name without white space", async () => {
    const s = store();
    s.bindAccount("a");
    await s.refresh();
    expect(s.capsules().map((c) => [c.id, c.expert?.id ?? null])).toEqual([
      ["annual-report-ppt", "ppt"],
      ["sales-data-analysis", "data"],
      ["catl-market-review", "stock"],
      ["xiaohongshu-note", "red-note"],
      ["weekly-report", null],
    ]);
    expect(s.capsules()[0]).toMatchObject({ label: "做一份年终汇报 PPT", prompt: { id: "annual-report-ppt" } });
  });

  it("changes no pin when saving fails", async () => {
    let full = false;
    const backing = localStorage;
    const s = store({
      storage: () =>
        ({
          getItem: (key: string) => backing.getItem(key),
          setItem: (key: string, value: string) => {
            if (full) throw new Error("QuotaExceededError");
            backing.setItem(key, value);
          },
        }) as Storage,
    });
    s.bindAccount("a");
    await s.refresh();
    s.togglePin("ppt");
    full = true;
    expect(() => s.togglePin("data")).toThrow("QuotaExceededError");
    expect(s.pins()).toEqual(["ppt"]);
  });

  it("acknowledges once per run and only on an answer that confirms", async () => {
    let calls = 0;
    const refused = store({
      confirm: async () => {
        calls += 1;
        return { confirmed: false };
      },
    });
    refused.bindAccount("a");
    const both = [refused.acknowledge(), refused.acknowledge()];
    await expect(both[0]).rejects.toThrow(CONFIRMATION_FAILED);
    await expect(both[1]).rejects.toThrow(CONFIRMATION_FAILED);
    expect(calls).toBe(1);
    expect(refused.confirmed()).toBe(false);

    const accepted = store();
    await expect(accepted.acknowledge()).rejects.toThrow("请先登录");
    accepted.bindAccount("a");
    await accepted.acknowledge();
    expect(accepted.confirmed()).toBe(true);
  });

  it("ignores a catalogue that arrives after the account changed", async () => {
    let release!: (value: ExpertCatalog) => void;
    const s = store({ catalogue: () => new Promise((resolve) => (release = resolve)) });
    s.bindAccount("a");
    const refreshing = s.refresh();
    s.bindAccount("b");
    release(catalog);
    await refreshing;
    expect(s.catalog()).toBeNull();
    expect(s.status()).toBe("idle");
  });
});
