// A small icon button that copies a text and confirms with a toast.
import Copy from "lucide-solid/icons/copy";
import type { JSX } from "solid-js";
import { toast } from "../kit/toast";

export interface CopyButtonProps {
  /** The text, or how to make it when the button is pressed: a reply may be megabytes long, and
   *  joining its parts whenever its conversation changes held the window for each send. */
  text: string | (() => string);
  /** With a text made on the press: there is none to copy (the button is then disabled). */
  empty?: boolean;
  title?: string;
  ariaLabel?: string;
  /** The id of what says which text the button copies (the message it belongs to). */
  describedBy?: string;
  class?: string;
  onCopied?: (text: string) => void;
  /** The log line's prefix when copying fails. */
  failureLog?: string;
}

export function CopyButton(props: CopyButtonProps): JSX.Element {
  const copy = async (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const text = typeof props.text === "function" ? props.text() : props.text;
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
      props.onCopied?.(text);
      toast.success("已复制");
    } catch (error) {
      console.error(props.failureLog ?? "复制失败:", error);
      toast.error("复制失败");
    }
  };
  return (
    <button
      type="button"
      title={props.title ?? "复制"}
      aria-label={props.ariaLabel ?? props.title ?? "复制"}
      aria-describedby={props.describedBy}
      disabled={typeof props.text === "function" ? props.empty === true : !props.text}
      onClick={copy}
      class={`inline-flex h-[24px] w-[24px] items-center justify-center rounded-[6px] text-gray-slate-9 hover:bg-gray-slate-3 hover:text-gray-slate-12 disabled:opacity-40 ${props.class ?? ""}`}
    >
      <Copy size={14} />
    </button>
  );
}
