import { createEffect, createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { describe, expect, it } from "vitest";
import type { ConversationMessage } from "../engine/message-model";
import { createAutoPreview } from "./auto-preview";
import { createPreviewTabs, previewPlacement } from "./preview-tabs";

const fence = (path: string) => `\n\`\`\`velquor-output-artifact\n${path}\n\`\`\`\n`;
let seq = 0;
const user = (sessionID: string): ConversationMessage => {
  const id = `msg_u${++seq}`;
  return { info: { id, sessionID, role: "user", time: { created: seq } }, parts: [] };
};
const reply = (sessionID: string, ...paths: string[]): ConversationMessage => {
  const id = `msg_a${++seq}`;
  return {
    info: { id, sessionID, role: "assistant", time: { created: seq } },
    parts: [{ type: "text", id: "p1", sessionID, messageID: id, text: `Done.${paths.map(fence).join("")}` }],
  };
};

function harness(previewable?: (path: string) => Promise<boolean>) {
  const opened: Array<[string, string[]]> = [];
  const auto = createAutoPreview((sessionId, paths) => opened.push([sessionId, paths]), previewable);
  return { auto, opened };
}

describe("automatic preview", () => {
  it("never opens a history by itself", () => {
    const { auto, opened } = harness();
    const history = [user("s1"), reply("s1", "/w/old.csv"), user("s1"), reply("s1", "/w/last.pdf")];
    auto.update("s1", history);
    auto.update("s1", history);
    expect(opened).toEqual([]);
  });

  it("opens new blocks of the shown task as they complete, each once", () => {
    const { auto, opened } = harness();
    const messages = [user("s1"), reply("s1", "/w/old.csv"), user("s1")];
    auto.update("s1", messages);
    const first = reply("s1", "/w/a.md");
    auto.update("s1", [...messages, first]);
    auto.update("s1", [...messages, first]);
    auto.update("s1", [...messages, first, reply("s1", "/w/b.xlsx", "/w/c.docx")]);
    expect(opened).toEqual([
      ["s1", ["/w/a.md"]],
      ["s1", ["/w/b.xlsx", "/w/c.docx"]],
    ]);
  });

  it("opens a block that completes in a part streamed in place, on the first and a later turn", async () => {
    const { auto, opened } = harness();
    const [state, setState] = createStore({ messages: [user("s1"), reply("s1")] });
    const dispose = createRoot((dispose) => {
      createEffect(() => auto.update("s1", state.messages));
      return dispose;
    });
    const stream = (index: number, delta: string) =>
      setState("messages", index, "parts", 0, "text" as never, ((text: string) => `${text}${delta}`) as never);
    stream(1, "\n```velquor-output-artifact\n/w/no");
    stream(1, "te.md\n```\n");
    await Promise.resolve();
    setState("messages", (list) => [...list, user("s1"), reply("s1")]);
    stream(3, fence("/w/later.csv"));
    await Promise.resolve();
    dispose();
    expect(opened).toEqual([
      ["s1", ["/w/note.md"]],
      ["s1", ["/w/later.csv"]],
    ]);
  });

  it("opens only the finished round's new outputs of a task that ended in the background", () => {
    const { auto, opened } = harness();
    const background = [user("s2"), reply("s2", "/w/older.csv"), user("s2"), reply("s2", "/w/new.pptx")];
    auto.roundCompleted("s2", "s1", [user("s1")]);
    // Switching: the old task's messages still show for a moment, so nothing happens yet.
    auto.update("s2", [user("s1")]);
    expect(opened).toEqual([]);
    auto.update("s2", background);
    auto.update("s2", background);
    expect(opened).toEqual([["s2", ["/w/new.pptx"]]]);
  });

  it("leaves out a folder announced as output, and opens nothing when only folders are new", async () => {
    const folders = new Set(["/w/charts", "/w/empty"]);
    const { auto, opened } = harness(async (path) => !folders.has(path));
    const messages = [user("s1")];
    auto.update("s1", messages);
    const first = reply("s1", "/w/charts", "/w/a.docx");
    auto.update("s1", [...messages, first]);
    auto.update("s1", [...messages, first, reply("s1", "/w/empty")]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(opened).toEqual([["s1", ["/w/a.docx"]]]);
  });

  it("forgets a deleted task's marks", () => {
    const { auto, opened } = harness();
    auto.roundCompleted("s3", null, []);
    auto.forget("s3");
    auto.update("s3", [user("s3"), reply("s3", "/w/x.csv")]);
    expect(opened).toEqual([]);
  });
});

describe("preview tabs", () => {
  const withTabs = (run: (tabs: ReturnType<typeof createPreviewTabs>, watched: string[]) => void) =>
    createRoot((dispose) => {
      const watched: string[] = [];
      const tabs = createPreviewTabs({
        watch: (o, p) => watched.push(`+${o}:${p}`),
        unwatch: (o, p) => watched.push(`-${o}:${p}`),
      });
      run(tabs, watched);
      dispose();
    });

  it("reopening a file refreshes its one tab; closing picks the neighbour and releases the watch", () =>
    withTabs((tabs, watched) => {
      tabs.openPreviews("s", ["/a", "/b", "/c", "/b "]);
      expect(tabs.previewState("s").tabs.map((t) => [t.path, t.refreshVersion])).toEqual([
        ["/a", 1],
        ["/b", 1],
        ["/c", 1],
      ]);
      tabs.openPreview("s", "/a", "artifact_auto_preview");
      expect(tabs.activePreviewTab("s")).toEqual({
        path: "/a",
        refreshVersion: 2,
        openSource: "artifact_auto_preview",
      });
      tabs.activateTab("s", "/b");
      tabs.closePreview("s", "/b");
      expect(tabs.previewState("s").activePath).toBe("/c");
      tabs.closePreview("s", "/c");
      expect(tabs.previewState("s").activePath).toBe("/a");
      expect(watched.filter((w) => w.startsWith("-"))).toEqual(["-s:/b", "-s:/c"]);
      tabs.openPreview("", "/x");
      tabs.openPreview("s", "  ");
      expect(tabs.hasPreviewTabs("")).toBe(false);
      expect(tabs.previewState("s").tabs).toHaveLength(1);
    }));

  it("moves a tab to a clamped index and resets a task", () =>
    withTabs((tabs, watched) => {
      tabs.openPreviews("s", ["/a", "/b", "/c"]);
      tabs.moveTab("s", "/a", 99);
      tabs.moveTab("s", "/c", -3.7);
      expect(tabs.previewState("s").tabs.map((t) => t.path)).toEqual(["/c", "/b", "/a"]);
      tabs.resetAll();
      expect(tabs.hasPreviewTabs("s")).toBe(false);
      expect(watched.filter((w) => w.startsWith("-"))).toHaveLength(3);
    }));

  const state = {
    tabs: ["/a", "/b"].map((path) => ({ path, refreshVersion: 1, openSource: "artifact_preview" as const })),
    activePath: "/b",
  };
  it.each([
    ["a rewritten active file refreshes in place", "artifact_auto_preview", true, ["/a", "/b"], "refresh_in_place"],
    ["the user's own opening expands", "artifact_preview", true, ["/b"], "expand"],
    ["a collapsed sidebar expands", "artifact_auto_preview", false, ["/b"], "expand"],
    ["a new file expands", "artifact_auto_preview", true, ["/n", "/b"], "expand"],
    ["a last path that is not active expands", "artifact_auto_preview", true, ["/b", "/a"], "expand"],
  ] as const)("%s", (_name, source, sidebarExpanded, paths, expected) => {
    expect(previewPlacement({ source, sidebarExpanded, paths, state })).toBe(expected);
  });
});
