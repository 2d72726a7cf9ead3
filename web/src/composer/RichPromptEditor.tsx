// The composer's text field: an editable element showing the prompt nodes, with attachment
// chips inside the text, an "@" list of the staged attachments, undo and redo, and the caret
// kept where the user expects it around chips.
import { File as FileGlyph, Image as ImageGlyph } from "lucide-solid";
import {
  createEffect,
  createMemo,
  createSignal,
  createUniqueId,
  For,
  type JSX,
  on,
  onCleanup,
  onMount,
  Show,
} from "solid-js";
import { attachmentBadge } from "../conversation/display-items";
import type { StagedAttachment } from "./attachment-files";
import {
  type PromptNode,
  normaliseNodes,
  OBJECT_REPLACEMENT,
  referenceNode,
  removeOccurrence,
  spliceNodes,
  textToNodes,
  visibleText,
} from "./prompt-model";

const HAIR_SPACE = "\u200A";
const UNDO_LIMIT = 100;
const UNDO_GROUP_MS = 1000;
const SHORT_LIST = 4;
// The suggestion list: its width, its offset from the caret and its least distance to the
// window's edges, in pixels.
const LIST_WIDTH = 260;
const LIST_OFFSET_X = 12;
const LIST_OFFSET_Y = 8;
const LIST_EDGE = 8;
const CARET_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

export const EDITOR_TEXTS = {
  removeReference: "删除引用 ",
  noAttachments: "当前对话中暂无附件",
  noMatches: "没有匹配的附件",
  listLabel: "引用附件",
  moreBefore: "还有 ",
  moreAfter: " 个结果",
} as const;

export interface RichPromptEditorProps {
  nodes: PromptNode[];
  attachments: StagedAttachment[];
  placeholder: string;
  isReadOnly?: boolean;
  isExpandedLayout?: boolean;
  editorRef?: (element: HTMLDivElement) => void;
  onNodesChange: (nodes: PromptNode[]) => void;
  onKeyDown?: (event: KeyboardEvent) => void;
  onPaste?: (event: ClipboardEvent) => void;
  onCompositionStart?: (event: CompositionEvent) => void;
  onCompositionEnd?: (event: CompositionEvent) => void;
  onHeightChange?: () => void;
}

interface Snapshot {
  nodes: PromptNode[];
  caret: number | null;
}

interface MentionState {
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

const isChip = (node: Node): node is HTMLElement =>
  node instanceof HTMLElement && node.dataset.occurrenceId !== undefined;
const stripHair = (text: string) => text.split(HAIR_SPACE).join("");

export function RichPromptEditor(props: RichPromptEditorProps): JSX.Element {
  let element!: HTMLDivElement;
  let suggestions: HTMLDivElement | undefined;
  let lastRendered = "";
  let composing = false;
  let restoring = false;
  const undoStack: Snapshot[] = [];
  const redoStack: Snapshot[] = [];
  let lastGroup: string | null = null;
  let lastGroupAt = 0;
  let backspaceSnapshot: { caret: number; length: number } | null = null;
  const [mention, setMention] = createSignal<MentionState | null>(null);
  const listId = createUniqueId();
  const [selectedChip, setSelectedChip] = createSignal<string | null>(null);
  const [empty, setEmpty] = createSignal(true);
  const [isComposing, setIsComposing] = createSignal(false);

  const attachmentById = createMemo(() => new Map(props.attachments.map((a) => [a.id, a])));
  const currentNodes = () => normaliseNodes(props.nodes);

  // ---- rendering ----

  function chipElement(attachment: StagedAttachment, occurrenceId: string): HTMLElement {
    const chip = document.createElement("span");
    chip.contentEditable = "false";
    chip.dataset.attachmentId = attachment.id;
    chip.dataset.occurrenceId = occurrenceId;
    chip.title = attachment.name;
    chip.className =
      "mx-[1px] inline-flex max-w-[140px] items-center gap-[4px] rounded-[6px] bg-gray-slate-3 px-[4px] align-middle text-[13px] data-[selected=true]:bg-brand-3 group";
    const icon = document.createElement("span");
    icon.className =
      "inline-flex h-[12px] w-[12px] shrink-0 items-center justify-center text-[8px] font-semibold group-hover:hidden group-data-[selected=true]:hidden";
    if (attachment.type === "image" && attachment.previewUrl) {
      const img = document.createElement("img");
      img.src = attachment.previewUrl;
      img.alt = "";
      img.className = "h-[12px] w-[12px] rounded-[2px] object-cover";
      icon.append(img);
    } else {
      icon.textContent = attachmentBadge(attachment);
    }
    const remove = document.createElement("span");
    remove.setAttribute("role", "button");
    remove.setAttribute("aria-label", EDITOR_TEXTS.removeReference + attachment.name);
    remove.className =
      "hidden h-[12px] w-[12px] shrink-0 cursor-pointer items-center justify-center group-hover:inline-flex group-data-[selected=true]:inline-flex";
    remove.textContent = "×";
    remove.addEventListener("mousedown", (event) => event.preventDefault());
    remove.addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      removeChip(occurrenceId, caretOffset());
    });
    const name = document.createElement("span");
    name.className = "max-w-[94px] truncate";
    name.textContent = attachment.name;
    chip.append(icon, remove, name);
    return chip;
  }

  function render(nodes: PromptNode[], caret: number | null) {
    const children: Node[] = [];
    const lastIsGuard = () => {
      const last = children[children.length - 1];
      return last instanceof Text && last.data === HAIR_SPACE;
    };
    for (const node of nodes) {
      if (node.type === "text") {
        node.text.split("\n").forEach((line, index) => {
          if (index > 0) children.push(document.createElement("br"));
          if (line !== "") children.push(document.createTextNode(line));
        });
        continue;
      }
      const attachment = attachmentById().get(node.attachmentId);
      if (!attachment) continue;
      if (!lastIsGuard()) children.push(document.createTextNode(HAIR_SPACE));
      children.push(chipElement(attachment, node.occurrenceId));
      children.push(document.createTextNode(HAIR_SPACE));
    }
    element.replaceChildren(...children);
    lastRendered = JSON.stringify(nodes);
    refreshChipHighlight();
    setEmpty(nodes.length === 0);
    if (caret !== null) placeCaret(caret);
    requestAnimationFrame(() => props.onHeightChange?.());
  }

  function refreshChipHighlight() {
    for (const chip of Array.from(element.querySelectorAll<HTMLElement>("[data-occurrence-id]"))) {
      chip.dataset.selected = String(chip.dataset.occurrenceId === selectedChip());
    }
  }

  // ---- reading back ----

  function readNodes(): PromptNode[] {
    const out: PromptNode[] = [];
    let visible = "";
    const addText = (text: string) => {
      if (text === "") return;
      out.push({ type: "text", text });
      visible += text;
    };
    const walk = (parent: Node) => {
      for (const child of Array.from(parent.childNodes)) {
        if (child instanceof Text) addText(stripHair(child.data));
        else if (isChip(child)) {
          out.push({
            type: "attachment-reference",
            attachmentId: child.dataset.attachmentId ?? "",
            occurrenceId: child.dataset.occurrenceId ?? "",
          });
          visible += OBJECT_REPLACEMENT;
        } else if (child instanceof HTMLBRElement) addText("\n");
        else if (child instanceof HTMLDivElement || child instanceof HTMLParagraphElement) {
          if (visible !== "" && !visible.endsWith("\n")) addText("\n");
          walk(child);
        } else walk(child);
      }
    };
    walk(element);
    // What a browser leaves behind once everything was deleted (a lone <br>) is no line break.
    if (!out.some((node) => node.type !== "text") && stripHair(element.textContent ?? "") === "") return [];
    return normaliseNodes(out);
  }

  /** Visible length of a node's content. */
  function visibleLengthOf(node: Node): number {
    if (node instanceof Text) return stripHair(node.data).length;
    if (isChip(node) || node instanceof HTMLBRElement) return 1;
    let total = 0;
    for (const child of Array.from(node.childNodes)) total += visibleLengthOf(child);
    return total;
  }

  function caretOffset(): number | null {
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return null;
    const anchor = selection.anchorNode;
    if (!anchor || !element.contains(anchor)) return null;
    return offsetOf(anchor, selection.anchorOffset);
  }

  function offsetOf(target: Node, targetOffset: number): number {
    let total = 0;
    let found = false;
    const walk = (parent: Node) => {
      for (const child of Array.from(parent.childNodes)) {
        if (found) return;
        if (child === target) {
          if (child instanceof Text) total += stripHair(child.data.slice(0, targetOffset)).length;
          else for (const inner of Array.from(child.childNodes).slice(0, targetOffset)) total += visibleLengthOf(inner);
          found = true;
          return;
        }
        if (child.contains(target) && !isChip(child)) walk(child);
        else total += visibleLengthOf(child);
      }
    };
    if (target === element) {
      for (const child of Array.from(element.childNodes).slice(0, targetOffset)) total += visibleLengthOf(child);
      return total;
    }
    walk(element);
    return total;
  }

  function collapseAt(node: Node, offset: number) {
    const selection = window.getSelection();
    if (!selection) return;
    const range = document.createRange();
    range.setStart(node, offset);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  function placeCaret(offset: number) {
    let remaining = offset;
    const children = Array.from(element.childNodes);
    for (let i = 0; i < children.length; i++) {
      const child = children[i] as Node;
      if (child instanceof Text) {
        const length = stripHair(child.data).length;
        if (remaining <= length && length > 0) {
          let index = 0;
          let seen = 0;
          while (index < child.data.length && (seen < remaining || child.data[index] === HAIR_SPACE)) {
            if (child.data[index] !== HAIR_SPACE) seen += 1;
            index += 1;
          }
          collapseAt(child, index);
          return;
        }
        remaining -= length;
        continue;
      }
      if (remaining === 0 && isChip(child)) {
        const previous = child.previousSibling;
        if (previous instanceof Text) collapseAt(previous, previous.data.length);
        else {
          const guard = document.createTextNode(HAIR_SPACE);
          element.insertBefore(guard, child);
          collapseAt(guard, 1);
        }
        return;
      }
      const length = visibleLengthOf(child);
      if (remaining < length) {
        collapseAt(element, i);
        return;
      }
      remaining -= length;
      if (remaining === 0 && isChip(child)) {
        const next = child.nextSibling;
        if (next instanceof Text) collapseAt(next, next.data.startsWith(HAIR_SPACE) ? 1 : 0);
        else {
          const guard = document.createTextNode(HAIR_SPACE);
          element.insertBefore(guard, child.nextSibling);
          collapseAt(guard, 1);
        }
        return;
      }
    }
    const last = element.lastChild;
    if (last instanceof Text) collapseAt(last, last.data.length);
    else {
      const guard = document.createTextNode(HAIR_SPACE);
      element.append(guard);
      collapseAt(guard, 1);
    }
  }

  // ---- undo ----

  function pushUndo(group: string | null) {
    const now = Date.now();
    const grouped = group !== null && group === lastGroup && now - lastGroupAt <= UNDO_GROUP_MS;
    if (!grouped) {
      undoStack.push({ nodes: currentNodes(), caret: caretOffset() });
      if (undoStack.length > UNDO_LIMIT) undoStack.shift();
    }
    lastGroup = group;
    lastGroupAt = now;
    redoStack.length = 0;
  }

  function restore(from: Snapshot[], to: Snapshot[]) {
    const snapshot = from.pop();
    if (!snapshot) return;
    to.push({ nodes: currentNodes(), caret: caretOffset() });
    if (to.length > UNDO_LIMIT) to.shift();
    setMention(null);
    setSelectedChip(null);
    backspaceSnapshot = null;
    lastGroup = null;
    restoring = true;
    render(snapshot.nodes, snapshot.caret ?? visibleText(snapshot.nodes).length);
    props.onNodesChange(snapshot.nodes);
    restoring = false;
  }

  // ---- edits ----

  function commit(nodes: PromptNode[], caret: number | null) {
    render(nodes, caret);
    props.onNodesChange(nodes);
  }

  function removeChip(occurrenceId: string, caret: number | null) {
    const nodes = currentNodes();
    let at = 0;
    for (const node of nodes) {
      if (node.type !== "text" && node.occurrenceId === occurrenceId) break;
      at += node.type === "text" ? node.text.length : 1;
    }
    pushUndo(null);
    setSelectedChip(null);
    commit(removeOccurrence(nodes, occurrenceId), caret === null ? at : Math.min(caret, at));
  }

  function chooseSuggestion(attachment: StagedAttachment) {
    const state = mention();
    if (!state) return;
    pushUndo(null);
    const inserted = referenceNode(attachment.id);
    const nodes = spliceNodes(currentNodes(), state.start, state.end, [inserted]);
    setMention(null);
    element.focus();
    commit(nodes, state.start + 1);
  }

  function handleInput(event?: InputEvent) {
    if (composing) return;
    const nodes = readNodes();
    let caret = caretOffset();
    if (event?.inputType === "deleteContentBackward" && backspaceSnapshot && caret !== null) {
      const removed = backspaceSnapshot.length - visibleText(nodes).length;
      const target = backspaceSnapshot.caret - removed;
      if (removed > 0 && target > 0 && visibleText(nodes)[target - 1] === OBJECT_REPLACEMENT) {
        placeCaret(target);
        caret = target;
      }
    }
    backspaceSnapshot = null;
    lastRendered = JSON.stringify(nodes);
    setEmpty(nodes.length === 0);
    props.onNodesChange(nodes);
    setSelectedChip(null);
    refreshChipHighlight();
    requestAnimationFrame(() => props.onHeightChange?.());
    trackMention(nodes, caret);
  }

  function trackMention(nodes: PromptNode[], caret: number | null) {
    const text = visibleText(nodes);
    const state = mention();
    if (state) {
      if (caret === null || caret <= state.start || text[state.start] !== "@") return setMention(null);
      const query = text.slice(state.start + 1, caret);
      if (query.includes("\n") || query.includes(OBJECT_REPLACEMENT)) return setMention(null);
      setMention({ ...state, query, end: caret, active: 0 });
      return;
    }
    if (caret !== null && caret > 0 && text[caret - 1] === "@") {
      setMention({ start: caret - 1, end: caret, query: "", showAll: false, active: 0 });
    }
  }

  const matches = createMemo(() => {
    const state = mention();
    return state ? matchAttachments(props.attachments, state.query) : [];
  });
  const shown = createMemo(() => (mention()?.showAll ? matches() : matches().slice(0, SHORT_LIST)));

  function chipBeforeCaret(): string | null {
    const caret = caretOffset();
    if (caret === null || caret === 0) return null;
    let at = 0;
    for (const node of currentNodes()) {
      const length = node.type === "text" ? node.text.length : 1;
      if (node.type !== "text" && at + 1 === caret && attachmentById().has(node.attachmentId)) return node.occurrenceId;
      at += length;
    }
    return null;
  }

  function onKeyDown(event: KeyboardEvent) {
    const mod = event.ctrlKey || event.metaKey;
    if (mod && !event.altKey && event.key.toLowerCase() === "z") {
      event.preventDefault();
      if (event.shiftKey) restore(redoStack, undoStack);
      else restore(undoStack, redoStack);
      return;
    }
    if (CARET_KEYS.has(event.key)) lastGroup = null;
    const state = mention();
    if (state) {
      const list = shown();
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        if (list.length > 0) {
          const step = event.key === "ArrowDown" ? 1 : -1;
          setMention({ ...state, active: (state.active + step + list.length) % list.length });
        }
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setMention(null);
        return;
      }
      const plainEnter = event.key === "Enter" && !event.shiftKey && !event.isComposing && event.keyCode !== 229;
      const chosen = plainEnter ? list[state.active] : undefined;
      if (chosen) {
        event.preventDefault();
        chooseSuggestion(chosen);
        return;
      }
      // With nothing to choose ("ann@example.com", "@所有人"), Enter closes the list and goes on
      // to the composer, which sends.
      const shiftEnter = event.key === "Enter" && event.shiftKey;
      if (plainEnter || shiftEnter || event.key === "ArrowLeft" || event.key === "ArrowRight") setMention(null);
    }
    if (
      event.metaKey &&
      !event.shiftKey &&
      !event.altKey &&
      (event.key === "ArrowLeft" || event.key === "ArrowRight")
    ) {
      event.preventDefault();
      const caret = caretOffset() ?? 0;
      const text = visibleText(currentNodes());
      if (event.key === "ArrowLeft") placeCaret(text.lastIndexOf("\n", caret - 1) + 1);
      else {
        const next = text.indexOf("\n", caret);
        placeCaret(next < 0 ? text.length : next);
      }
      return;
    }
    if (event.key === "Backspace" && !mention() && !event.isComposing) {
      const chip = chipBeforeCaret();
      if (chip) {
        event.preventDefault();
        if (selectedChip() === chip) removeChip(chip, caretOffset());
        else {
          setSelectedChip(chip);
          refreshChipHighlight();
        }
        return;
      }
      const caret = caretOffset();
      if (caret !== null) backspaceSnapshot = { caret, length: visibleText(currentNodes()).length };
    }
    if (event.key !== "Backspace" && selectedChip()) {
      setSelectedChip(null);
      refreshChipHighlight();
    }
    props.onKeyDown?.(event);
  }

  function onBeforeInput(event: InputEvent) {
    if (restoring || composing) return;
    const type = event.inputType;
    if (type === "historyUndo" || type === "historyRedo") return;
    if (type.startsWith("insert")) pushUndo(type === "insertFromPaste" ? null : "typing");
    else if (type.startsWith("delete")) pushUndo("deleting");
  }

  function onPaste(event: ClipboardEvent) {
    props.onPaste?.(event);
    if (event.defaultPrevented) return;
    event.preventDefault();
    const text = event.clipboardData?.getData("text/plain") ?? "";
    if (text === "") return;
    pushUndo(null);
    const selection = window.getSelection();
    let start = caretOffset();
    let end = start;
    if (start === null && selection && selection.rangeCount > 0) {
      const range = selection.getRangeAt(0);
      if (element.contains(range.startContainer) && element.contains(range.endContainer)) {
        start = offsetOf(range.startContainer, range.startOffset);
        end = offsetOf(range.endContainer, range.endOffset);
      }
    }
    const length = visibleText(currentNodes()).length;
    const from = start ?? length;
    const to = end ?? length;
    const nodes = spliceNodes(currentNodes(), from, to, textToNodes(text));
    render(nodes, from + text.length);
    handleInput();
  }

  onMount(() => {
    props.editorRef?.(element);
    render(currentNodes(), null);
    // The suggestion list sits beside the editor: a press in it is no press outside.
    const closeOnOutsideClick = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!element.contains(target) && !suggestions?.contains(target)) setMention(null);
    };
    document.addEventListener("mousedown", closeOnOutsideClick);
    onCleanup(() => document.removeEventListener("mousedown", closeOnOutsideClick));
  });

  // Outside changes of the model (another draft, a cleared composer) replace the content.
  createEffect(
    on(
      () => [JSON.stringify(currentNodes()), props.attachments] as const,
      ([json]) => {
        if (!element || json === lastRendered) return;
        const hadFocus = document.activeElement === element;
        const nodes = currentNodes();
        render(nodes, hadFocus ? visibleText(nodes).length : null);
        if (!restoring) {
          undoStack.length = 0;
          redoStack.length = 0;
        }
      },
      { defer: true },
    ),
  );
  // New attachments (a preview arrived, one was removed): the chips follow.
  createEffect(
    on(
      () => props.attachments,
      () => element && render(currentNodes(), document.activeElement === element ? caretOffset() : null),
      { defer: true },
    ),
  );

  // ---- where the suggestion list sits ----

  /** The caret's rectangle, or the editor's top-left corner while the caret is not in it. */
  const caretRect = (): { left: number; top: number } => {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    if (range && element.contains(range.startContainer)) {
      const rect = range.getBoundingClientRect?.();
      if (rect && (rect.width || rect.height || rect.left || rect.top)) return rect;
    }
    return element.getBoundingClientRect();
  };
  const emptyListText = () => (props.attachments.length === 0 ? EDITOR_TEXTS.noAttachments : EDITOR_TEXTS.noMatches);
  const [listAt, setListAt] = createSignal({ left: 0, top: 0 });
  // Above and to the start of the caret, slid back inside the window where the caret is near
  // its right edge; placed again whenever the caret, the editor or the window moves.
  function placeList() {
    if (!mention()) return;
    const rect = caretRect();
    const width = suggestions?.offsetWidth || LIST_WIDTH;
    const left = Math.max(LIST_EDGE, Math.min(rect.left - LIST_OFFSET_X, window.innerWidth - width - LIST_EDGE));
    setListAt({ left, top: rect.top - LIST_OFFSET_Y });
  }
  createEffect(on(mention, placeList));
  onMount(() => {
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(placeList);
    observer?.observe(element);
    window.addEventListener("resize", placeList);
    // A scroll anywhere (the editor's own text, the conversation) moves the caret on the screen.
    document.addEventListener("scroll", placeList, true);
    onCleanup(() => {
      observer?.disconnect();
      window.removeEventListener("resize", placeList);
      document.removeEventListener("scroll", placeList, true);
    });
  });

  return (
    <div class="relative w-full">
      <Show when={empty() && !isComposing()}>
        {/* One line across the editor's width, cut with an ellipsis in a narrow composer: it
            never grows out of the editor's collapsed row. */}
        <div
          aria-hidden="true"
          class="pointer-events-none absolute inset-x-0 top-0 select-none text-[14px] leading-[24px] text-gray-slate-9"
          style={{ "white-space": "nowrap", overflow: "hidden", "text-overflow": "ellipsis" }}
        >
          {props.placeholder}
        </div>
      </Show>
      {/* biome-ignore lint/a11y/useAriaActivedescendantWithTabindex: an editable element takes the focus itself */}
      <div
        ref={element}
        role="textbox"
        aria-multiline="true"
        aria-label={props.placeholder}
        aria-readonly={props.isReadOnly ? "true" : undefined}
        // The "@" list belongs to the editor: a screen reader follows its highlighted option.
        aria-haspopup="listbox"
        aria-expanded={mention() !== null}
        aria-controls={mention() !== null ? listId : undefined}
        aria-activedescendant={
          mention() !== null && matches().length > 0 ? `${listId}-${mention()?.active ?? 0}` : undefined
        }
        data-placeholder={props.placeholder}
        // Where the focus goes when nothing the person used can take it back (kit/focus-home).
        data-focus-home=""
        contentEditable={!props.isReadOnly}
        spellcheck={false}
        class="w-full whitespace-pre-wrap break-words text-[14px] leading-[24px] outline-none"
        classList={{ "cursor-not-allowed": !!props.isReadOnly }}
        style={{ "max-height": props.isExpandedLayout ? "120px" : "48px", "overflow-y": "auto" }}
        onKeyDown={onKeyDown}
        onBeforeInput={onBeforeInput}
        onInput={(e) => handleInput(e as InputEvent)}
        onPaste={onPaste}
        onMouseDown={() => {
          lastGroup = null;
          if (selectedChip()) {
            setSelectedChip(null);
            refreshChipHighlight();
          }
        }}
        onCompositionStart={(e) => {
          pushUndo("typing");
          composing = true;
          setIsComposing(true);
          props.onCompositionStart?.(e);
        }}
        onCompositionEnd={(e) => {
          composing = false;
          setIsComposing(false);
          props.onCompositionEnd?.(e);
          handleInput();
        }}
      />
      {/* An "@" list with nothing to offer says so: its words are not an option a screen
          reader would move to. */}
      <span role="status" class="sr-only">
        {mention() !== null && matches().length === 0 ? emptyListText() : ""}
      </span>
      <Show when={mention()}>
        {(state) => {
          return (
            <div
              ref={suggestions}
              id={listId}
              role="listbox"
              aria-label={EDITOR_TEXTS.listLabel}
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
                      id={`${listId}-${index()}`}
                      role="option"
                      aria-selected={state().active === index()}
                      class="flex cursor-pointer items-center gap-[8px] rounded-[8px] px-[8px] py-[6px] text-[13px] aria-selected:bg-gray-slate-3"
                      onMouseEnter={() => setMention({ ...state(), active: index() })}
                      onClick={() => chooseSuggestion(attachment)}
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
                    {EDITOR_TEXTS.moreBefore}
                    {matches().length - SHORT_LIST}
                    {EDITOR_TEXTS.moreAfter}
                  </button>
                </Show>
              </Show>
            </div>
          );
        }}
      </Show>
    </div>
  );
}
