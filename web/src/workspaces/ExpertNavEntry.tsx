// The sidebar's entry to the expert page.
import Users from "lucide-solid/icons/users";
import { type JSX, onCleanup, onMount } from "solid-js";
import { track } from "../analytics/analytics";
import { trackExposure } from "../analytics/exposure";
import type { useExpertStore } from "../experts/expert-store";

/** The sidebar's entry to the expert page; each time it is drawn its exposure is observed anew. */
export function ExpertNavEntry(props: { store: NonNullable<ReturnType<typeof useExpertStore>> }): JSX.Element {
  let entry: HTMLButtonElement | undefined;
  onMount(() => {
    if (entry) onCleanup(trackExposure(entry, "expert_nav_exposure"));
  });
  return (
    <button
      ref={entry}
      type="button"
      title="专家"
      aria-pressed={props.store.pageOpen()}
      class="flex w-full items-center gap-[6px] rounded-[8px] px-[8px] py-[6px] text-[14px] hover:bg-gray-slate-3"
      onClick={() => {
        track("expert_nav_click");
        props.store.setPageOpen(true, { kind: "nav", sessionId: null });
      }}
    >
      <Users size={16} aria-hidden="true" />
      专家
    </button>
  );
}
