// Whether an announced output file is there to act on: only an absolute path to a regular file
// counts (a folder, a pipe or a device is never read, watched or previewed); a folder is only
// opened in the file manager.
import { isDesktopShell } from "../shell/bridge";
import { type FileInfo, files } from "../shell/native";

export const isAbsolutePath = (path: string) => path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path);

/** The file's facts when it is a regular file, else null. */
export async function regularFileInfo(path: string, desktop = isDesktopShell()): Promise<FileInfo | null> {
  if (!desktop || !isAbsolutePath(path)) return null;
  try {
    const info = await files.stat(path);
    return info?.isFile ? info : null;
  } catch {
    return null;
  }
}

/** Whether the path names a folder (an announced output that is a folder gets a folder's card). */
export async function isFolder(path: string, desktop = isDesktopShell()): Promise<boolean> {
  if (!desktop || !isAbsolutePath(path)) return false;
  try {
    return (await files.stat(path))?.isDirectory === true;
  } catch {
    return false;
  }
}
