// Staging of a composer's attachments: picked and dropped files (referenced where they are)
// and pasted items (saved by the native side into the owner's attachment folder), within the
// limits, with the toasts and analytics of each way in.
import { track } from "../analytics/analytics";
import { fileFailureCause } from "../errors/error-text";
import { toast } from "../kit/toast";
import { errorText } from "../shell/bridge";
import {
  attachmentCommands,
  baseName,
  bytesToBase64,
  fileTypeOf,
  isImageMimeType,
  isImagePath,
  MAX_ATTACHMENTS,
  MAX_LOCAL_FILE_BYTES,
  MAX_LOCAL_FILE_TEXT,
  MAX_PASTED_FILE_BYTES,
  MAX_PASTED_FILE_TEXT,
  mimeTypeForPath,
  filePathsOfUriList,
  newAttachmentId,
  nextPasteName,
  type StagedAttachment,
} from "./attachment-files";

export const STAGING_TEXTS = {
  tooMany: "最多可引用 10 个文件或图片",
  tooLargeOne: "上传文件大小不能超过 ",
  tooLargeSome: " 个文件大小不能超过 ",
  unreadableOnePrefix: "无法读取文件 ",
  unreadableOneSuffix: " 的大小，已跳过",
  unreadableSome: " 个文件无法读取大小，已跳过",
  pickerFailed: "无法打开文件选择器",
  stagingFailed: "无法创建临时上传目录",
  saveFailed: "保存粘贴文件失败",
} as const;

export interface AttachmentStagingOptions {
  attachments: () => StagedAttachment[];
  setAttachments: (update: (list: StagedAttachment[]) => StagedAttachment[]) => void;
  /** Drops the chips of removed attachments from the prompt. */
  removeReferences: (attachmentIds: Set<string>) => void;
  workspaceDirectory: () => string | null;
  selectedSessionId: () => string | null;
}

interface PastedItem {
  type: string;
  name: string;
  size: number;
  bytes: () => Promise<Uint8Array>;
}

const blobItem = (blob: Blob, type: string, name: string): PastedItem => ({
  type,
  name,
  size: blob.size,
  bytes: async () => new Uint8Array(await blob.arrayBuffer()),
});

export function createAttachmentStaging(options: AttachmentStagingOptions) {
  const stagingOwner = `staging_${newAttachmentId()}`;
  const uploadOwner = () => options.selectedSessionId() ?? stagingOwner;
  const taskId = () => options.selectedSessionId() ?? undefined;

  function reportAdded(added: StagedAttachment[], method: string, sizes: Map<string, number>) {
    const before = options.attachments().length - added.length;
    added.forEach((attachment, index) =>
      track("attachment_added", {
        upload_method: method,
        file_type: fileTypeOf(attachment.name),
        file_size: sizes.get(attachment.id),
        attachment_count: before + index + 1,
        task_id: taskId(),
      }),
    );
  }

  function tooMany(method: string) {
    track("attachment_add_failed", { upload_method: method, error_type: "too_many_files", task_id: taskId() });
    toast.warning(STAGING_TEXTS.tooMany);
  }

  async function addLocalFileAttachments(paths: string[], method = "click"): Promise<number> {
    const accepted: StagedAttachment[] = [];
    const sizes = new Map<string, number>();
    const tooLarge: string[] = [];
    const unreadable: string[] = [];
    for (const path of paths) {
      if (options.attachments().length + accepted.length >= MAX_ATTACHMENTS) {
        tooMany(method);
        break;
      }
      const name = baseName(path);
      let size: number;
      try {
        size = await attachmentCommands.fileSize(path);
      } catch (error) {
        console.warn("Failed to read local attachment size:", error);
        unreadable.push(name);
        continue;
      }
      if (size > MAX_LOCAL_FILE_BYTES) {
        tooLarge.push(name);
        continue;
      }
      const image = isImagePath(path);
      let previewUrl: string | null = null;
      if (image) {
        try {
          previewUrl = await attachmentCommands.localImagePreview(path);
        } catch (error) {
          console.warn("Failed to build local image preview:", error);
        }
      }
      const attachment: StagedAttachment = {
        id: newAttachmentId(),
        type: image ? "image" : "file",
        path,
        name,
        source: "local",
        previewUrl,
        directoryPath: null,
      };
      sizes.set(attachment.id, size);
      accepted.push(attachment);
    }
    if (accepted.length > 0) {
      options.setAttachments((list) => [...list, ...accepted]);
      reportAdded(accepted, method, sizes);
    }
    if (tooLarge.length > 0) {
      track("attachment_add_failed", {
        upload_method: method,
        error_type: "file_too_large",
        failed_count: tooLarge.length,
        task_id: taskId(),
      });
      toast.warning(
        tooLarge.length === 1
          ? STAGING_TEXTS.tooLargeOne + MAX_LOCAL_FILE_TEXT
          : `${tooLarge.length}${STAGING_TEXTS.tooLargeSome}${MAX_LOCAL_FILE_TEXT}`,
      );
    }
    if (unreadable.length > 0) {
      track("attachment_add_failed", {
        upload_method: method,
        error_type: "file_unreadable",
        failed_count: unreadable.length,
        task_id: taskId(),
      });
      toast.warning(
        unreadable.length === 1
          ? `${STAGING_TEXTS.unreadableOnePrefix}"${unreadable[0]}"${STAGING_TEXTS.unreadableOneSuffix}`
          : `${unreadable.length}${STAGING_TEXTS.unreadableSome}`,
      );
    }
    return accepted.length;
  }

  async function handlePickFiles(): Promise<void> {
    track("file_picker_opened", { source: "upload_button", picker_type: "file", multiple: true, task_id: taskId() });
    let chosen: string | string[] | null;
    try {
      chosen = await attachmentCommands.pickFiles();
    } catch (error) {
      track("attachment_add_failed", { upload_method: "click", error_type: "picker_open_failed", task_id: taskId() });
      console.error("Failed to open file picker:", error);
      toast.error(STAGING_TEXTS.pickerFailed);
      return;
    }
    if (chosen === null || (Array.isArray(chosen) && chosen.length === 0)) {
      track("file_picker_cancelled", { source: "upload_button", picker_type: "file", task_id: taskId() });
      return;
    }
    await addLocalFileAttachments(Array.isArray(chosen) ? chosen : [chosen], "click");
  }

  async function savePastedItems(items: PastedItem[], method: string): Promise<number> {
    let directory = options.workspaceDirectory();
    if (!directory) {
      try {
        directory = await attachmentCommands.stagingDirectory();
      } catch (error) {
        track("attachment_add_failed", {
          upload_method: method,
          error_type: "temporary_directory_failed",
          task_id: taskId(),
        });
        console.error("Failed to get tmp upload dir:", error);
        toast.error(STAGING_TEXTS.stagingFailed);
        return 0;
      }
    }
    const owner = uploadOwner();
    const namesInUse = new Set(options.attachments().map((a) => a.name));
    for (const item of items) if (item.name && item.name.toLowerCase() !== "image.png") namesInUse.add(item.name);
    const saved: StagedAttachment[] = [];
    const sizes = new Map<string, number>();
    let failed = 0;
    for (const item of items) {
      if (options.attachments().length + saved.length >= MAX_ATTACHMENTS) {
        tooMany(method);
        break;
      }
      if (item.size > MAX_PASTED_FILE_BYTES) {
        failed += 1;
        toast.warning(STAGING_TEXTS.tooLargeOne + MAX_PASTED_FILE_TEXT);
        continue;
      }
      const mime = item.type;
      const image = isImageMimeType(mime);
      const extension = image
        ? (mime.split("/")[1] ?? "").split("+")[0] || "png"
        : item.name.includes(".")
          ? (item.name.split(".").pop() ?? "bin")
          : "bin";
      const name =
        item.name && item.name.toLowerCase() !== "image.png" ? item.name : nextPasteName(extension, namesInUse);
      try {
        const data = bytesToBase64(await item.bytes());
        const previewUrl = image ? `data:${mime || "image/png"};base64,${data}` : null;
        const path = await attachmentCommands.savePastedFile(directory, name, data, owner);
        const attachment: StagedAttachment = {
          id: newAttachmentId(),
          type: image ? "image" : "file",
          path,
          name,
          source: "upload",
          previewUrl,
          directoryPath: directory,
          uploadOwnerId: owner,
        };
        sizes.set(attachment.id, item.size);
        namesInUse.add(name);
        saved.push(attachment);
      } catch (error) {
        failed += 1;
        console.error("Failed to save pasted file:", error);
        // The native side's text, or the browser's reading error by its name.
        const cause =
          fileFailureCause(errorText(error)) ?? (error instanceof Error ? fileFailureCause(error.name) : null);
        toast.error(cause ? `${STAGING_TEXTS.saveFailed}：${cause}` : STAGING_TEXTS.saveFailed);
      }
    }
    if (saved.length > 0) {
      options.setAttachments((list) => [...list, ...saved]);
      reportAdded(saved, method, sizes);
    }
    if (failed > 0) {
      track("attachment_add_failed", {
        upload_method: method,
        error_type: "paste_save_failed_or_too_large",
        failed_count: failed,
        task_id: taskId(),
      });
    }
    return saved.length;
  }

  async function handlePaste(event: ClipboardEvent): Promise<number> {
    const items: PastedItem[] = [];
    for (const item of Array.from(event.clipboardData?.items ?? [])) {
      if (item.kind !== "file") continue;
      const file = item.getAsFile();
      if (file) items.push(blobItem(file, item.type || file.type, file.name));
    }
    if (items.length === 0) return 0;
    event.preventDefault();
    return savePastedItems(items, "paste");
  }

  /**
   * The images of the asynchronous clipboard, else the files copied onto it (their addresses: our
   * web view keeps file addresses out of the paste event). The web view opens the clipboard only
   * while the user's paste is being handled: call this from the paste event itself, before
   * anything is awaited.
   */
  async function pasteImageFromClipboard(): Promise<number> {
    if (!navigator.clipboard?.read) return 0;
    const clipboard = await navigator.clipboard.read();
    const items: PastedItem[] = [];
    for (const item of clipboard) {
      const type = item.types.find((t) => t.startsWith("image/"));
      if (!type) continue;
      items.push(blobItem(await item.getType(type), type, ""));
    }
    if (items.length > 0) return savePastedItems(items, "clipboard_fallback");
    for (const item of clipboard) {
      if (!item.types.includes("text/uri-list")) continue;
      const uriList = await (await item.getType("text/uri-list")).text();
      if (filePathsOfUriList(uriList).length > 0) return pasteCopiedFiles(uriList);
    }
    return 0;
  }

  /**
   * The files of a clipboard's address list: the web view hands the page only the first of
   * several, the native side reads them all (kept when it lists that first one too).
   */
  async function copiedFilePaths(uriList: string): Promise<string[]> {
    const seen = filePathsOfUriList(uriList);
    try {
      const all: unknown = await attachmentCommands.clipboardFilePaths();
      const listed = Array.isArray(all) && all.every((path) => typeof path === "string") ? all : [];
      const first = seen[0];
      if (listed.length > 0 && (first === undefined || listed.includes(first))) return listed;
    } catch (error) {
      console.warn("Failed to read the clipboard's files:", error);
    }
    return seen;
  }

  /**
   * Files copied in a file manager: the clipboard holds their addresses (text/uri-list), and their
   * bytes are read from disk and saved like any pasted file.
   */
  async function pasteCopiedFiles(uriList: string): Promise<number> {
    const items: PastedItem[] = [];
    for (const path of await copiedFilePaths(uriList)) {
      let size: number;
      try {
        size = await attachmentCommands.fileSize(path);
      } catch (error) {
        // Counted and reported with the other pastes that could not be saved.
        items.push({ type: "", name: baseName(path), size: 0, bytes: () => Promise.reject(error) });
        continue;
      }
      items.push({
        type: isImagePath(path) ? mimeTypeForPath(path) : "",
        name: baseName(path),
        size,
        bytes: () => attachmentCommands.readFile(path),
      });
    }
    if (items.length === 0) return 0;
    return savePastedItems(items, "paste");
  }

  function removeAttachment(id: string) {
    const attachment = options.attachments().find((a) => a.id === id);
    if (!attachment) return;
    options.setAttachments((list) => list.filter((a) => a.id !== id));
    options.removeReferences(new Set([id]));
    track("attachment_removed", {
      file_type: fileTypeOf(attachment.name),
      attachment_count: options.attachments().length,
      task_id: taskId(),
    });
    if (attachment.source === "upload" && attachment.directoryPath) {
      attachmentCommands
        .deleteUploadedFile(attachment.directoryPath, attachment.path, attachment.uploadOwnerId)
        .catch((error: unknown) => console.warn("Failed to delete uploaded attachment:", error));
    }
  }

  return {
    addLocalFileAttachments,
    handlePickFiles,
    handlePaste,
    pasteImageFromClipboard,
    pasteCopiedFiles,
    removeAttachment,
    uploadOwner,
  };
}

export type AttachmentStaging = ReturnType<typeof createAttachmentStaging>;
