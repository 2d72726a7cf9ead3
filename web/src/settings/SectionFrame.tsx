// The frame every settings section is drawn in, and the row layout its settings share.
import { createUniqueId, type JSX, Show } from "solid-js";

export interface SectionFrameProps {
  title: string;
  titleAction?: JSX.Element;
  bordered?: boolean;
  compact?: boolean;
  children: JSX.Element;
}

export function SectionFrame(props: SectionFrameProps): JSX.Element {
  const id = createUniqueId();
  return (
    <section aria-labelledby={id} class={`flex flex-col ${props.compact ? "gap-[8px]" : "gap-[16px]"}`}>
      <div class="flex items-center justify-between">
        <h2 id={id} class="text-[18px] font-semibold text-gray-slate-12">
          {props.title}
        </h2>
        {props.titleAction}
      </div>
      <div class={props.bordered === false ? "" : "rounded-[12px] border border-gray-slate-4 px-[16px] py-[8px]"}>
        {props.children}
      </div>
    </section>
  );
}

export function SettingsRow(props: { title: JSX.Element; description?: string; children?: JSX.Element }): JSX.Element {
  return (
    <div
      class={`flex items-center justify-between gap-[16px] ${props.description ? "h-[44px]" : "h-[32px]"}`}
      role="group"
      aria-label={typeof props.title === "string" ? props.title : undefined}
    >
      <div class="flex min-w-0 flex-col">
        <div class="text-[14px] text-gray-slate-12">{props.title}</div>
        <Show when={props.description}>
          <div class="truncate text-[12px] text-gray-slate-10" title={props.description}>
            {props.description}
          </div>
        </Show>
      </div>
      <div class="shrink-0">{props.children}</div>
    </div>
  );
}
