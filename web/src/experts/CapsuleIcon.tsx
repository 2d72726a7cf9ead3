// The icons of the home page's prompt capsules: one fixed drawing per capsule id, drawn by the
// page, so that every capsule has its icon whether or not its expert is in the catalogue.
import type { LucideProps } from "lucide-solid";
import ChartColumn from "lucide-solid/icons/chart-column";
import ClipboardList from "lucide-solid/icons/clipboard-list";
import NotebookPen from "lucide-solid/icons/notebook-pen";
import Presentation from "lucide-solid/icons/presentation";
import Sparkles from "lucide-solid/icons/sparkles";
import TrendingUp from "lucide-solid/icons/trending-up";
import type { JSX } from "solid-js";
import { Dynamic } from "solid-js/web";

const ICONS: Record<string, { icon: (props: LucideProps) => JSX.Element; colour: string }> = {
  "annual-report-ppt": { icon: Presentation, colour: "#e8590c" },
  "sales-data-analysis": { icon: ChartColumn, colour: "#1c7ed6" },
  "catl-market-review": { icon: TrendingUp, colour: "#d6336c" },
  "xiaohongshu-note": { icon: NotebookPen, colour: "#f03e3e" },
  "weekly-report": { icon: ClipboardList, colour: "#2f9e44" },
};

export function CapsuleIcon(props: { capsuleId: string; size: number }): JSX.Element {
  const entry = () => ICONS[props.capsuleId] ?? { icon: Sparkles, colour: "#5f5f6b" };
  return (
    <span
      aria-hidden="true"
      data-capsule-icon={props.capsuleId}
      class="inline-flex shrink-0 items-center justify-center rounded-[4px]"
      style={{ width: `${props.size}px`, height: `${props.size}px`, color: entry().colour }}
    >
      <Dynamic component={entry().icon} size={props.size} stroke-width={2} />
    </span>
  );
}
