// The arithmetic of framing an avatar: the picture covers a 200 px square viewport, zooms in
// five steps and moves only as far as it still covers the viewport; the framed square is
// drawn at 280 × 280.
export const VIEWPORT_PX = 200;
export const OUTPUT_PX = 280;
export const MAX_ZOOM_LEVEL = 4;

export interface Size {
  width: number;
  height: number;
}
export interface Offset {
  x: number;
  y: number;
}

export const zoomFactor = (level: number) => 1 + level * 0.25;

export function baseScale(natural: Size): number {
  return Math.max(VIEWPORT_PX / natural.width, VIEWPORT_PX / natural.height);
}

export function displayedSize(natural: Size, level: number): Size {
  const scale = baseScale(natural) * zoomFactor(level);
  return { width: natural.width * scale, height: natural.height * scale };
}

/** How far the picture may move from the centre on each axis. */
export function offsetLimits(natural: Size, level: number): Offset {
  const shown = displayedSize(natural, level);
  return {
    x: Math.max(0, (shown.width - VIEWPORT_PX) / 2),
    y: Math.max(0, (shown.height - VIEWPORT_PX) / 2),
  };
}

export const canDrag = (natural: Size, level: number) => {
  const limits = offsetLimits(natural, level);
  return limits.x > 0 || limits.y > 0;
};

const clamp = (value: number, limit: number) => Math.min(limit, Math.max(-limit, value)) || 0;

export function clampOffset(offset: Offset, natural: Size, level: number): Offset {
  const limits = offsetLimits(natural, level);
  return { x: clamp(offset.x, limits.x), y: clamp(offset.y, limits.y) };
}

/** Where the picture lies in the viewport (its top-left corner and size), in viewport pixels. */
export function placement(natural: Size, level: number, offset: Offset) {
  const shown = displayedSize(natural, level);
  return {
    left: (VIEWPORT_PX - shown.width) / 2 + offset.x,
    top: (VIEWPORT_PX - shown.height) / 2 + offset.y,
    width: shown.width,
    height: shown.height,
  };
}

/** Draws the framed square on a 280 × 280 canvas and encodes it as PNG. */
export async function renderAvatar(
  image: HTMLImageElement,
  natural: Size,
  level: number,
  offset: Offset,
): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = OUTPUT_PX;
  canvas.height = OUTPUT_PX;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Image load failed");
  const ratio = OUTPUT_PX / VIEWPORT_PX;
  const at = placement(natural, level, offset);
  context.drawImage(image, at.left * ratio, at.top * ratio, at.width * ratio, at.height * ratio);
  return new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("Canvas toBlob failed"))), "image/png"),
  );
}
