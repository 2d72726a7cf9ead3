// "积分": how many credits are used and left, the activity-reward packages and the credit
// ledger page by page. Reloads the ledger and packages whenever the user record's numbers change.
import { Tooltip } from "@kobalte/core/tooltip";
import Info from "lucide-solid/icons/info";
import { createEffect, createSignal, For, type JSX, on, onMount, Show } from "solid-js";
import { authStore } from "../account/auth-store";
import { track } from "../analytics/analytics";
import { reportLoadFailure } from "./load-failure";
import {
  formatCredits,
  formatCreditsDelta,
  formatLedgerTime,
  formatPaidFeatureDate,
  timeOrPlaceholder,
  type BenefitPackage,
} from "./paid-model";
import { usePaidFeature } from "./paid-feature-context";
import { Pager } from "./Pager";
import { TableBody } from "./TableBody";

export const LEDGER_PAGE_SIZE = 10;
const PACKAGES_QUERY = { page: 1, pageSize: 100 };
const ZONE = "Asia/Shanghai";
const ACTIVITY_HINT = "通过邀请好友等官方活动免费获取的积分用量，后续将优先消耗.";

/** The used share 0..1 (0 when the total is 0 or less) and its rounded percent. */
export function usedShare(consumed: number, total: number): { share: number; percent: number } {
  const share = total <= 0 ? 0 : Math.min(1, Math.max(0, consumed / total));
  return { share, percent: Math.round(share * 100) };
}

function PackageBlock(props: { item: BenefitPackage; now: number }): JSX.Element {
  const usage = () => usedShare(props.item.consumed, props.item.total);
  const expired = () => Date.parse(props.item.expiresAt) <= props.now;
  return (
    <div class="flex flex-col gap-[4px] border-t border-gray-slate-4 py-[8px] first:border-t-0 text-[13px]">
      <div class="flex items-center gap-[6px]">
        <span>
          <b>{formatCredits(props.item.consumed)}</b>/{formatCredits(props.item.total)}积分
        </span>
        <span class="text-gray-slate-9">(已使用{usage().percent}%)</span>
        <Show when={expired()}>
          <span class="rounded-[4px] bg-gray-slate-4 px-[4px] text-[11px]">已过期</span>
        </Show>
        <span class="ml-auto text-gray-slate-9">
          到期时间：
          {timeOrPlaceholder(() => formatPaidFeatureDate(props.item.expiresAt, { timeZone: ZONE, withSeconds: true }))}
        </span>
      </div>
      <progress
        aria-label="活动奖励积分用量"
        max={100}
        value={usage().percent}
        data-expired={expired() ? "true" : "false"}
        class="usage-bar h-[6px] w-full"
      />
    </div>
  );
}

export function PointsSection(props: { onOpenPricing: () => void }): JSX.Element {
  const store = usePaidFeature();
  const [page, setPage] = createSignal(1);
  const user = authStore.userInfo;

  const loadLedger = (force: boolean) =>
    store
      .loadCreditTransactions({ page: page(), pageSize: LEDGER_PAGE_SIZE }, { force })
      .catch((error: unknown) => reportLoadFailure(error, "积分信息加载失败，请检查网络连接"));
  const loadPackages = () =>
    store
      .loadBenefitPackages(PACKAGES_QUERY, { force: true })
      .catch((error: unknown) => reportLoadFailure(error, "", true));

  onMount(() => {
    void authStore.refreshUserInfo();
    void loadLedger(true);
    void loadPackages();
    track("profile_points_exposed", {
      entry_source: "profile_points",
      points_balance: user()?.credits,
      membership_status: "unknown",
    });
  });

  const triple = () => {
    const record = user();
    return record ? `${record.credits}/${record.used_credits}/${record.total_credits}` : null;
  };
  let seen: string | null = null;
  createEffect(
    on(triple, (current) => {
      if (current === null) return;
      if (seen !== null && seen !== current) {
        void loadLedger(true);
        void loadPackages();
      }
      seen = current;
    }),
  );

  const changePage = (next: number) => {
    setPage(next);
    void loadLedger(false);
  };
  const packages = () => store.benefitPackages()?.items ?? [];
  const ledger = () => store.creditTransactions();

  return (
    <section aria-labelledby="points-heading" class="flex flex-col gap-[16px]">
      <h2 id="points-heading" class="text-[18px] font-semibold">
        积分
      </h2>
      <div class="flex items-center justify-between">
        <span class="text-[14px]">积分用量</span>
        <button
          type="button"
          class="rounded-[6px] border px-[10px] py-[4px] text-[12px]"
          onClick={() => {
            track("profile_get_more_points_clicked", {
              entry_source: "profile_points",
              points_balance: user()?.credits,
            });
            props.onOpenPricing();
          }}
        >
          获取更多积分
        </button>
      </div>
      <div class="rounded-[12px] border border-gray-slate-4 p-[16px] text-[13px]">
        <Show when={user()} fallback={<p>积分用量加载中…</p>}>
          {(record) => {
            const consumed = () => record().used_credits ?? 0;
            const total = () => record().total_credits ?? 0;
            const usage = () => usedShare(consumed(), total());
            return (
              <>
                <div class="flex justify-between">
                  <span>
                    <b>{formatCredits(consumed())}</b>/{formatCredits(total())}积分
                    <span class="text-gray-slate-9">(已使用{usage().percent}%)</span>
                  </span>
                  <span>
                    剩余<b>{formatCredits(record().credits ?? 0)}积分</b>
                  </span>
                </div>
                <progress
                  aria-label="积分用量"
                  max={1}
                  value={usage().share}
                  class="usage-bar mt-[8px] h-[6px] w-full"
                />
              </>
            );
          }}
        </Show>
      </div>
      <Show when={packages().length > 0}>
        <div class="flex flex-col gap-[8px]">
          <div class="flex items-center gap-[4px] text-[14px]">
            活动奖励
            <Tooltip placement="right" openDelay={0}>
              <Tooltip.Trigger aria-label={ACTIVITY_HINT} class="text-gray-slate-9">
                <Info size={14} aria-hidden="true" />
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content class="z-[80] max-w-[240px] rounded-[6px] bg-gray-slate-12 px-[8px] py-[4px] text-[12px] text-gray-slate-1">
                  {ACTIVITY_HINT}
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip>
          </div>
          <div class="rounded-[12px] border border-gray-slate-4 px-[16px]">
            <For each={packages()}>{(item) => <PackageBlock item={item} now={Date.now()} />}</For>
          </div>
        </div>
      </Show>
      <h3 class="text-[14px]">积分明细</h3>
      <div class="max-h-[280px] overflow-y-auto rounded-[12px] border border-gray-slate-4">
        <table aria-label="积分明细" class="w-full text-[13px]">
          <thead class="sticky top-0 bg-gray-slate-2">
            <tr>
              <th class="px-[12px] py-[8px] text-left font-normal">时间</th>
              <th class="px-[12px] py-[8px] text-left font-normal">类型</th>
              <th class="px-[12px] py-[8px] text-right font-normal">积分明细</th>
            </tr>
          </thead>
          <TableBody
            status={store.creditTransactionsStatus()}
            columns={3}
            empty={(ledger()?.items.length ?? 0) === 0}
            loadingText="积分明细加载中…"
            emptyText="暂无积分记录"
            onRetry={() => void loadLedger(true)}
          >
            <For each={ledger()?.items}>
              {(line) => (
                <tr>
                  <td class="whitespace-pre px-[12px] py-[8px]">
                    {timeOrPlaceholder(() => formatLedgerTime(line.occurredAt, { timeZone: ZONE }))}
                  </td>
                  <td class="px-[12px] py-[8px]">{line.displayLabel}</td>
                  <td
                    class="px-[12px] py-[8px] text-right"
                    style={{ color: line.creditsDelta > 0 ? "var(--brand-default)" : undefined }}
                  >
                    {formatCreditsDelta(line.creditsDelta)}
                  </td>
                </tr>
              )}
            </For>
          </TableBody>
        </table>
      </div>
      <Show when={(ledger()?.total ?? 0) > LEDGER_PAGE_SIZE}>
        <Pager page={page()} pageSize={LEDGER_PAGE_SIZE} total={ledger()?.total ?? 0} onPageChange={changePage} />
      </Show>
    </section>
  );
}
