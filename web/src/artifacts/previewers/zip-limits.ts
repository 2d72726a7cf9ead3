// Office files are ZIP archives; before a parser inflates one, the central directory says how
// many entries it holds and how large they claim to become. Archives past the limits are refused
// without inflating a byte, so a small file cannot expand into gigabytes in the page.

export interface ZipLimits {
  maxEntries: number;
  maxEntryBytes: number;
  maxTotalBytes: number;
}

const MiB = 1024 * 1024;
/** Limits for Word documents and workbooks. */
export const OFFICE_ZIP_LIMITS: ZipLimits = { maxEntries: 10_000, maxEntryBytes: 256 * MiB, maxTotalBytes: 512 * MiB };

export class ZipLimitError extends Error {
  override name = "ZipLimitError";
}

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;
const CENTRAL_HEADER = 0x02014b50;

export function looksLikeZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

function u64(view: DataView, at: number): number {
  return view.getUint32(at, true) + view.getUint32(at + 4, true) * 2 ** 32;
}

/** Throws ZipLimitError when the archive's directory is unreadable or exceeds the limits. */
export function checkZipLimits(bytes: Uint8Array, limits: ZipLimits = OFFICE_ZIP_LIMITS): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (view.getUint32(at, true) === EOCD) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new ZipLimitError("archive directory not found");
  let directoryOffset = view.getUint32(end + 16, true);
  let directorySize = view.getUint32(end + 12, true);
  if (directoryOffset === 0xffffffff || directorySize === 0xffffffff || view.getUint16(end + 10, true) === 0xffff) {
    const locator = end - 20;
    if (locator < 0 || view.getUint32(locator, true) !== ZIP64_LOCATOR)
      throw new ZipLimitError("archive directory not found");
    const record = u64(view, locator + 8);
    if (record + 56 > bytes.length || view.getUint32(record, true) !== ZIP64_EOCD)
      throw new ZipLimitError("archive directory not found");
    directorySize = u64(view, record + 40);
    directoryOffset = u64(view, record + 48);
  }
  if (directoryOffset + directorySize > bytes.length) throw new ZipLimitError("archive directory out of range");
  let entries = 0;
  let total = 0;
  let at = directoryOffset;
  const stop = directoryOffset + directorySize;
  while (at + 46 <= stop && view.getUint32(at, true) === CENTRAL_HEADER) {
    entries += 1;
    if (entries > limits.maxEntries) throw new ZipLimitError("too many archive entries");
    let size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    if (size === 0xffffffff) {
      // The real size sits in the ZIP64 extra field, first of its values.
      let extra = at + 46 + nameLength;
      const extraEnd = extra + extraLength;
      size = Number.POSITIVE_INFINITY;
      while (extra + 4 <= extraEnd) {
        const id = view.getUint16(extra, true);
        const length = view.getUint16(extra + 2, true);
        if (id === 0x0001 && length >= 8 && extra + 12 <= bytes.length) {
          size = u64(view, extra + 4);
          break;
        }
        extra += 4 + length;
      }
    }
    if (size > limits.maxEntryBytes) throw new ZipLimitError("archive entry too large");
    total += size;
    if (total > limits.maxTotalBytes) throw new ZipLimitError("archive too large when expanded");
    at += 46 + nameLength + extraLength + commentLength;
  }
  if (entries === 0) throw new ZipLimitError("empty archive");
}
