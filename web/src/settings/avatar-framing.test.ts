import { afterEach, describe, expect, it, vi } from "vitest";
import { canDrag, clampOffset, displayedSize, offsetLimits, renderAvatar } from "./avatar-framing";

describe("avatar framing", () => {
  it.each([
    // natural size, zoom level, displayed size, limits, whether it drags
    [{ width: 4000, height: 1000 }, 0, { width: 800, height: 200 }, { x: 300, y: 0 }, true],
    [{ width: 4000, height: 1000 }, 4, { width: 1600, height: 400 }, { x: 700, y: 100 }, true],
    [{ width: 1000, height: 4000 }, 0, { width: 200, height: 800 }, { x: 0, y: 300 }, true],
    [{ width: 500, height: 500 }, 0, { width: 200, height: 200 }, { x: 0, y: 0 }, false],
    [{ width: 500, height: 500 }, 1, { width: 250, height: 250 }, { x: 25, y: 25 }, true],
    // A picture smaller than the viewport is scaled up to cover it.
    [{ width: 50, height: 100 }, 0, { width: 200, height: 400 }, { x: 0, y: 100 }, true],
  ])("%j at zoom %i shows %j, moves within %j", (natural, level, shown, limits, drags) => {
    expect(displayedSize(natural, level)).toEqual(shown);
    expect(offsetLimits(natural, level)).toEqual(limits);
    expect(canDrag(natural, level)).toBe(drags);
  });

  it.each([
    [{ x: 1000, y: 50 }, 0, { x: 300, y: 0 }],
    [{ x: -1000, y: -50 }, 0, { x: -300, y: 0 }],
    [{ x: 1000, y: 500 }, 4, { x: 700, y: 100 }],
    [{ x: -120, y: 40 }, 4, { x: -120, y: 40 }],
  ])("clamps a drag of %j at zoom %i to %j", (offset, level, clamped) => {
    expect(clampOffset(offset, { width: 4000, height: 1000 }, level)).toEqual(clamped);
  });

  it("re-clamps when zooming out brings the limits in", () => {
    const natural = { width: 4000, height: 1000 };
    expect(clampOffset({ x: 650, y: -90 }, natural, 0)).toEqual({ x: 300, y: 0 });
  });
});

describe("renderAvatar", () => {
  afterEach(() => vi.restoreAllMocks());

  function fakeCanvas(blob: Blob | null) {
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage } as never);
    const toBlob = vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (
      this: HTMLCanvasElement,
      done: BlobCallback,
    ) {
      done(blob);
    });
    return { drawImage, toBlob };
  }

  it("draws the framed square scaled to a 280 × 280 PNG", async () => {
    const png = new Blob(["png"], { type: "image/png" });
    const { drawImage, toBlob } = fakeCanvas(png);
    const image = new Image();
    // 4000 × 1000 at zoom 0, moved 100 px right: 800 × 200 from x = -200, scaled by 1.4.
    await expect(renderAvatar(image, { width: 4000, height: 1000 }, 0, { x: 100, y: 0 })).resolves.toBe(png);
    const canvas = toBlob.mock.contexts[0] as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([280, 280]);
    expect(toBlob.mock.calls[0]?.[1]).toBe("image/png");
    const [drawn, left, top, width, height] = drawImage.mock.calls[0] ?? [];
    expect(drawn).toBe(image);
    expect([left, top, width, height].map((n: number) => Math.round(n * 1000) / 1000)).toEqual([-280, 0, 1120, 280]);
  });

  it("fails with the encoder's message when no PNG comes out", async () => {
    fakeCanvas(null);
    await expect(renderAvatar(new Image(), { width: 300, height: 300 }, 0, { x: 0, y: 0 })).rejects.toThrow(
      "Canvas toBlob failed",
    );
  });
});
