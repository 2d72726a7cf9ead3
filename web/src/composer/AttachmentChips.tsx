// Attachment chips: the staged attachments above the editor (with their remove buttons) and
// the attachments of sent user messages. Images show a 60-pixel thumbnail, files a card with
// the type badge.
import ImageOff from "lucide-solid/icons/image-off";
import { createEffect, createResource, createSignal, For, type JSX, on, Show } from "solid-js";
import { attachmentName } from "../conversation/display-items";
import type { FilePart, ImagePart } from "../engine/message-model";
import { scrollByWheel } from "../kit/sideways-scroll";
import { visibleFileName } from "../kit/visible-text";
import { attachmentCommands, extensionOf, type StagedAttachment } from "./attachment-files";

export const CHIP_TEXTS = {
  removeImage: "移除图片",
  removeFile: "移除文件",
} as const;

interface ChipProps {
  type: "image" | "file";
  name: string;
  path?: string;
  previewUrl?: string | null;
  onRemove?: () => void;
}

function fileLabel(name: string): string {
  const extension = extensionOf(name);
  return (extension ? extension.slice(0, 4) : "File").toUpperCase();
}

function ImageThumbnail(props: { previewUrl?: string | null; path?: string; name: string }): JSX.Element {
  const [loaded] = createResource(
    () => (props.previewUrl ? null : props.path) ?? false,
    (path) => attachmentCommands.imageDataUrl(path).catch(() => null),
  );
  const source = () => props.previewUrl ?? loaded() ?? null;
  // A picture the web view cannot draw (a TIFF, a broken file) shows the image-off icon too, not
  // the browser's broken-picture glyph.
  const [broken, setBroken] = createSignal(false);
  createEffect(on(source, () => setBroken(false), { defer: true }));
  return (
    <Show
      when={source() && !broken()}
      fallback={
        <Show when={!loaded.loading} fallback={<div class="h-full w-full bg-gray-slate-3" />}>
          <div
            class="flex h-full w-full items-center justify-center text-gray-slate-9"
            role="img"
            aria-label="image-off"
          >
            <ImageOff size={20} aria-hidden="true" />
          </div>
        </Show>
      }
    >
      <img src={source() ?? ""} alt={props.name} class="h-full w-full object-cover" onError={() => setBroken(true)} />
    </Show>
  );
}

export function Chip(props: ChipProps): JSX.Element {
  const name = () => visibleFileName(props.name);
  const removeText = () => (props.type === "image" ? CHIP_TEXTS.removeImage : CHIP_TEXTS.removeFile);
  return (
    <div class="group relative shrink-0" title={name()}>
      <Show
        when={props.type === "image"}
        fallback={
          <div class="flex h-[60px] w-[120px] flex-col justify-between rounded-[10px] border border-gray-slate-5 bg-white p-[8px]">
            <span class="truncate text-[12px]">{name()}</span>
            <span class="flex items-center gap-[6px] text-[10px] text-gray-slate-10">
              <span class="rounded-[4px] bg-gray-slate-3 px-[4px] font-semibold">{fileLabel(name())}</span>
              <span>{fileLabel(name())}</span>
            </span>
          </div>
        }
      >
        <div class="h-[60px] w-[60px] overflow-hidden rounded-[10px] border border-gray-slate-5">
          <ImageThumbnail previewUrl={props.previewUrl} path={props.path} name={name()} />
        </div>
      </Show>
      <Show when={props.onRemove}>
        <button
          type="button"
          title={removeText()}
          aria-label={`${removeText()} ${name()}`}
          class="absolute -right-[6px] -top-[6px] h-[18px] w-[18px] rounded-full bg-gray-slate-11 text-[11px] leading-[18px] text-white"
          onClick={(event) => {
            event.stopPropagation();
            props.onRemove?.();
          }}
        >
          ×
        </button>
      </Show>
    </div>
  );
}

/** The staged attachments in one row; the wheel scrolls the row sideways when it overflows. */
export function StagedAttachmentRow(props: {
  attachments: StagedAttachment[];
  onRemove: (id: string) => void;
}): JSX.Element {
  return (
    <Show when={props.attachments.length > 0}>
      <div
        role="list"
        aria-label="附件"
        class="flex gap-[8px] overflow-x-auto px-[4px] pb-[8px] pt-[6px]"
        onWheel={(event) => scrollByWheel(event.currentTarget, event, "x")}
      >
        <For each={props.attachments}>
          {(attachment) => (
            <div role="listitem">
              <Chip
                type={attachment.type}
                name={attachment.name}
                path={attachment.path}
                previewUrl={attachment.previewUrl}
                onRemove={() => props.onRemove(attachment.id)}
              />
            </div>
          )}
        </For>
      </div>
    </Show>
  );
}

/** An attachment of a sent user message. */
export function AttachmentChip(props: { part: FilePart | ImagePart }): JSX.Element {
  const image = () => props.part as ImagePart;
  return (
    <Chip
      type={props.part.type}
      name={attachmentName(props.part)}
      path={props.part.path}
      previewUrl={props.part.type === "image" ? (image().previewUrl ?? image().url ?? null) : null}
    />
  );
}
