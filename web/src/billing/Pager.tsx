// The page navigation of the ledger and order tables.
import { type JSX, Show } from "solid-js";

export interface PagerProps {
  page: number;
  pageSize: number;
  total: number;
  onPageChange: (page: number) => void;
}

export function Pager(props: PagerProps): JSX.Element {
  const pages = () => Math.max(1, Math.ceil(props.total / props.pageSize));
  return (
    <nav aria-label="分页" class="flex items-center justify-end gap-[8px] text-[12px]">
      <button
        type="button"
        disabled={props.page <= 1}
        class="rounded-[6px] border px-[8px] py-[2px] disabled:opacity-40"
        onClick={() => props.onPageChange(props.page - 1)}
      >
        上一页
      </button>
      <span aria-label={`第 ${props.page} 页，共 ${pages()} 页`}>{`${props.page} / ${pages()}`}</span>
      <button
        type="button"
        disabled={props.page >= pages()}
        class="rounded-[6px] border px-[8px] py-[2px] disabled:opacity-40"
        onClick={() => props.onPageChange(props.page + 1)}
      >
        下一页
      </button>
      <Show when={props.total === 0}>
        <span class="sr-only">暂无数据</span>
      </Show>
    </nav>
  );
}
