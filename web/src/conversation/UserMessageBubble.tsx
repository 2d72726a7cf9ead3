// A user's message: a dark bubble with its text (and inline attachment chips), collapsed when
// tall, a copy button, and the attachments in a strip underneath.
import ChevronDown from "lucide-solid/icons/chevron-down";
import {
  createEffect,
  createMemo,
  createResource,
  createSignal,
  For,
  type JSX,
  onCleanup,
  onMount,
  Show,
} from "solid-js";
import { track } from "../analytics/analytics";
import type { ConversationMessage, FilePart, ImagePart, MessagePart } from "../engine/message-model";
import { invoke } from "../shell/bridge";
import { AttachmentChip } from "../composer/AttachmentChips";
import { createSidewaysOverflow, EdgeFade, scrollByWheel } from "../kit/sideways-scroll";
import { visibleMessageText } from "../kit/visible-text";
import { CopyButton } from "./CopyButton";
import { createMessageExcerpt } from "./message-excerpt";
import { useRowState } from "./row-state";
import { attachmentBadge, attachmentName } from "./display-items";

export const COLLAPSED_LIMIT_PX = 250;

type Attachment = FilePart | ImagePart;
const isAttachment = (part: MessagePart): part is Attachment => part.type === "file" || part.type === "image";

export function isInlineLayout(parts: readonly MessagePart[]): boolean {
  return parts.some(
    (p) => isAttachment(p) && (p.presentation === "inline-reference" || p.presentation === "trailing-attachment"),
  );
}

/** The text the bubble shows and copies. */
export function userDisplayText(parts: readonly MessagePart[]): string {
  if (isInlineLayout(parts)) {
    return parts
      .map((p) =>
        p.type === "text"
          ? p.text
          : isAttachment(p) && p.presentation === "inline-reference"
            ? `@${attachmentName(p)}`
            : "",
      )
      .join("");
  }
  return parts
    .filter((p): p is Extract<MessagePart, { type: "text" }> => p.type === "text")
    .map((p) => (typeof p.text === "string" ? p.text.trim() : ""))
    .filter(Boolean)
    .join("\n\n");
}

/** The collapsed height: whole lines within the limit, at least one. */
export function collapsedHeight(lineHeight: number): number {
  if (!Number.isFinite(lineHeight) || lineHeight <= 0) return COLLAPSED_LIMIT_PX;
  return Math.max(lineHeight, Math.floor(COLLAPSED_LIMIT_PX / lineHeight) * lineHeight);
}

export function uniqueAttachments(parts: readonly MessagePart[]): Attachment[] {
  const seen = new Set<string>();
  const result: Attachment[] = [];
  for (const part of parts) {
    if (!isAttachment(part)) continue;
    const key = part.path || (part.type === "image" ? part.url : undefined) || part.id;
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(part);
  }
  return result;
}

function InlineChip(props: { part: Attachment }): JSX.Element {
  const name = () => attachmentName(props.part);
  const direct = () => (props.part.type === "image" ? props.part.previewUrl || props.part.url : undefined);
  const [dataUrl] = createResource(
    () => (props.part.type === "image" && !direct() && props.part.path ? props.part.path : null),
    (filePath) => invoke<string>("attachment_image_data_url", { filePath }).catch(() => null),
  );
  const [broken, setBroken] = createSignal(false);
  const source = () => direct() ?? dataUrl() ?? undefined;
  return (
    <span
      title={name()}
      class="mx-[2px] inline-flex max-w-[220px] items-center gap-[4px] rounded-[6px] bg-white/15 px-[6px] align-middle text-[12px]"
    >
      <Show
        when={props.part.type === "image" && source() && !broken()}
        fallback={<span class="text-[10px] font-semibold">{attachmentBadge(props.part)}</span>}
      >
        <img
          src={source()}
          alt=""
          class="h-[16px] w-[16px] rounded-[3px] object-cover"
          onError={() => setBroken(true)}
        />
      </Show>
      <span class="truncate">{name()}</span>
    </span>
  );
}

/**
 * The message's attachments under the bubble. The strip itself stands at the right and grows with
 * its chips; once they overflow it, it scrolls from its first chip, with a fade at the right edge
 * while more chips lie beyond it, and the wheel scrolls it sideways.
 */
function AttachmentStrip(props: { attachments: Attachment[] }): JSX.Element {
  let strip: HTMLDivElement | undefined;
  const overflow = createSidewaysOverflow(() => strip);
  return (
    <div class="relative max-w-[80%] lg:max-w-[min(80%,940px)]">
      <div
        ref={strip}
        class="flex gap-[8px] overflow-x-auto pb-[8px]"
        data-testid="user-attachments"
        onWheel={(event) => scrollByWheel(event.currentTarget, event, "x")}
      >
        <For each={props.attachments}>{(part) => <AttachmentChip part={part} />}</For>
      </div>
      <EdgeFade side="right" shown={overflow.after()} colour="var(--bg-page)" />
    </div>
  );
}

export function UserMessageBubble(props: { message: ConversationMessage }): JSX.Element {
  const parts = () => props.message.parts;
  const inline = createMemo(() => isInlineLayout(parts()));
  const text = createMemo(() => userDisplayText(parts()));
  const attachments = createMemo(() => uniqueAttachments(parts()));
  const [limit, setLimit] = createSignal(COLLAPSED_LIMIT_PX);
  const [collapsible, setCollapsible] = createSignal(false);
  const [open, setOpen] = useRowState(`bubble-open:${props.message.info.id}`, false);
  let content: HTMLDivElement | undefined;

  const measure = () => {
    if (!content) return;
    const lineHeight = Number.parseFloat(getComputedStyle(content).lineHeight);
    const max = collapsedHeight(lineHeight);
    setLimit(max);
    setCollapsible(content.scrollHeight > max + 1);
  };
  createEffect(() => {
    text();
    requestAnimationFrame(measure);
  });
  onMount(() => {
    window.addEventListener("resize", measure);
    onCleanup(() => window.removeEventListener("resize", measure));
  });

  const ids = () => ({ task_id: props.message.info.sessionID, message_id: props.message.info.id });
  // Every user message has its copy button: each is described by its message.
  const excerpt = createMessageExcerpt(text);
  const toggle = () => {
    const next = !open();
    track(next ? "message_expanded" : "message_collapsed", {
      ...ids(),
      message_role: "user",
      text_length: text().length,
    });
    setOpen(next);
  };

  return (
    // The row's full width, so that the bubble's and the strip's shares are shares of the column.
    <div class="group flex w-full min-w-0 flex-col items-end gap-[6px]">
      <Show when={text()}>
        <div class="flex max-w-[76%] items-start gap-[6px] lg:max-w-[min(76%,580px)]">
          {excerpt.element}
          <CopyButton
            text={text()}
            title="复制"
            ariaLabel="复制用户输入文本"
            describedBy={excerpt.id}
            failureLog="复制用户消息失败:"
            class="opacity-0 group-hover:opacity-100 focus:opacity-100"
            onCopied={(copied) => track("user_message_copied", { ...ids(), text_length: copied.length })}
          />
          <div class="min-w-0 rounded-[12px] bg-gray-slate-12 px-[12px] py-[8px] text-[14px] text-white">
            <div
              ref={content}
              data-testid="user-bubble-text"
              class="relative overflow-hidden whitespace-pre-wrap break-words leading-[22px]"
              style={collapsible() && !open() ? { "max-height": `${limit()}px` } : undefined}
            >
              <Show when={inline()} fallback={visibleMessageText(text())}>
                <For each={parts()}>
                  {(part) =>
                    part.type === "text" ? (
                      <>{visibleMessageText(part.text)}</>
                    ) : isAttachment(part) && part.presentation === "inline-reference" ? (
                      <InlineChip part={part} />
                    ) : null
                  }
                </For>
              </Show>
              <Show when={collapsible() && !open()}>
                <div class="pointer-events-none absolute inset-x-0 bottom-0 h-[32px] bg-gradient-to-b from-transparent to-gray-slate-12" />
              </Show>
            </div>
            <Show when={collapsible()}>
              <button
                type="button"
                onClick={toggle}
                class="mt-[4px] flex items-center gap-[2px] text-[12px] text-white/70"
              >
                {open() ? "收起" : "显示全部"}
                <ChevronDown size={12} class={open() ? "rotate-180" : ""} aria-hidden="true" />
              </button>
            </Show>
          </div>
        </div>
      </Show>
      <Show when={attachments().length > 0}>
        <AttachmentStrip attachments={attachments()} />
      </Show>
    </div>
  );
}
