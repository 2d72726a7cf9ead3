// The signed-in user's view of the prepared expert catalogue: its order by pins, the composer's
// quick choices, the home page's prompt capsules, the recently used experts and the one-time
// acknowledgement of the feature. Everything is per account; answers that arrive after a change
// of account are dropped by the generation counter.
import { createMemo, createSignal } from "solid-js";
import type { Expert, ExpertCatalog } from "./expert-catalogue";

export const SIGN_IN_FIRST = "请先登录";
export const NO_CATALOGUE = "服务未返回专家目录，请重试";
export const PREPARATION_UNFINISHED = "应用启动准备尚未完成";
export const CONFIRMATION_FAILED = "专家功能确认失败，请重试";

const MAX_STORED_IDS = 128;
const EXPERT_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;
const PINS_KEY = "velquor:expert-pins:v1:";
const RECENT_KEY = "velquor:expert-recent:v1:";

export interface PromptCapsule {
  id: string;
  label: string;
  expertName: string;
  prompt: { id: string; text: string };
  expert: Expert | null;
}

const CAPSULES: { id: string; label: string; expertName: string; text: string }[] = [
  {
    id: "annual-report-ppt",
    label: "做一份年终汇报 PPT",
    expertName: "PPT 设计师",
    text: "帮我把【上传的年终总结材料】制作成一份专业的汇报 PPT，提炼核心成果和关键数据，优化内容结构，并统一页面排版和视觉风格。",
  },
  {
    id: "sales-data-analysis",
    label: "分析这份销售数据",
    expertName: "数据分析专员",
    text: "帮我分析【上传的销售数据】，统计核心指标和变化趋势，找出异常数据及可能原因，并用图表展示关键结论。",
  },
  {
    id: "catl-market-review",
    label: "查宁德时代最新行情",
    expertName: "股票研究员",
    text: "帮我分析宁德时代近期行情，结合股价走势、公司动态、行业信息和市场表现，总结近期主要变化和需要关注的风险。",
  },
  {
    id: "xiaohongshu-note",
    label: "写一篇小红书爆款笔记",
    expertName: "小红书爆款文案专家",
    text: "根据【产品信息和目标用户】，帮我写一篇适合小红书发布的笔记，包括吸引人的标题、正文结构和话题标签，语言自然、有传播感。",
  },
  {
    id: "weekly-report",
    label: "整理本周工作写周报",
    expertName: "工作汇报大师",
    text: "根据【本周工作记录】，帮我整理成一份结构清晰的工作周报，归纳本周完成事项、关键进展、待解决问题和下周计划。",
  },
];

const FEATURED = ["PPT设计师", "数据分析专员", "股票研究员"];

const compact = (name: string) => name.replace(/\s+/g, "");

/** The stored ids of one account; anything unreadable counts as none. */
export function loadIds(storage: Storage | null, prefix: string, account: string): string[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(prefix + encodeURIComponent(account)) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    const ids = parsed.filter((id): id is string => typeof id === "string" && EXPERT_ID.test(id));
    return Array.from(new Set(ids)).slice(0, MAX_STORED_IDS);
  } catch {
    return [];
  }
}

function saveIds(storage: Storage | null, prefix: string, account: string, ids: readonly string[]) {
  if (!storage) throw new Error("本机存储不可用");
  storage.setItem(prefix + encodeURIComponent(account), JSON.stringify(ids.slice(0, MAX_STORED_IDS)));
}

export interface CatalogueGateway {
  /** The prepared catalogue; fails when aborted or when the start-up preparation has none. */
  catalogue: (signal: AbortSignal) => Promise<ExpertCatalog | null>;
  /** POST of the acknowledgement; answers the service's `confirmed`. */
  confirm: () => Promise<unknown>;
  markConfirmed: () => unknown;
  /** Whether the signed-in user has acknowledged the feature already. */
  confirmed: () => boolean;
  storage?: () => Storage | null;
}

export type CatalogueStatus = "idle" | "loading" | "ready" | "error";
export type CatalogueStore = ReturnType<typeof createCatalogueStore>;

export function createCatalogueStore(gateway: CatalogueGateway) {
  const storage = () => {
    try {
      return gateway.storage ? gateway.storage() : globalThis.localStorage;
    } catch {
      return null;
    }
  };
  const [account, setAccount] = createSignal<string | null>(null);
  const [catalog, setCatalog] = createSignal<ExpertCatalog | null>(null);
  const [status, setStatus] = createSignal<CatalogueStatus>("idle");
  const [error, setError] = createSignal<string | null>(null);
  const [confirmed, setConfirmed] = createSignal<boolean | null>(null);
  const [pins, setPins] = createSignal<string[]>([]);
  const [recent, setRecent] = createSignal<string[]>([]);
  let generation = 0;
  let controller = new AbortController();
  let refreshing: Promise<void> | null = null;
  let acknowledging: Promise<void> | null = null;

  const catalogueExperts = () => catalog()?.experts ?? [];
  const inCatalogue = (id: string) => catalogueExperts().some((expert) => expert.id === id);

  const experts = createMemo(() => {
    const list = catalogueExperts();
    const pinned = [...pins()].reverse().flatMap((id) => list.filter((expert) => expert.id === id));
    return [...pinned, ...list.filter((expert) => !pins().includes(expert.id))];
  });

  const menuItems = createMemo(() => {
    const list = catalogueExperts();
    const byId = (id: string) => list.find((expert) => expert.id === id);
    const latestPin = [...pins()].reverse().map(byId).find(Boolean);
    const recents = recent()
      .map(byId)
      .filter((expert): expert is Expert => !!expert)
      .slice(0, 2);
    const featured = FEATURED.flatMap((name) => list.filter((expert) => compact(expert.name) === name).slice(0, 1));
    const ordered: Expert[] = [];
    for (const expert of [latestPin, ...recents, ...featured, ...list]) {
      if (expert && !ordered.some((entry) => entry.id === expert.id)) ordered.push(expert);
    }
    return ordered.slice(0, 3);
  });

  const capsules = createMemo((): PromptCapsule[] =>
    CAPSULES.map(({ text, ...capsule }) => ({
      ...capsule,
      prompt: { id: capsule.id, text },
      expert: catalogueExperts().find((expert) => compact(expert.name) === compact(capsule.expertName)) ?? null,
    })),
  );

  function bindAccount(next: string | null) {
    if (next === account()) return;
    controller.abort();
    controller = new AbortController();
    generation += 1;
    refreshing = null;
    acknowledging = null;
    setAccount(next);
    setCatalog(null);
    setStatus("idle");
    setError(null);
    setConfirmed(null);
    setPins([]);
    setRecent([]);
    if (next === null) return;
    setPins(loadIds(storage(), PINS_KEY, next));
    setRecent(loadIds(storage(), RECENT_KEY, next));
    try {
      setConfirmed(gateway.confirmed());
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  }

  function refresh(): Promise<void> {
    if (refreshing) return refreshing;
    if (account() === null) return Promise.reject(new Error(SIGN_IN_FIRST));
    const mine = generation;
    const { signal } = controller;
    setStatus("loading");
    setError(null);
    let running: Promise<void> | null = null;
    running = (async () => {
      try {
        const answer = await gateway.catalogue(signal);
        if (mine !== generation) return;
        if (answer) setCatalog(answer);
        if (!catalog()) throw new Error(NO_CATALOGUE);
        setStatus("ready");
      } catch (e) {
        if (mine === generation) {
          setStatus("error");
          setError(e instanceof Error ? e.message : String(e));
        }
        throw e;
      } finally {
        if (refreshing === running) refreshing = null;
      }
    })();
    refreshing = running;
    return running;
  }

  /** Pins or unpins an expert; the list changes only once the new list is saved. */
  function togglePin(id: string) {
    const owner = account();
    if (owner === null || !inCatalogue(id)) return;
    const next = pins().includes(id) ? pins().filter((pin) => pin !== id) : [...pins(), id];
    saveIds(storage(), PINS_KEY, owner, next);
    setPins(next);
  }

  function recordUsage(id: string) {
    const owner = account();
    if (owner === null || !inCatalogue(id)) return;
    const next = [id, ...recent().filter((entry) => entry !== id)].slice(0, MAX_STORED_IDS);
    setRecent(next);
    try {
      saveIds(storage(), RECENT_KEY, owner, next);
    } catch (e) {
      console.warn("[experts] recent experts not saved", e);
    }
  }

  function acknowledge(): Promise<void> {
    if (acknowledging) return acknowledging;
    if (account() === null) return Promise.reject(new Error(SIGN_IN_FIRST));
    const mine = generation;
    let running: Promise<void> | null = null;
    running = (async () => {
      try {
        const answer = await gateway.confirm();
        if (!(answer && typeof answer === "object" && (answer as { confirmed?: unknown }).confirmed === true)) {
          throw new Error(CONFIRMATION_FAILED);
        }
        await gateway.markConfirmed();
        if (mine === generation) setConfirmed(true);
      } finally {
        if (acknowledging === running) acknowledging = null;
      }
    })();
    acknowledging = running;
    return running;
  }

  return {
    account,
    catalog,
    experts,
    menuItems,
    capsules,
    recent,
    recordUsage,
    status,
    error,
    confirmed,
    pins,
    bindAccount,
    refresh,
    togglePin,
    acknowledge,
  };
}
