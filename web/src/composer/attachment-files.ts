// Staged attachments: their record, limits, type rules and paste names, and the native file
// commands the composer calls.
import { invoke } from "../shell/bridge";
import type { AttachmentPathStatus } from "../shell/command-types";
import { dialog, files } from "../shell/native";

export type AttachmentType = "image" | "file";

export interface StagedAttachment {
  id: string;
  type: AttachmentType;
  path: string;
  name: string;
  source: "local" | "upload";
  previewUrl: string | null;
  /** For pasted files: the directory whose attachment folder holds the copy. */
  directoryPath: string | null;
  uploadOwnerId?: string;
}

export const MAX_ATTACHMENTS = 10;
export const MAX_LOCAL_FILE_BYTES = 209_715_200;
export const MAX_LOCAL_FILE_TEXT = "200MB";
export const MAX_PASTED_FILE_BYTES = 52_428_800;
export const MAX_PASTED_FILE_TEXT = "50MB";
export const MAX_AVATAR_BYTES = 5_242_880;
export const AVATAR_TOO_LARGE = "图片大小不能超过 5MB";
const BASE64_BLOCK = 32_768;

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico", "x-icon", "tiff", "tif"];
const IMAGE_MIME_TYPES = [
  "image/png",
  "image/jpeg",
  "image/jpg",
  "image/gif",
  "image/webp",
  "image/bmp",
  "image/svg+xml",
  "image/x-icon",
  "image/tiff",
];
const MIME_BY_EXTENSION: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  ico: "image/x-icon",
  tif: "image/tiff",
  tiff: "image/tiff",
};

let attachmentCounter = 0;

/** "attach_<counter>_<ms>". */
export function newAttachmentId(now = Date.now()): string {
  attachmentCounter += 1;
  return `attach_${attachmentCounter}_${now}`;
}

/** The last path segment (either separator). */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/** The lower-cased extension of a name, or "" without one. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : "";
}

export function isImagePath(path: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(baseName(path)));
}

export function isImageMimeType(type: string): boolean {
  return IMAGE_MIME_TYPES.includes(type.toLowerCase());
}

export function mimeTypeForPath(path: string): string {
  return MIME_BY_EXTENSION[extensionOf(baseName(path))] ?? "image/png";
}

/** The analytics file type: the lower-cased extension or "unknown". */
export function fileTypeOf(name: string): string {
  return extensionOf(name) || "unknown";
}

const PASTE_NAME = /^paste(?:-(\d+))?\.[^.]+$/i;

/**
 * The next paste name for `extension` ("paste.png", "paste-2.png", ...), numbered after the
 * highest number among the names in use.
 */
export function nextPasteName(extension: string, namesInUse: Iterable<string>): string {
  const clean = extension.replace(/^\.+/, "").toLowerCase() || "bin";
  let highest = 0;
  for (const name of namesInUse) {
    const match = PASTE_NAME.exec(name);
    if (match) highest = Math.max(highest, match[1] ? Number(match[1]) : 1);
  }
  const next = highest + 1;
  return next > 1 ? `paste-${next}.${clean}` : `paste.${clean}`;
}

/** Base64 of bytes, encoded in blocks. */
export function bytesToBase64(bytes: Uint8Array): string {
  let out = "";
  // Blocks of a multiple of three bytes encode without padding in between.
  const block = BASE64_BLOCK - (BASE64_BLOCK % 3);
  for (let i = 0; i < bytes.length; i += block) {
    out += btoa(String.fromCharCode(...bytes.subarray(i, i + block)));
  }
  return out;
}

/**
 * The local files named by a clipboard's text/uri-list: one address a line, comments ("#")
 * skipped; only file addresses of this machine count.
 */
export function filePathsOfUriList(uriList: string): string[] {
  const paths: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const text = line.trim();
    if (text === "" || text.startsWith("#")) continue;
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      continue;
    }
    if (url.protocol !== "file:" || (url.hostname !== "" && url.hostname !== "localhost")) continue;
    try {
      const path = decodeURIComponent(url.pathname);
      if (path !== "/" && !path.endsWith("/")) paths.push(path);
    } catch {
      // An address that is not valid percent-encoding names no file.
    }
  }
  return paths;
}

// ---- native wrappers ------------------------------------------------------------------------

export const attachmentCommands = {
  pickFiles: (title = "选择文件", filters?: Array<{ name: string; extensions: string[] }>, multiple = true) =>
    dialog.open({ title, filters, multiple }),
  checkAttachmentPaths: (paths: string[]) =>
    invoke("check_attachment_paths", { paths }) as Promise<AttachmentPathStatus[]>,
  imageDataUrl: (filePath: string) => invoke("attachment_image_data_url", { filePath }) as Promise<string>,
  savePastedFile: (directoryPath: string, fileName: string, fileData: string, uploadOwnerId: string) =>
    invoke("upload_save_paste_file", { directoryPath, fileName, fileData, uploadOwnerId }) as Promise<string>,
  deleteUploadedFile: (directoryPath: string, filePath: string, uploadOwnerId?: string) =>
    invoke("upload_delete_file", { directoryPath, filePath, uploadOwnerId }) as Promise<null>,
  copyUploadedFile: (directoryPath: string, filePath: string, uploadOwnerId: string) =>
    invoke("upload_copy_file_to_directory", { directoryPath, filePath, uploadOwnerId }) as Promise<string>,
  stagingDirectory: () => invoke("get_tmp_upload_dir") as Promise<string>,
  clipboardFilePaths: () => invoke("clipboard_file_paths") as Promise<string[]>,
  fileSize: async (path: string) => (await files.stat(path)).size,
  readFile: (path: string) => files.readFile(path),
  /** One picked image as a data URL (at most 5 MiB), or null when the user cancelled. */
  async pickAvatarImage(title = "选择图片"): Promise<string | null> {
    const chosen = await dialog.open({ title, filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return null;
    if ((await files.stat(path)).size > MAX_AVATAR_BYTES) throw new Error(AVATAR_TOO_LARGE);
    const bytes = await files.readFile(path);
    if (bytes.length > MAX_AVATAR_BYTES) throw new Error(AVATAR_TOO_LARGE);
    return `data:${mimeTypeForPath(path)};base64,${bytesToBase64(bytes)}`;
  },
  async localImagePreview(path: string): Promise<string> {
    try {
      const bytes = await files.readFile(path);
      return `data:${mimeTypeForPath(path)};base64,${bytesToBase64(bytes)}`;
    } catch (error) {
      throw new Error("读取图片失败", { cause: error });
    }
  },
};

/** Deletes the saved copies of pasted attachments; failures are only logged. */
export async function deleteUploadedCopies(attachments: readonly StagedAttachment[]): Promise<void> {
  await Promise.all(
    attachments
      .filter((a) => a.source === "upload" && a.directoryPath)
      .map((a) =>
        attachmentCommands
          .deleteUploadedFile(a.directoryPath as string, a.path, a.uploadOwnerId)
          .catch((error: unknown) => console.warn("Failed to delete uploaded attachment:", error)),
      ),
  );
}
