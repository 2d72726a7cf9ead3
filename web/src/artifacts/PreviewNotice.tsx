// The preview panel's notices: a failure or unsupported file, and a file too large to preview;
// both offer the system's default application instead.
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import type { JSX } from "solid-js";
import { OPEN_EXTERNALLY_TEXT, openExternally } from "./open-externally";

export function PreviewNotice(props: { path: string; title: string; description: string }): JSX.Element {
  return (
    <div role="status" class="flex h-full flex-col items-center justify-center gap-[8px] p-[24px] text-center">
      <TriangleAlert size={28} aria-hidden="true" class="text-amber-500" />
      <p class="text-[14px] font-medium">{props.title}</p>
      <p class="whitespace-pre-line text-[12px] text-gray-slate-10">{props.description}</p>
      <button
        type="button"
        onClick={() => void openExternally(props.path)}
        class="mt-[4px] rounded-[6px] border border-gray-slate-5 px-[12px] py-[4px] text-[13px] hover:bg-gray-slate-3"
      >
        {OPEN_EXTERNALLY_TEXT}
      </button>
    </div>
  );
}
