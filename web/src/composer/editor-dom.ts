// The prompt editor's element and the prompt nodes it shows: drawing the nodes with their chips,
// reading them back after the browser edited the element, and the caret as an offset in the
// visible text (a chip counts as one character, the hair spaces that guard chips as none).
import { attachmentBadge } from "../conversation/display-items";
import type { StagedAttachment } from "./attachment-files";
import { normaliseNodes, OBJECT_REPLACEMENT, type PromptNode } from "./prompt-model";

export const HAIR_SPACE = "\u200A";

export const REMOVE_REFERENCE_TEXT = "删除引用 ";

export const isChip = (node: Node): node is HTMLElement =>
  node instanceof HTMLElement && node.dataset.occurrenceId !== undefined;
const stripHair = (text: string) => text.split(HAIR_SPACE).join("");

function chipElement(attachment: StagedAttachment, occurrenceId: string, onRemove: () => void): HTMLElement {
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
  remove.setAttribute("aria-label", REMOVE_REFERENCE_TEXT + attachment.name);
  remove.className =
    "hidden h-[12px] w-[12px] shrink-0 cursor-pointer items-center justify-center group-hover:inline-flex group-data-[selected=true]:inline-flex";
  remove.textContent = "×";
  remove.addEventListener("mousedown", (event) => event.preventDefault());
  remove.addEventListener("click", (event) => {
    event.preventDefault();
    event.stopPropagation();
    onRemove();
  });
  const name = document.createElement("span");
  name.className = "max-w-[94px] truncate";
  name.textContent = attachment.name;
  chip.append(icon, remove, name);
  return chip;
}

/** Replaces the element's content with the nodes; a reference to an attachment no longer staged is left out. */
export function drawNodes(
  element: HTMLElement,
  nodes: PromptNode[],
  attachments: ReadonlyMap<string, StagedAttachment>,
  onRemoveChip: (occurrenceId: string) => void,
) {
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
    const attachment = attachments.get(node.attachmentId);
    if (!attachment) continue;
    if (!lastIsGuard()) children.push(document.createTextNode(HAIR_SPACE));
    children.push(chipElement(attachment, node.occurrenceId, () => onRemoveChip(node.occurrenceId)));
    children.push(document.createTextNode(HAIR_SPACE));
  }
  element.replaceChildren(...children);
}

/** Marks the chip of the occurrence as selected and every other chip as not. */
export function markSelectedChip(element: HTMLElement, occurrenceId: string | null) {
  for (const chip of Array.from(element.querySelectorAll<HTMLElement>("[data-occurrence-id]"))) {
    chip.dataset.selected = String(chip.dataset.occurrenceId === occurrenceId);
  }
}

/** The nodes the element shows, as the browser left it after an edit. */
export function readNodes(element: HTMLElement): PromptNode[] {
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

/** The collapsed caret's offset in the element's visible text; null when the element holds no caret. */
export function caretOffset(element: HTMLElement): number | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return null;
  const anchor = selection.anchorNode;
  if (!anchor || !element.contains(anchor)) return null;
  return offsetOf(element, anchor, selection.anchorOffset);
}

/** The visible offset of a DOM position inside the element. */
export function offsetOf(element: HTMLElement, target: Node, targetOffset: number): number {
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

/** Puts the caret at a visible offset; next to a chip it goes into the hair space that guards it. */
export function placeCaret(element: HTMLElement, offset: number) {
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

/** The caret's rectangle, or the element's top-left corner while the caret is not in it. */
export function caretRect(element: HTMLElement): { left: number; top: number } {
  const selection = window.getSelection();
  const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  if (range && element.contains(range.startContainer)) {
    const rect = range.getBoundingClientRect?.();
    if (rect && (rect.width || rect.height || rect.left || rect.top)) return rect;
  }
  return element.getBoundingClientRect();
}
