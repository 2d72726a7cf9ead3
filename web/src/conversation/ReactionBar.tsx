// The row under the last visible message of a finished exchange: like, dislike and copy.
import ThumbsDown from "lucide-solid/icons/thumbs-down";
import ThumbsUp from "lucide-solid/icons/thumbs-up";
import type { JSX } from "solid-js";
import { track } from "../analytics/analytics";
import type { MessagePart } from "../engine/message-model";
import type { ReactionKind } from "./assistant-reactions";
import { CopyButton } from "./CopyButton";
import { createMessageExcerpt } from "./message-excerpt";

export interface ReactionBarProps {
  /** The assistant parts of the exchange. */
  parts: readonly MessagePart[];
  reaction: ReactionKind | null;
  onReactionToggle: (kind: ReactionKind) => void;
}

/** The exchange's non-blank text parts, a blank line between them. */
export function copyText(parts: readonly MessagePart[]): string {
  return parts
    .flatMap((part) =>
      part.type === "text" && typeof part.text === "string" && part.text.trim() !== "" ? [part.text] : [],
    )
    .join("\n\n");
}

/** The reply's first part with text, its opening only: a reply may be megabytes long. */
function openingParts(parts: readonly MessagePart[]): MessagePart[] {
  const first = parts.find((part) => part.type === "text" && typeof part.text === "string" && part.text.trim() !== "");
  return first && first.type === "text" ? [{ ...first, text: first.text.slice(0, 1024) }] : [];
}

function ReactionButton(props: {
  label: string;
  describedBy: string;
  active: boolean;
  onClick: () => void;
  children: (filled: boolean) => JSX.Element;
}): JSX.Element {
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      aria-describedby={props.describedBy}
      aria-pressed={props.active}
      onClick={props.onClick}
      class={`inline-flex h-[24px] w-[24px] items-center justify-center rounded-[6px] hover:bg-gray-slate-3 ${
        props.active ? "text-gray-slate-12" : "text-gray-slate-9 hover:text-gray-slate-12"
      }`}
    >
      {props.children(props.active)}
    </button>
  );
}

export function ReactionBar(props: ReactionBarProps): JSX.Element {
  const ids = () => {
    const first = props.parts[0];
    return { task_id: first?.sessionID ?? "", message_id: first?.messageID ?? "" };
  };
  const press = (kind: ReactionKind) => {
    const active = props.reaction === kind;
    if (kind === "like") track("assistant_like_clicked", { ...ids(), reaction: active ? "remove_like" : "like" });
    else track("assistant_dislike_clicked", { ...ids(), reaction: active ? "remove_dislike" : "dislike" });
    props.onReactionToggle(kind);
  };
  // The same three buttons stand under every finished reply: each is described by its reply.
  const excerpt = createMessageExcerpt(() => copyText(openingParts(props.parts)));
  return (
    <div class="flex items-center gap-[4px]">
      {excerpt.element}
      <ReactionButton
        label="点赞"
        describedBy={excerpt.id}
        active={props.reaction === "like"}
        onClick={() => press("like")}
      >
        {(filled) => <ThumbsUp size={14} fill={filled ? "currentColor" : "none"} />}
      </ReactionButton>
      <ReactionButton
        label="不喜欢"
        describedBy={excerpt.id}
        active={props.reaction === "dislike"}
        onClick={() => press("dislike")}
      >
        {(filled) => <ThumbsDown size={14} fill={filled ? "currentColor" : "none"} />}
      </ReactionButton>
      <CopyButton
        text={() => copyText(props.parts)}
        empty={openingParts(props.parts).length === 0}
        title="复制助手回答文本"
        ariaLabel="复制助手回答文本"
        describedBy={excerpt.id}
        onCopied={(text) => track("assistant_message_copied", { ...ids(), text_length: text.length })}
      />
    </div>
  );
}
