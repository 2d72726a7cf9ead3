// The prompt editor's "@" list: which staged attachments match what was typed after the "@",
// which one is highlighted, and the list itself, placed above the caret.
import FileGlyph from "lucide-solid/icons/file";
import ImageGlyph from "lucide-solid/icons/image";
import { createEffect, createMemo, createSignal, For, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { attachmentBadge } from "../conversation/display-items";
import type { StagedAttachment } from "./attachment-files";
import { caretRect } from "./editor-dom";
import { OBJECT_REPLACEMENT, type PromptNode, visibleText } from "./prompt-model";

const SHORT_LIST = 4;
// The list: its width, its offset from the caret and its least distance to the window's edges,
// in pixels.
const LIST_WIDTH = 260;
const LIST_OFFSET_X = 12;
const LIST_OFFSET_Y = 8;
const LIST_EDGE = 8;

const NO_ATTACHMENTS_TEXT = "当前对话中暂无附件";
const NO_MATCHES_TEXT = "没有匹配的附件";
const LIST_LABEL = "引用附件";

export interface MentionState {
  /** Where the "@" stands and where the query after it ends, as visible offsets. */
  start: number;
  end: number;
  query: string;
  showAll: boolean;
  active: number;
}

/** Attachments whose name contains the query or holds its characters in order. */
export function matchAttachments(attachments: readonly StagedAttachment[], query: string): StagedAttachment[] {
  const q = query.toLocaleLowerCase();
  if (q === "") return [...attachments];
  return attachments.filter((a) => {
    const name = a.name.toLocaleLowerCase();
    if (name.includes(q)) return true;
    let at = 0;
    for (const c of name) if (c === q[at]) at += 1;
    return at >= q.length;
  });
}

/** The open "@" list of one editor, if any; the editor owns it and ends it with itself. */
export function createMention(attachments: () => readonly StagedAttachment[]) {
  const [state, setState] = createSignal<MentionState | null>(null);
  const matches = createMemo(() => {
    const open = state();
    return open ? matchAttachments(attachments(), open.query) : [];
  });
  const shown = createMemo(() => (state()?.showAll ? matches() : matches().slice(0, SHORT_LIST)));

  /** After an edit: an "@" just typed opens the list, typing after it narrows it, anything else closes it. */
  function follow(nodes: PromptNode[], caret: number | null) {
    const text = visibleText(nodes);
    const open = state();
    if (open) {
      if (caret === null || caret <= open.start || text[open.start] !== "@") return setState(null);
      const query = text.slice(open.start + 1, caret);
      if (query.includes("\n") || query.includes(OBJECT_REPLACEMENT)) return setState(null);
      setState({ ...open, query, end: caret, active: 0 });
      return;
    }
    if (caret !== null && caret > 0 && text[caret - 1] === "@") {
      setState({ start: caret - 1, end: caret, query: "", showAll: false, active: 0 });
    }
  }

  /**
   * A key pressed while the list is open: the arrows move the highlight, Escape closes the list
   * and Enter chooses the highlighted attachment. True when the key was the list's alone.
   */
  function onKey(event: KeyboardEvent, choose: (attachment: StagedAttachment) => void): boolean {
    const open = state();
    if (!open) return false;
    const list = shown();
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (list.length > 0) {
        const step = event.key === "ArrowDown" ? 1 : -1;
        setState({ ...open, active: (open.active + step + list.length) % list.length });
      }
      return true;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      setState(null);
      return true;
    }
    const plainEnter = event.key === "Enter" && !event.shiftKey && !event.isComposing && event.keyCode !== 229;
    const chosen = plainEnter ? list[open.active] : undefined;
    if (chosen) {
      event.preventDefault();
      choose(chosen);
      return true;
    }
    // With nothing to choose ("ann@example.com", "@所有人"), Enter closes the list and goes on
    // to the composer, which sends.
    const shiftEnter = event.key === "Enter" && event.shiftKey;
    if (plainEnter || shiftEnter || event.key === "ArrowLeft" || event.key === "ArrowRight") setState(null);
    return false;
  }

  return { state, setState, matches, shown, follow, onKey };
}
export type Mention = ReturnType<typeof createMention>;

/** The status line that says the list has nothing to offer, and the list while it is open. */
export function MentionList(props: {
  id: string;
  mention: Mention;
  attachments: readonly StagedAttachment[];
  editor: () => HTMLElement;
  onChoose: (attachment: StagedAttachment) => void;
}): JSX.Element {
  let list: HTMLDivElement | undefined;
  const { state: mention, setState: setMention, matches, shown } = props.mention;
  const emptyListText = () => (props.attachments.length === 0 ? NO_ATTACHMENTS_TEXT : NO_MATCHES_TEXT);
  const [listAt, setListAt] = createSignal({ left: 0, top: 0 });
  // Above and to the start of the caret, slid back inside the window where the caret is near
  // its right edge; placed again whenever the caret, the editor or the window moves.
  function placeList() {
    if (!mention()) return;
    const rect = caretRect(props.editor());
    const width = list?.offsetWidth || LIST_WIDTH;
    const left = Math.max(LIST_EDGE, Math.min(rect.left - LIST_OFFSET_X, window.innerWidth - width - LIST_EDGE));
    setListAt({ left, top: rect.top - LIST_OFFSET_Y });
  }
  createEffect(on(mention, placeList));
  onMount(() => {
    const editor = props.editor();
    // The list sits beside the editor: a press in it is no press outside.
    const closeOnOutsideClick = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!editor.contains(target) && !list?.contains(target)) setMention(null);
    };
    document.addEventListener("mousedown", closeOnOutsideClick);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(placeList);
    observer?.observe(editor);
    window.addEventListener("resize", placeList);
    // A scroll anywhere (the editor's own text, the conversation) moves the caret on the screen.
    document.addEventListener("scroll", placeList, true);
    onCleanup(() => {
      document.removeEventListener("mousedown", closeOnOutsideClick);
      observer?.disconnect();
      window.removeEventListener("resize", placeList);
      document.removeEventListener("scroll", placeList, true);
    });
  });

  return (
    <>
      {/* An "@" list with nothing to offer says so: its words are not an option a screen
          reader would move to. */}
      <span role="status" class="sr-only">
        {mention() !== null && matches().length === 0 ? emptyListText() : ""}
      </span>
      <Show when={mention()}>
        {(state) => {
          return (
            <div
              ref={list}
              id={props.id}
              role="listbox"
              aria-label={LIST_LABEL}
              class="fixed z-50 rounded-[12px] border border-gray-slate-5 bg-white p-[4px] shadow-lg"
              style={{
                width: `${LIST_WIDTH}px`,
                left: `${listAt().left}px`,
                top: `${listAt().top}px`,
                transform: "translateY(-100%)",
              }}
              onMouseDown={(e) => e.preventDefault()}
            >
              <Show
                when={matches().length > 0}
                fallback={<div class="px-[8px] py-[6px] text-[13px] text-gray-slate-9">{emptyListText()}</div>}
              >
                <For each={shown()}>
                  {(attachment, index) => (
                    <div
                      id={`${props.id}-${index()}`}
                      role="option"
                      aria-selected={state().active === index()}
                      class="flex cursor-pointer items-center gap-[8px] rounded-[8px] px-[8px] py-[6px] text-[13px] aria-selected:bg-gray-slate-3"
                      onMouseEnter={() => setMention({ ...state(), active: index() })}
                      onClick={() => props.onChoose(attachment)}
                    >
                      <Show
                        when={attachment.type === "image" && attachment.previewUrl}
                        fallback={
                          <span class="w-[28px] shrink-0 text-[10px] font-semibold">{attachmentBadge(attachment)}</span>
                        }
                      >
                        <img
                          src={attachment.previewUrl ?? ""}
                          alt=""
                          class="h-[20px] w-[20px] shrink-0 rounded-[4px] object-cover"
                        />
                      </Show>
                      <span class="min-w-0 flex-1 truncate">{attachment.name}</span>
                      <span
                        data-glyph={attachment.type === "image" ? "image" : "file"}
                        class="flex shrink-0 text-gray-slate-9"
                      >
                        <Show when={attachment.type === "image"} fallback={<FileGlyph size={14} aria-hidden="true" />}>
                          <ImageGlyph size={14} aria-hidden="true" />
                        </Show>
                      </span>
                    </div>
                  )}
                </For>
                <Show when={!state().showAll && matches().length > SHORT_LIST}>
                  <button
                    type="button"
                    class="w-full px-[8px] py-[6px] text-left text-[13px] text-gray-slate-10"
                    onClick={() => setMention({ ...state(), showAll: true })}
                  >
                    还有 {matches().length - SHORT_LIST} 个结果
                  </button>
                </Show>
              </Show>
            </div>
          );
        }}
      </Show>
    </>
  );
}
