import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { Chip } from "./AttachmentChips";

afterEach(cleanup);

describe("an image chip", () => {
  it("whose picture the web view cannot draw shows the image-off icon, and a new picture again", () => {
    const [url, setUrl] = createSignal("data:image/tiff;base64,SUkqAA==");
    render(() => <Chip type="image" name="scan.tif" previewUrl={url()} />);
    const picture = screen.getByAltText("scan.tif");
    expect(screen.queryByRole("img", { name: "image-off" })).toBeNull();
    fireEvent.error(picture);
    expect(screen.queryByAltText("scan.tif")).toBeNull();
    expect(screen.getByRole("img", { name: "image-off" }).querySelector("svg")).not.toBeNull();
    setUrl("data:image/png;base64,iVBORw0KGgo=");
    expect(screen.getByAltText("scan.tif").getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
  });
});
