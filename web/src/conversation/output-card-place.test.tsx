import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIntersectionObserver } from "../analytics/fake-intersection-observer";
import type { TextPart } from "../engine/message-model";
import { files } from "../shell/native";
import { TextPartView } from "./TextPartView";

const fake = vi.hoisted(() => ({ track: vi.fn(), unwatch: vi.fn(async () => {}) }));
vi.mock("../analytics/analytics", () => ({ track: fake.track }));
vi.mock("../shell/bridge", () => ({ isDesktopShell: () => true, invoke: vi.fn(async () => []), listen: vi.fn() }));
vi.mock("../shell/native", () => ({
  appWindow: { isFocused: async () => true, onFocusChanged: async () => () => {} },
  assetUrl: (p: string) => p,
  files: {
    stat: vi.fn(async () => ({ isFile: true, isDirectory: false, size: 1, mtime: 1, birthtime: 1 })),
    watch: vi.fn(async () => fake.unwatch),
  },
  opener: { openPath: vi.fn(), revealItemInDir: vi.fn() },
}));

beforeEach(() => {
  vi.mocked(files.stat).mockClear();
  vi.mocked(files.watch).mockClear();
  fake.unwatch.mockClear();
  fake.track.mockClear();
});
afterEach(cleanup);

const names = (count: number) => Array.from({ length: count }, (_, i) => `报表-${String(i + 1).padStart(3, "0")}.csv`);
function replyWith(files: string[]): TextPart {
  const text = ["生成的文件：", ...files.map((name) => "```velquor-output-artifact\n/w/" + name + "\n```")].join(
    "\n\n",
  );
  return { id: "msg_1_t", sessionID: "s1", messageID: "msg_1", type: "text", text };
}
const cardNames = () =>
  screen.queryAllByRole("button", { name: /^预览 / }).map((b) => b.getAttribute("aria-label")?.slice(3));
const statted = () => new Set(vi.mocked(files.stat).mock.calls.map(([path]) => path));
const watched = () => vi.mocked(files.watch).mock.calls.map(([paths]) => (paths as string[])[0]);

describe("the output cards of a long reply", () => {
  it("only the cards near the view are drawn, look at their file and watch it; one scrolled far away lets go and keeps its height", async () => {
    const io = installFakeIntersectionObserver();
    const all = names(200);
    render(() => (
      <div role="log">
        <TextPartView part={replyWith(all)} streaming={false} />
      </div>
    ));
    const places = Array.from(document.querySelectorAll<HTMLElement>("[data-output-card]"));
    // Every file has its place, named, before any card is drawn.
    expect(places).toHaveLength(200);
    expect(cardNames()).toEqual([]);
    expect(screen.getByText("报表-001.csv")).toBeTruthy();

    // The person is at the reply's end: its last ten places come near the view.
    for (const place of places.slice(190)) io.show(place, 1);
    await waitFor(() => expect(cardNames()).toEqual(all.slice(190)));
    await waitFor(() => expect(watched()).toHaveLength(10));
    expect(watched()).toEqual(all.slice(190).map((name) => `/w/${name}`));
    expect([...statted()].sort()).toEqual(all.slice(190).map((name) => `/w/${name}`));

    // The last card, drawn 64 px high, goes far from the view: its place keeps that height and its watch ends.
    const last = places[199] as HTMLElement;
    vi.spyOn(last, "offsetHeight", "get").mockReturnValue(64);
    io.show(last, 0);
    expect(cardNames()).toEqual(all.slice(190, 199));
    expect((last.firstElementChild as HTMLElement).style.height).toBe("64px");
    await waitFor(() => expect(fake.unwatch).toHaveBeenCalledTimes(1));

    // Back near the view, it is drawn again.
    io.show(last, 1);
    await waitFor(() => expect(cardNames()).toEqual(all.slice(190)));
  });

  it("a reply that arrives reports every file it made, drawn or not", async () => {
    installFakeIntersectionObserver();
    const all = names(30);
    render(() => (
      <div role="log">
        <TextPartView part={replyWith(all)} streaming={true} />
      </div>
    ));
    await waitFor(() =>
      expect(fake.track.mock.calls.filter(([key]) => key === "artifact_generated")).toHaveLength(all.length),
    );
    expect(cardNames()).toEqual([]);
    expect(watched()).toEqual([]);
  });
});
