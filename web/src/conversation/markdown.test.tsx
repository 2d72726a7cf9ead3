import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearToasts, visibleToasts } from "../kit/toast";
import { installFakeBridge } from "../shell/fake-bridge";
import { LINK_OPEN_FAILED_TEXT } from "../shell/open-url";
import { linkAction } from "./agent-links";
import type { CodeHighlighter } from "./highlighter-loader";
import { highlightCached, highlightLater, MAX_HIGHLIGHT_CHARS, resetHighlighterForTesting } from "./highlight";
import { MarkdownContent } from "./MarkdownContent";
import { markdownBlocks, renderMarkdownHtml } from "./markdown-html";

/** A highlighter that wraps the code in one coloured span per call and counts its work. */
function fakeHighlighter(known: string[] = ["text", "typescript"]) {
  const calls = { render: [] as string[], load: [] as string[] };
  const highlighter: CodeHighlighter = {
    offers: async (language) => known.includes(language) || language === "haskell",
    load: async (language) => {
      calls.load.push(language);
    },
    render: async (code, language) => {
      calls.render.push(language);
      const escaped = code.replace(/&/g, "&amp;").replace(/</g, "&lt;");
      return `<pre class="shiki"><code><span style="color:#111;--shiki-dark:#eee" data-lang="${language}" onclick="x()">${escaped}</span><img src=x></code></pre>`;
    },
  };
  return { highlighter, calls };
}

function renderHtml(markdown: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = renderMarkdownHtml(markdown);
  return box;
}

beforeEach(() => {
  resetHighlighterForTesting(async () => fakeHighlighter().highlighter);
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: vi.fn(async () => {}) },
  });
});

afterEach(() => {
  cleanup();
  clearToasts();
});

describe("agent Markdown is inert", () => {
  // Each row: hostile input, then what must not be in the rendered block.
  const hostile: Array<[string, string, (box: HTMLElement) => void]> = [
    ["script tag", "hi <script>window.pwned = 1</script>", (b) => expect(b.querySelector("script")).toBeNull()],
    [
      "event handler",
      '<div onclick="alert(1)" onmouseover="alert(2)">x</div>',
      (b) => {
        expect(b.innerHTML).not.toMatch(/onclick|onmouseover/);
      },
    ],
    [
      "image error handler",
      '<img src="data:image/png;base64,AAAA" onerror="alert(1)">',
      (b) => {
        expect(b.querySelector("img")?.getAttribute("onerror")).toBeNull();
      },
    ],
    ["javascript link", "[click](javascript:alert(1))", (b) => expect(b.querySelector("a")).toBeNull()],
    [
      "raw javascript link",
      '<a href="JaVaScRiPt:alert(1)">x</a>',
      (b) => expect(b.innerHTML).not.toMatch(/javascript:/i),
    ],
    [
      "svg with script",
      '<svg><script>alert(1)</script><path d="M0 0" onload="alert(1)"/></svg>',
      (b) => {
        expect(b.querySelector("script")).toBeNull();
        expect(b.innerHTML).not.toMatch(/onload/);
      },
    ],
    [
      "svg foreign object",
      '<svg><foreignObject><iframe src="https://evil.test"></iframe></foreignObject></svg>',
      (b) => {
        expect(b.querySelector("iframe, foreignObject")).toBeNull();
      },
    ],
    ["iframe", '<iframe src="https://evil.test"></iframe>', (b) => expect(b.querySelector("iframe")).toBeNull()],
    [
      "overlay by classes",
      '<div class="fixed inset-0 z-50 bg-white">fake</div>',
      (b) => {
        expect(b.querySelector("[class]")).toBeNull();
        expect(b.textContent).toContain("fake");
      },
    ],
    [
      "overlay mixing a renderer class",
      '<div class="absolute fixed inset-0">fake</div>',
      (b) => {
        expect(b.querySelector("[class]")).toBeNull();
      },
    ],
    [
      "overlay by style",
      '<div style="position:fixed;inset:0;z-index:9999">fake</div>',
      (b) => {
        expect(b.querySelector("[style]")).toBeNull();
      },
    ],
    [
      "remote image",
      "![track](https://evil.test/pixel.png?secret=1)",
      (b) => expect(b.querySelector("img")).toBeNull(),
    ],
    ["remote raw image", '<img src="http://evil.test/a.png">', (b) => expect(b.querySelector("img")).toBeNull()],
    ["protocol-relative image", '<img src="//evil.test/a.png">', (b) => expect(b.querySelector("img")).toBeNull()],
    [
      "data attributes and ids",
      '<span id="root" data-testid="x" aria-hidden="true">x</span>',
      (b) => {
        expect(b.querySelector("[id], [data-testid], [aria-hidden]")).toBeNull();
      },
    ],
    [
      "form and input",
      '<form action="https://evil.test"><input name="p"></form>',
      (b) => {
        expect(b.querySelector("form, input")).toBeNull();
      },
    ],
  ];

  it.each(hostile)("%s", (_name, markdown, check) => {
    check(renderHtml(markdown));
  });

  it("keeps the page's own image sources and the renderer's own classes", () => {
    const box = renderHtml(
      '![a](data:image/png;base64,AAAA)\n\n<img src="blob:http://localhost/1">\n\n```ts\nlet a = 1;\n```',
    );
    expect(Array.from(box.querySelectorAll("img")).map((img) => img.getAttribute("src"))).toEqual([
      "data:image/png;base64,AAAA",
      "blob:http://localhost/1",
    ]);
    expect(box.querySelector(".code-block-wrapper .code-copy-slot")).not.toBeNull();
    expect(box.querySelector("pre > code.language-ts")?.textContent).toBe("let a = 1;\n");
  });

  it("escapes code and carries it unescaped to the copy slot", () => {
    const code = 'if (a < b && c > "d") {}';
    const box = renderHtml("```\n" + code + "\n```");
    expect(box.querySelector("pre > code")?.className).toBe("");
    expect(box.querySelector("pre > code")?.textContent).toBe(code + "\n");
    // The copied code loses only the fence's closing line break.
    expect(box.querySelector(".code-copy-slot")?.getAttribute("data-code")).toBe(code);
  });

  it("keeps breaks inside paragraphs, tables and strikethrough", () => {
    const box = renderHtml("one\ntwo ~~gone~~\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    expect(box.querySelector("p br")).not.toBeNull();
    expect(box.querySelector("s")?.textContent).toBe("gone");
    expect(box.querySelectorAll("td")).toHaveLength(2);
  });

  it.each<[string, string, string | null, string]>([
    ["a drawing of shapes is drawn", '<svg width="20" height="20"><rect width="9" height="9"/></svg>', "svg", ""],
    ["a drawing with no shape left leaves nothing", '<svg><circle r="40"/></svg>后文', null, "后文"],
    ["a drawing of text shows its text", '<svg><text x="0" y="9">季度图表</text></svg>', null, "季度图表"],
  ])("%s", (_name, html, tag, text) => {
    const box = renderHtml(html);
    expect(box.querySelector("svg")?.localName ?? null).toBe(tag);
    expect(box.textContent?.trim()).toBe(text);
  });

  it("lists footnotes at the end, numbered as their raised references, losing no note", () => {
    const box = renderHtml(
      "正文引用[^1]，另一处[^甲]，再引[^1]。\n\n[^1]: 脚注内容。\n[^甲]: 第二条 **粗体**。\n[^无人]: 无人引用的脚注。\n\n末段。",
    );
    expect(Array.from(box.querySelectorAll("p sup"), (sup) => sup.textContent)).toEqual(["1", "2", "1"]);
    expect(box.lastElementChild?.tagName).toBe("OL");
    expect(box.lastElementChild?.previousElementSibling?.tagName).toBe("HR");
    expect(Array.from(box.querySelectorAll("ol > li"), (li) => li.textContent?.trim())).toEqual([
      "脚注内容。",
      "第二条 粗体。",
      "无人引用的脚注。",
    ]);
    expect(box.querySelector("ol strong")?.textContent).toBe("粗体");
    // The body's own text stays in its place, before the notes.
    expect(box.querySelector("ol")?.previousElementSibling?.previousElementSibling?.textContent).toBe("末段。");
    expect(box.querySelectorAll("a, [id]")).toHaveLength(0);
  });
});

describe("links in agent output", () => {
  it.each([
    ["https://example.com/a?b=1", { kind: "open", url: "https://example.com/a?b=1" }],
    ["http://example.com", { kind: "open", url: "http://example.com/" }],
    ["mailto:someone@example.com", { kind: "copy-mail", address: "someone@example.com" }],
    ["file:///etc/passwd", { kind: "ignore", reason: "scheme file:" }],
    ["javascript:alert(1)", { kind: "ignore", reason: "scheme javascript:" }],
    ["smb://host/share", { kind: "ignore", reason: "scheme smb:" }],
    ["velquor://session/x", { kind: "ignore", reason: "scheme velquor:" }],
    ["/relative/path", { kind: "ignore", reason: "relative address" }],
    ["report.html", { kind: "ignore", reason: "relative address" }],
  ])("%s", (href, action) => {
    expect(linkAction(href)).toEqual(action);
  });

  it("clicking each link opens only web addresses, never another window", async () => {
    const fake = installFakeBridge();
    const windowOpen = vi.spyOn(window, "open").mockImplementation(() => null);
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const links = [
      "https://example.com/ok",
      "file:///home/u/x.desktop",
      "smb://host/share",
      "vscode://open",
      "data:text/html,hi",
      "/relative",
    ];
    const raw = links.map((href, i) => `<a href="${href}">link${i}</a>`).join(" ");
    render(() => <MarkdownContent content={`${raw}\n\n[md](ftp://host/x) <https://example.org/auto>`} />);
    for (const anchor of screen.getAllByRole("link")) fireEvent.click(anchor);
    // Refused links are plain text: click the bare text as a user would.
    for (const text of ["link1", "link2", "link3", "link4", "link5", "md"]) fireEvent.click(screen.getByText(text));
    await waitFor(() => expect(fake.bridge.invoke).toHaveBeenCalledTimes(2));
    expect(fake.bridge.invoke.mock.calls).toEqual([
      ["plugin:opener|open_url", { url: "https://example.com/ok" }],
      ["plugin:opener|open_url", { url: "https://example.org/auto" }],
    ]);
    expect(windowOpen).not.toHaveBeenCalled();
    expect(info).not.toHaveBeenCalled();
  });

  it("says so when nothing on the desktop can open a web link", async () => {
    installFakeBridge(async (name) => {
      if (name === "plugin:opener|open_url")
        throw new Error("Failed to open https://example.com/ok: no default handler");
      return null;
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(() => <MarkdownContent content="[web](https://example.com/ok)" />);
    fireEvent.click(screen.getByRole("link", { name: "web" }));
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toEqual([LINK_OPEN_FAILED_TEXT]));
  });

  it("draws a link the page refuses as plain text, keeping its words, and only followed links as links", () => {
    const refused = [
      '<a href="javascript:alert(1)">script</a>',
      '<a href="data:text/html,hi">data</a>',
      '<a href="file:///etc/passwd">file</a>',
      '<a href="report.html">relative</a>',
      '<a href="velquor://session/x">own scheme</a>',
      '<a name="anchor">no address</a>',
      "[md relative](docs/a.md)",
      "<velquor://session/y>",
    ].join(" ");
    const followed = '<a href="https://example.com">web</a> [mail](mailto:a@b.cn)';
    render(() => <MarkdownContent content={`${refused}\n\n${followed}`} />);
    const box = document.querySelector("[data-markdown]") as HTMLElement;
    expect(screen.getAllByRole("link").map((link) => link.textContent)).toEqual(["web", "mail"]);
    expect(box.querySelectorAll("a")).toHaveLength(2);
    for (const words of ["script", "data", "file", "relative", "own scheme", "no address", "md relative"])
      expect(screen.getByText(words).closest("a")).toBeNull();
    expect(box.textContent).toContain("velquor://session/y");
  });

  it("a failing opener opens no fallback window", async () => {
    installFakeBridge(async () => {
      throw new Error("no browser");
    });
    const windowOpen = vi.spyOn(window, "open").mockImplementation(() => null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(() => <MarkdownContent content="[x](https://example.com)" />);
    fireEvent.click(screen.getByRole("link", { name: "x" }));
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it("a mail link copies the address and opens nothing", async () => {
    const fake = installFakeBridge();
    render(() => <MarkdownContent content="[mail](mailto:a@b.cn)" />);
    fireEvent.click(screen.getByRole("link", { name: "mail" }));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledWith("a@b.cn"));
    expect(visibleToasts().map((t) => t.message)).toContain("邮箱已复制");
    expect(fake.bridge.invoke).not.toHaveBeenCalled();
  });
});

describe("MarkdownContent", () => {
  it("puts a copy button on each code block that copies the exact code", async () => {
    render(() => <MarkdownContent content={"```sh\necho '<x>' && ls\n```"} />);
    const button = await screen.findByRole("button", { name: "复制代码" });
    fireEvent.click(button);
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledWith("echo '<x>' && ls"));
    expect(visibleToasts().map((t) => t.message)).toContain("已复制");
  });

  it("a failed copy shows the error toast", async () => {
    vi.mocked(navigator.clipboard.writeText).mockRejectedValueOnce(new Error("denied"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(() => <MarkdownContent content={"```\nx\n```"} />);
    fireEvent.click(await screen.findByRole("button", { name: "复制代码" }));
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toContain("复制失败"));
  });

  it("highlights code once ready, with sanitised spans only", async () => {
    const { container } = render(() => <MarkdownContent content={"```typescript\nconst a = 1;\n```"} />);
    await waitFor(() => expect(container.querySelector("pre code span")).not.toBeNull());
    const code = container.querySelector("pre code")!;
    expect(code.textContent).toBe("const a = 1;\n");
    expect(code.querySelector("img")).toBeNull();
    expect(code.innerHTML).not.toMatch(/onclick|data-lang/);
  });

  it("follows a streaming text and renders nothing for empty content", async () => {
    const [text, setText] = createSignal("");
    const { container } = render(() => <MarkdownContent content={text()} streaming />);
    expect(container.querySelector("[data-markdown]")?.innerHTML).toBe("");
    setText("**bold**");
    setText("**bold** and *more*");
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("more"));
    expect(container.querySelector("strong")?.textContent).toBe("bold");
  });
});

describe("a streaming reply", () => {
  it("is drawn at most once a frame, however many pieces arrive and however often its streaming flag is recomputed", async () => {
    const [text, setText] = createSignal("first");
    // As the conversation passes it: the flag is recomputed from the growing text.
    const { container } = render(() => <MarkdownContent content={text()} streaming={text().length > 0} />);
    const shown = () => container.querySelector("[data-markdown]")?.textContent?.trim();
    expect(shown()).toBe("first");
    for (const piece of [" second", " third", " fourth"]) setText(text() + piece);
    expect(shown()).toBe("first");
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(shown()).toBe("first second third fourth");
  });

  it.each([
    ["paragraphs", "one\ntwo\n\nthree **bold**\n\n\nfour"],
    ["a list with blank lines, then text", "- a\n\n- b\n  more\n\nafter"],
    ["fences, one unclosed", "```ts\nconst a = 1;\n\nconst b = 2;\n```\ntext\n```py\nx = 1\n"],
    ["a table and a setext heading", "a | b\n--|--\n1 | 2\n\nTitle\n===\n> quote\nlazy"],
    ["Windows line ends", "one\r\n\r\n- two\r\n- three\r\n"],
  ])("splits into blocks that give the text back and render as the whole does: %s", (_name, text) => {
    const blocks = markdownBlocks(text);
    expect(blocks.join("")).toBe(text.replace(/\r\n/g, "\n"));
    expect(blocks.map(renderMarkdownHtml).join("")).toBe(renderMarkdownHtml(text));
  });

  it("keeps the blocks before the last one, highlights code once its block is complete, and ends as the whole", async () => {
    const [text, setText] = createSignal("Intro **bold**\n\n```typescript\nconst a");
    const [streaming, setStreaming] = createSignal(true);
    const { container } = render(() => <MarkdownContent content={text()} streaming={streaming()} />);
    const intro = container.querySelector("p")!;
    expect(intro.textContent).toBe("Intro bold");
    const step = async (next: string) => {
      setText(next);
      await new Promise((resolve) => requestAnimationFrame(resolve));
      await Promise.resolve();
    };
    await step("Intro **bold**\n\n```typescript\nconst a = 1;\n```\n");
    expect(container.querySelector("p")).toBe(intro);
    // The fence is still the last block: it could yet grow, so it stays plain.
    expect(container.querySelector("pre code span")).toBeNull();
    await step("Intro **bold**\n\n```typescript\nconst a = 1;\n```\nDone");
    expect(container.querySelector("p")).toBe(intro);
    await waitFor(() => expect(container.querySelector("pre code span")).not.toBeNull());
    const code = container.querySelector("pre code")!;
    await step("Intro **bold**\n\n```typescript\nconst a = 1;\n```\nDone, and more");
    expect(container.querySelector("pre code")).toBe(code);
    expect(screen.getAllByRole("button", { name: "复制代码" })).toHaveLength(1);
    setStreaming(false);
    expect(container.querySelector("[data-markdown]")!.innerHTML.replace(/<button.*?<\/button>/gs, "")).toContain(
      "<p>Done, and more</p>",
    );
    await waitFor(() => expect(container.querySelector("pre code span")).not.toBeNull());
    expect(screen.getAllByRole("button", { name: "复制代码" })).toHaveLength(1);
  });
});

describe("highlighter", () => {
  it("falls back to plain text for a language it lacks, and does not try it again", async () => {
    const fake = fakeHighlighter();
    resetHighlighterForTesting(async () => fake.highlighter);
    const done = vi.fn();
    expect(highlightLater("x", "klingon", done)).toBeNull();
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(fake.calls.render).toEqual(["text"]);
    expect(highlightCached("y", "klingon")).toBeNull();
    highlightLater("y", "klingon", done);
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(2));
    expect(fake.calls.load).toEqual([]);
  });

  it("loads a grammar it offers on first need and then answers at once", async () => {
    const fake = fakeHighlighter();
    resetHighlighterForTesting(async () => fake.highlighter);
    const done = vi.fn();
    highlightLater("main = pure ()", "Haskell ", done);
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(fake.calls.load).toEqual(["haskell"]);
    expect(highlightCached("main = pure ()", "haskell")).toContain("main = pure ()");
    expect(highlightLater("main = pure ()", "haskell", done)).toContain("main = pure ()");
    expect(fake.calls.render).toEqual(["haskell"]);
  });

  it("never highlights code over the size limit", async () => {
    const fake = fakeHighlighter();
    resetHighlighterForTesting(async () => fake.highlighter);
    const done = vi.fn();
    expect(highlightLater("a".repeat(MAX_HIGHLIGHT_CHARS + 1), "text", done)).toBeNull();
    highlightLater("a".repeat(MAX_HIGHLIGHT_CHARS), "text", done);
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(fake.calls.render).toHaveLength(1);
    expect(highlightCached("a".repeat(MAX_HIGHLIGHT_CHARS), "text")).not.toBeNull();
    expect(highlightCached("a".repeat(MAX_HIGHLIGHT_CHARS + 1), "text")).toBeNull();
  });

  it("evicts the oldest entries to stay within the cache budget", async () => {
    const fake = fakeHighlighter();
    resetHighlighterForTesting(async () => fake.highlighter);
    const highlighted = (block: string) =>
      new Promise<void>((resolve) => {
        if (highlightLater(block, "text", () => resolve()) !== null) resolve();
      });
    // Each entry counts its key and its HTML: about 200,000 characters, so ten fit.
    const blocks = Array.from({ length: 11 }, (_, i) => String.fromCharCode(97 + i).repeat(100_000));
    for (const block of blocks) await highlighted(block);
    const rendered = fake.calls.render.length;
    await highlighted(blocks[1] ?? "");
    await highlighted(blocks[10] ?? "");
    expect(fake.calls.render.length).toBe(rendered);
    expect(highlightCached(blocks[0] ?? "", "text")).toBeNull();
    await highlighted(blocks[0] ?? "");
    expect(fake.calls.render.length).toBe(rendered + 1);
  });

  it("pauses after a failed load and then tries again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    let attempts = 0;
    const fake = fakeHighlighter();
    resetHighlighterForTesting(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error("chunk failed");
      return fake.highlighter;
    });
    const done = vi.fn();
    highlightLater("x", "text", done);
    await vi.waitFor(() => expect(attempts).toBe(1));
    await Promise.resolve();
    highlightLater("x", "text", done);
    await new Promise((r) => setTimeout(r, 0));
    expect(attempts).toBe(1);
    vi.setSystemTime(Date.now() + 5001);
    highlightLater("x", "text", done);
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(attempts).toBe(2);
    vi.useRealTimers();
  });
});
