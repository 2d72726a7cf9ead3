// @vitest-environment node
import { describe, expect, it } from "vitest";
import { encodeFileForm } from "./multipart";

describe("encodeFileForm", () => {
  it("gives a body that a form parser reads back as the same file", async () => {
    // Bytes that look like line breaks and a boundary must come through untouched.
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x2d, 0x2d, 0x00, 0xff, 0x0d, 0x0a]);
    const { contentType, body } = await encodeFileForm(
      "avatar",
      new Blob([bytes], { type: "image/png" }),
      "avatar.png",
    );
    expect(contentType).toMatch(/^multipart\/form-data; boundary=\S+$/);
    const form = await new Response(body, { headers: { "Content-Type": contentType } }).formData();
    const file = form.get("avatar") as File;
    expect(file.name).toBe("avatar.png");
    expect(file.type).toBe("image/png");
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    expect([...form.keys()]).toEqual(["avatar"]);
  });

  it("uses a new boundary each time and types an untyped file as bytes", async () => {
    const first = await encodeFileForm("f", new Blob(["x"]), "a.bin");
    const second = await encodeFileForm("f", new Blob(["x"]), "a.bin");
    expect(first.contentType).not.toBe(second.contentType);
    expect(new TextDecoder().decode(first.body)).toContain("Content-Type: application/octet-stream\r\n\r\nx\r\n");
  });
});
