// "账单": the order history page by page.
import { createSignal, For, type JSX, onMount, Show } from "solid-js";
import { createSidewaysOverflow, EdgeFade } from "../kit/sideways-scroll";
import { reportLoadFailure } from "./load-failure";
import { formatCredits, formatLedgerTime, formatPrice, type OrderStatus, timeOrPlaceholder } from "./paid-model";
import { usePaidFeature } from "./paid-feature-context";
import { Pager } from "./Pager";
import { TableBody } from "./TableBody";

export const ORDER_PAGE_SIZE = 10;
/** Wide enough for the longest status, "积分发放中", with the cell's padding. */
const STATUS_COLUMN_PX = 96;

export const ORDER_STATUS_TEXT: Record<OrderStatus, string> = {
  created: "待支付",
  paid: "积分发放中",
  completed: "已完成",
  failed: "失败",
  closed: "已关闭",
};

export function BillingSection(): JSX.Element {
  const store = usePaidFeature();
  const [page, setPage] = createSignal(1);
  const load = (force: boolean) =>
    store
      .loadOrders({ page: page(), pageSize: ORDER_PAGE_SIZE }, { force })
      .catch((error: unknown) => reportLoadFailure(error, "账单加载失败，请检查网络连接"));
  onMount(() => void load(false));
  let scroller: HTMLDivElement | undefined;
  const overflow = createSidewaysOverflow(() => scroller);
  const orders = () => store.orders();
  const status = store.ordersStatus;

  return (
    <section aria-labelledby="billing-heading" class="flex flex-col gap-[16px]">
      <h2 id="billing-heading" class="text-[18px] font-semibold">
        账单
      </h2>
      {/* The table fills the card: the order number takes what the other columns leave and is
          cut short first (its whole number as the tooltip). In a card narrower than the table's
          least width the card scrolls sideways, its edges fading where more columns lie beyond,
          while the status stays at its right edge in view. */}
      <div class="relative overflow-hidden rounded-[12px] border border-gray-slate-4">
        {/* Its scroll bar stays drawn, so that a card narrower than the table shows it scrolls. */}
        <div
          ref={scroller}
          data-testid="billing-scroller"
          class="max-h-[280px] overflow-auto [&::-webkit-scrollbar-thumb]:rounded-full [&::-webkit-scrollbar-thumb]:bg-gray-slate-7 [&::-webkit-scrollbar]:h-[6px] [&::-webkit-scrollbar]:w-[6px]"
        >
          {/* A Tab stop: with the table focused the arrows and PageDown scroll the card to the
              columns and rows beyond its edges. */}
          <table
            aria-label="账单"
            // biome-ignore lint/a11y/noNoninteractiveTabindex: the card scrolls, and the keyboard must reach it
            tabIndex={0}
            class="w-full min-w-[560px] table-fixed text-[13px] [outline-offset:-2px]"
          >
            <colgroup>
              <col />
              <col class="w-[150px]" />
              <col class="w-[96px]" />
              <col class="w-[72px]" />
              <col class="w-[72px]" />
              <col style={{ width: `${STATUS_COLUMN_PX}px` }} />
            </colgroup>
            <thead class="sticky top-0 bg-gray-slate-2">
              <tr>
                <th class="px-[12px] py-[8px] text-left font-normal">订单编号</th>
                <th class="px-[12px] py-[8px] text-left font-normal">购买时间</th>
                <th class="px-[12px] py-[8px] text-left font-normal">充值包</th>
                <th class="px-[12px] py-[8px] text-left font-normal">积分</th>
                <th class="px-[12px] py-[8px] text-right font-normal">价格</th>
                <th class="sticky right-0 bg-gray-slate-2 px-[12px] py-[8px] text-right font-normal">状态</th>
              </tr>
            </thead>
            <TableBody
              status={status()}
              columns={6}
              empty={(orders()?.items.length ?? 0) === 0}
              loadingText="账单加载中…"
              emptyText="暂无订单记录"
              onRetry={() => void load(true)}
            >
              <For each={orders()?.items}>
                {(order) => (
                  <tr>
                    <td class="truncate px-[12px] py-[8px]" title={order.orderNo}>
                      {order.orderNo}
                    </td>
                    <td class="overflow-hidden whitespace-pre px-[12px] py-[8px]">
                      {order.paidAt
                        ? timeOrPlaceholder(() => formatLedgerTime(order.paidAt ?? "", { timeZone: "Asia/Shanghai" }))
                        : "--"}
                    </td>
                    <td class="truncate px-[12px] py-[8px]" title={order.planName}>
                      {order.planName}
                    </td>
                    <td class="px-[12px] py-[8px]">{formatCredits(order.grantedCredits)}</td>
                    <td class="whitespace-nowrap px-[12px] py-[8px] text-right">{formatPrice(order.paidAmount)}</td>
                    <td class="sticky right-0 whitespace-nowrap bg-[var(--bg-page)] px-[12px] py-[8px] text-right">
                      {ORDER_STATUS_TEXT[order.status]}
                    </td>
                  </tr>
                )}
              </For>
            </TableBody>
          </table>
        </div>
        <EdgeFade side="left" shown={overflow.before()} colour="var(--bg-page)" />
        <EdgeFade side="right" shown={overflow.after()} colour="var(--bg-page)" offset={STATUS_COLUMN_PX} />
      </div>
      <Show when={(orders()?.total ?? 0) > ORDER_PAGE_SIZE}>
        <Pager
          page={page()}
          pageSize={ORDER_PAGE_SIZE}
          total={orders()?.total ?? 0}
          onPageChange={(next) => {
            setPage(next);
            void load(false);
          }}
        />
      </Show>
    </section>
  );
}
