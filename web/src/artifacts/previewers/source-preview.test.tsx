import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Viewer } from "./code-viewer";
import { SourcePreview } from "./SourcePreview";

/** Viewers whose making the test finishes by hand, in any order. */
const made = vi.hoisted(() => ({
  pending: [] as Array<{ text: string; finish: () => void; viewer: { destroy: ReturnType<typeof vi.fn> } }>,
}));
vi.mock("./code-viewer", () => ({
  createViewer: (parent: HTMLElement, _name: string, text: string) =>
    new Promise<Viewer>((resolve) => {
      const element = document.createElement("div");
      const viewer = {
        destroy: vi.fn(() => element.remove()),
        setText() {},
        requestMeasure() {},
        topLine: () => 1,
        setSize() {},
        showLine() {},
        scrollDOM: element,
      };
      made.pending.push({
        text,
        viewer,
        finish: () => {
          element.textContent = text;
          parent.append(element);
          resolve(viewer);
        },
      });
    }),
}));
vi.mock("../../shell/native", () => ({
  files: { readFile: async (path: string) => new TextEncoder().encode(`text of ${path}`) },
}));

afterEach(() => {
  cleanup();
  made.pending = [];
});

describe("the source preview", () => {
  it("destroys a viewer that arrives after a newer load began, and shows only the newest", async () => {
    const [path, setPath] = createSignal("/w/a.py");
    const results: unknown[] = [];
    const { container } = render(() => (
      <SourcePreview
        path={path()}
        reloadKey={1}
        scale={100}
        focused
        errorView={() => <p>error</p>}
        loadingView={() => <p>loading</p>}
        onResult={(result) => results.push(result)}
      />
    ));
    await waitFor(() => expect(made.pending).toHaveLength(1));
    setPath("/w/b.py");
    await waitFor(() => expect(made.pending).toHaveLength(2));
    const [first, second] = made.pending;
    second?.finish();
    first?.finish();
    await waitFor(() => expect(first?.viewer.destroy).toHaveBeenCalled());
    expect(second?.viewer.destroy).not.toHaveBeenCalled();
    expect(container.textContent).toContain("text of /w/b.py");
    expect(container.textContent).not.toContain("text of /w/a.py");
    expect(results).toEqual([true]);
  });
});
