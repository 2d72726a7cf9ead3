// The body of the ledger and order tables: a loading line until the first answer, a retry
// button after a failure, an empty line, or the rows.
import { type JSX, Match, Switch } from "solid-js";
import type { LoadStatus } from "./paid-store";

export interface TableBodyProps {
  status: LoadStatus;
  columns: number;
  empty: boolean;
  loadingText: string;
  emptyText: string;
  onRetry: () => void;
  children: JSX.Element;
}

export function TableBody(props: TableBodyProps): JSX.Element {
  const line = (content: JSX.Element) => (
    <tr>
      <td colSpan={props.columns} class="py-[16px] text-center">
        {content}
      </td>
    </tr>
  );
  return (
    <tbody>
      <Switch fallback={props.children}>
        <Match when={props.status !== "ready" && props.status !== "error"}>{line(props.loadingText)}</Match>
        <Match when={props.status === "error"}>
          {line(
            <button type="button" onClick={() => props.onRetry()}>
              加载失败，点击重试
            </button>,
          )}
        </Match>
        <Match when={props.empty}>{line(props.emptyText)}</Match>
      </Switch>
    </tbody>
  );
}
