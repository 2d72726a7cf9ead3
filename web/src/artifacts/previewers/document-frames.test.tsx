import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal, type JSX } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PresentationPreview } from "./PresentationPreview";
import type { LoadResult, PreviewerProps } from "./scale";
import { FRAME_POLL_MS } from "./scroll-keeper";
import { WordPreview } from "./WordPreview";
import { zipClaiming } from "./zip-fixture";

vi.mock("../../shell/native", () => ({
  files: { readFile: vi.fn(async () => zipClaiming([{ name: "content.xml", size: 100 }])) },
  opener: { openUrl: vi.fn(async () => {}) },
}));
vi.mock("../../analytics/analytics", () => ({ track: vi.fn() }));
// The renderers draw a long document: forty pages or slides, each a block of its own.
const pages = (target: HTMLElement, what: string) =>
  target.append(
    ...Array.from({ length: 40 }, (_, i) => {
      const block = target.ownerDocument.createElement("section");
      block.textContent = `${what} ${i + 1}`;
      return block;
    }),
  );
vi.mock("docx-preview", () => ({
  parseAsync: vi.fn(async () => ({ documentPart: { body: { children: [] } }, parts: [] })),
  renderDocument: vi.fn(async () => {
    // The body was emptied before: a browser has scrolled it back to the top.
    const frame = document.querySelector<HTMLIFrameElement>('iframe[title="Word 预览"]');
    const body = frame?.contentDocument?.body as HTMLElement;
    body.scrollTop = 0;
    const target = body.ownerDocument.createElement("div");
    pages(target, "页");
    return Array.from(target.children);
  }),
}));
vi.mock("@aiden0z/pptx-renderer", () => ({
  RECOMMENDED_ZIP_LIMITS: { maxEntries: 100, maxEntryUncompressedBytes: 1e6, maxTotalUncompressedBytes: 1e7 },
  PptxViewer: class {
    slideWidth = 960;
    presentationData = null;
    destroy = vi.fn();
    setFitMode = vi.fn();
    setZoom = vi.fn();
    constructor(private readonly list: HTMLElement) {}
    async open() {
      pages(this.list, "幻灯片");
    }
  },
}));

afterEach(cleanup);

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

describe("Word and presentation previews", () => {
  it.each([
    // The Word body scrolls itself; slides scroll in the container the viewer is opened with.
    ["Word", WordPreview, "Word 预览", (document: Document) => document.body],
    ["presentation", PresentationPreview, "PowerPoint 预览", (document: Document) => document.body.firstElementChild],
  ])(
    "%s keeps the reader's place when the file is read again, also while hidden, and not for another file",
    async (_kind, Previewer: (props: PreviewerProps) => JSX.Element, title, scrollerOf) => {
      const [path, setPath] = createSignal("/w/report");
      const [reloadKey, setReloadKey] = createSignal(0);
      const [focused, setFocused] = createSignal(true);
      const results: LoadResult[] = [];
      render(() => (
        <Previewer
          path={path()}
          reloadKey={reloadKey()}
          scale="fit"
          focused={focused()}
          errorView={() => <p>无法预览</p>}
          loadingView={() => <p>加载中...</p>}
          onResult={(result) => results.push(result)}
        />
      ));
      const document = (screen.getByTitle(title) as HTMLIFrameElement).contentDocument as Document;
      const loaded = async (count: number) => {
        await waitFor(() => expect(results).toEqual(Array(count).fill(true)));
        await frame();
        return scrollerOf(document) as HTMLElement;
      };
      const scroller = await loaded(1);
      expect(scroller.textContent).toContain("40");
      // The reader scrolls down; the frame's scroll position is read while it is shown.
      scroller.scrollTop = 640;
      await pause(FRAME_POLL_MS * 2);

      setReloadKey(1);
      expect((await loaded(2)).scrollTop).toBe(640);

      // Changed while its tab is hidden: read again, and back in place once the tab is shown.
      setFocused(false);
      setReloadKey(2);
      const hidden = await loaded(3);
      setFocused(true);
      await frame();
      expect(hidden.scrollTop).toBe(640);

      setPath("/w/other");
      expect((await loaded(4)).scrollTop).toBe(0);
    },
  );
});
