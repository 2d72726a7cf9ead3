// The composer's text field: an editable element showing the prompt nodes, with attachment
// chips inside the text, an "@" list of the staged attachments, undo and redo, and the caret
// kept where the user expects it around chips.
import { createEffect, createMemo, createSignal, createUniqueId, type JSX, on, onMount, Show } from "solid-js";
import type { StagedAttachment } from "./attachment-files";
import { caretOffset, drawNodes, markSelectedChip, offsetOf, placeCaret, readNodes } from "./editor-dom";
import { createMention, MentionList } from "./MentionList";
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
import { createUndoHistory, type Snapshot } from "./undo-history";

const CARET_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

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

export function RichPromptEditor(props: RichPromptEditorProps): JSX.Element {
  let element!: HTMLDivElement;
  let lastRendered = "";
  let composing = false;
  let restoring = false;
  let backspaceSnapshot: { caret: number; length: number } | null = null;
  const mention = createMention(() => props.attachments);
  const { state: mentionState, setState: setMention, matches } = mention;
  const listId = createUniqueId();
  const [selectedChip, setSelectedChip] = createSignal<string | null>(null);
  const [empty, setEmpty] = createSignal(true);
  const [isComposing, setIsComposing] = createSignal(false);

  const attachmentById = createMemo(() => new Map(props.attachments.map((a) => [a.id, a])));
  const currentNodes = () => normaliseNodes(props.nodes);
  const refreshChipHighlight = () => markSelectedChip(element, selectedChip());

  function render(nodes: PromptNode[], caret: number | null) {
    drawNodes(element, nodes, attachmentById(), (occurrenceId) => removeChip(occurrenceId, caretOffset(element)));
    lastRendered = JSON.stringify(nodes);
    refreshChipHighlight();
    setEmpty(nodes.length === 0);
    if (caret !== null) placeCaret(element, caret);
    requestAnimationFrame(() => props.onHeightChange?.());
  }

  const { record, undo, redo, endGroup, clear } = createUndoHistory(
    () => ({ nodes: currentNodes(), caret: caretOffset(element) }),
    (snapshot: Snapshot) => {
      setMention(null);
      setSelectedChip(null);
      backspaceSnapshot = null;
      restoring = true;
      render(snapshot.nodes, snapshot.caret ?? visibleText(snapshot.nodes).length);
      props.onNodesChange(snapshot.nodes);
      restoring = false;
    },
  );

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
    record(null);
    setSelectedChip(null);
    commit(removeOccurrence(nodes, occurrenceId), caret === null ? at : Math.min(caret, at));
  }

  function chooseSuggestion(attachment: StagedAttachment) {
    const state = mentionState();
    if (!state) return;
    record(null);
    const inserted = referenceNode(attachment.id);
    const nodes = spliceNodes(currentNodes(), state.start, state.end, [inserted]);
    setMention(null);
    element.focus();
    commit(nodes, state.start + 1);
  }

  function handleInput(event?: InputEvent) {
    if (composing) return;
    const nodes = readNodes(element);
    let caret = caretOffset(element);
    if (event?.inputType === "deleteContentBackward" && backspaceSnapshot && caret !== null) {
      const removed = backspaceSnapshot.length - visibleText(nodes).length;
      const target = backspaceSnapshot.caret - removed;
      if (removed > 0 && target > 0 && visibleText(nodes)[target - 1] === OBJECT_REPLACEMENT) {
        placeCaret(element, target);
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
    mention.follow(nodes, caret);
  }

  function chipBeforeCaret(): string | null {
    const caret = caretOffset(element);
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
      if (event.shiftKey) redo();
      else undo();
      return;
    }
    if (CARET_KEYS.has(event.key)) endGroup();
    if (mention.onKey(event, chooseSuggestion)) return;
    if (
      event.metaKey &&
      !event.shiftKey &&
      !event.altKey &&
      (event.key === "ArrowLeft" || event.key === "ArrowRight")
    ) {
      event.preventDefault();
      const caret = caretOffset(element) ?? 0;
      const text = visibleText(currentNodes());
      if (event.key === "ArrowLeft") placeCaret(element, text.lastIndexOf("\n", caret - 1) + 1);
      else {
        const next = text.indexOf("\n", caret);
        placeCaret(element, next < 0 ? text.length : next);
      }
      return;
    }
    if (event.key === "Backspace" && !mentionState() && !event.isComposing) {
      const chip = chipBeforeCaret();
      if (chip) {
        event.preventDefault();
        if (selectedChip() === chip) removeChip(chip, caretOffset(element));
        else {
          setSelectedChip(chip);
          refreshChipHighlight();
        }
        return;
      }
      const caret = caretOffset(element);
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
    if (type.startsWith("insert")) record(type === "insertFromPaste" ? null : "typing");
    else if (type.startsWith("delete")) record("deleting");
  }

  function onPaste(event: ClipboardEvent) {
    props.onPaste?.(event);
    if (event.defaultPrevented) return;
    event.preventDefault();
    const text = event.clipboardData?.getData("text/plain") ?? "";
    if (text === "") return;
    record(null);
    const selection = window.getSelection();
    let start = caretOffset(element);
    let end = start;
    if (start === null && selection && selection.rangeCount > 0) {
      const range = selection.getRangeAt(0);
      if (element.contains(range.startContainer) && element.contains(range.endContainer)) {
        start = offsetOf(element, range.startContainer, range.startOffset);
        end = offsetOf(element, range.endContainer, range.endOffset);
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
        if (!restoring) clear();
      },
      { defer: true },
    ),
  );
  // New attachments (a preview arrived, one was removed): the chips follow.
  createEffect(
    on(
      () => props.attachments,
      () => element && render(currentNodes(), document.activeElement === element ? caretOffset(element) : null),
      { defer: true },
    ),
  );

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
        aria-expanded={mentionState() !== null}
        aria-controls={mentionState() !== null ? listId : undefined}
        aria-activedescendant={
          mentionState() !== null && matches().length > 0 ? `${listId}-${mentionState()?.active ?? 0}` : undefined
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
          endGroup();
          if (selectedChip()) {
            setSelectedChip(null);
            refreshChipHighlight();
          }
        }}
        onCompositionStart={(e) => {
          record("typing");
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
      <MentionList
        id={listId}
        mention={mention}
        attachments={props.attachments}
        editor={() => element}
        onChoose={chooseSuggestion}
      />
    </div>
  );
}
