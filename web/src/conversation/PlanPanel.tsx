// The plan of the running task, above the composer.
import ChevronDown from "lucide-solid/icons/chevron-down";
import Circle from "lucide-solid/icons/circle";
import CircleCheck from "lucide-solid/icons/circle-check";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import { For, type JSX, Show } from "solid-js";
import type { TodoItem } from "../engine/message-model";
import { visibleLineText } from "../kit/visible-text";

export interface PlanTask {
  id: string;
  title: string;
  status: "completed" | "processing" | "pending";
}

/** The plan's tasks: entries with content, their status named as the panel shows it. */
export function planTasks(todos: readonly TodoItem[]): PlanTask[] {
  return todos
    .filter((todo) => typeof todo.content === "string" && todo.content.trim() !== "")
    .map((todo) => ({
      id: todo.id,
      title: visibleLineText(todo.content),
      status: todo.status === "completed" ? "completed" : todo.status === "in_progress" ? "processing" : "pending",
    }));
}

export function PlanPanel(props: { tasks: PlanTask[]; expanded: boolean; onToggle: () => void }): JSX.Element {
  const done = () => props.tasks.filter((t) => t.status === "completed").length;
  const label = () => (props.expanded ? "收起任务规划" : "展开任务规划");
  return (
    <section class="min-w-[200px] max-w-[436px] rounded-[10px] border border-gray-slate-5 bg-white px-[12px] py-[8px] shadow-sm">
      <header class="flex items-center justify-between gap-[8px] text-[13px] text-gray-slate-12">
        <span>
          任务规划 {done()}/{props.tasks.length}
        </span>
        <button
          type="button"
          title={label()}
          aria-label={label()}
          aria-expanded={props.expanded}
          onClick={props.onToggle}
        >
          <ChevronDown size={14} class={props.expanded ? "rotate-180" : ""} aria-hidden="true" />
        </button>
      </header>
      <Show when={props.expanded}>
        <ul class="mt-[6px] max-h-[240px] overflow-y-auto">
          <For each={props.tasks}>
            {(task) => (
              <li class="flex items-center gap-[8px] py-[3px] text-[13px]">
                <Show when={task.status === "completed"}>
                  <CircleCheck size={14} class="shrink-0 text-green-600" aria-label="已完成" />
                </Show>
                <Show when={task.status === "processing"}>
                  <LoaderCircle size={14} class="shrink-0 animate-spin [animation-duration:2s]" aria-label="进行中" />
                </Show>
                <Show when={task.status === "pending"}>
                  <Circle size={14} class="shrink-0 text-gray-slate-7" aria-label="待处理" />
                </Show>
                <span class={`truncate ${task.status === "pending" ? "text-gray-slate-9" : "text-gray-slate-12"}`}>
                  {task.title}
                </span>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </section>
  );
}
