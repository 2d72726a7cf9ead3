import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationMessage } from "../engine/message-model";
import { SessionConversation } from "./SessionConversation";
import { MessageRows } from "./MessageRows";
import { useRowState } from "./row-state";
import type { ConversationSession } from "./session-source";

// jsdom lays nothing out: every drawn row is 100 px high, and the list a 500 px box whose
// scroll height is what the rows before, between and after the drawn ones add up to.
const ROW_PX = 100;

const message = (i: number): ConversationMessage => {
  const id = `m${i}`;
  const role = i % 2 === 0 ? "user" : "assistant";
  return {
    info: { id, sessionID: "s1", role, time: { created: i } },
    parts: [{ id: `${id}_t`, sessionID: "s1", messageID: id, type: "text", text: `${role} ${i}` }],
  };
};

function session(messages: () => readonly ConversationMessage[]): ConversationSession {
  return {
    selectedSessionId: () => "s1",
    selectedSessionStatus: () => "idle",
    messages,
    todos: () => [],
    sessions: () => [],
    activePermission: () => null,
    activeSessionDirectory: () => null,
  };
}

/** The list's geometry from its own padding and drawn rows. */
function layOut(list: HTMLElement) {
  let top = 0;
  const content = () => {
    const rows = list.querySelector<HTMLElement>("[data-index]")?.parentElement;
    if (!rows) return 0;
    const pad = (side: string) => Number.parseFloat(rows.style.getPropertyValue(`padding-${side}`)) || 0;
    const drawn = Array.from(rows.children) as HTMLElement[];
    return pad("top") + pad("bottom") + drawn.reduce((sum, row) => sum + rowHeight(row), 0);
  };
  Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 500 });
  Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => Math.max(500, content()) });
  Object.defineProperty(list, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      const next = Math.max(0, Math.min(list.scrollHeight - 500, value));
      if (next === top) return;
      top = next;
      // As a browser does, the list tells of the scroll in a task of its own.
      setTimeout(() => list.dispatchEvent(new Event("scroll")));
    },
  });
}

const rowHeight = (row: HTMLElement) => ROW_PX + (Number.parseFloat(row.style.paddingTop) || 0);

/** Where each drawn element sits: rows stacked after the rows container's top padding. */
function placeElements(list: HTMLElement) {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const box = (top: number, height: number) => ({
      top,
      bottom: top + height,
      height,
      left: 0,
      right: 800,
      width: 800,
    });
    if (this === list) return box(0, 500) as DOMRect;
    const wrapper = this.closest<HTMLElement>("[data-index]");
    const rows = wrapper?.parentElement ?? (this.querySelector?.("[data-index]")?.parentElement as HTMLElement | null);
    if (!rows || !list.contains(rows)) return box(0, 0) as DOMRect;
    let y = -list.scrollTop + (Number.parseFloat(rows.style.paddingTop) || 0);
    if (this === rows) return box(-list.scrollTop, 0) as DOMRect;
    for (const row of Array.from(rows.children) as HTMLElement[]) {
      if (row === wrapper) {
        const gap = Number.parseFloat(row.style.paddingTop) || 0;
        return (this === row ? box(y, rowHeight(row)) : box(y + gap, ROW_PX)) as DOMRect;
      }
      y += rowHeight(row);
    }
    return box(0, 0) as DOMRect;
  });
}

async function frames(n = 3) {
  for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

vi.setConfig({ testTimeout: 60_000 });
beforeEach(() => {
  vi.stubGlobal("innerWidth", 1200);
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), media: query }));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("a long conversation", () => {
  const drawnIds = (list: HTMLElement) =>
    Array.from(list.querySelectorAll("[data-message-id]")).map((row) => row.getAttribute("data-message-id"));

  it("draws only the rows near the viewport, opens at the end, and reaches an undrawn anchor's row", async () => {
    const all = Array.from({ length: 400 }, (_, i) => message(i));
    const [messages] = createSignal<readonly ConversationMessage[]>(all);
    render(() => (
      <SessionConversation sessionId="s1" session={session(messages)} directory={null} scrollToRequest={0} />
    ));
    const list = screen.getByRole("log");
    layOut(list);
    placeElements(list);
    fireEvent.scroll(list);
    await frames();
    // The session opens scrolled to its end, with the last message drawn and the first not.
    await waitFor(() => expect(drawnIds(list)).toContain("m399"));
    expect(drawnIds(list)).not.toContain("m0");
    expect(drawnIds(list).length).toBeLessThan(40);

    // The first question's anchor sits far above: the jump lands its row 32 px below the top.
    const rail = await screen.findByRole("navigation", { name: "用户消息快捷导航" });
    fireEvent.click(within(rail).getAllByRole("button")[0]!);
    await waitFor(() => expect(drawnIds(list)).toContain("m0"));
    expect(list.scrollTop).toBe(0);
    const tenth = within(rail).getAllByRole("button")[5]!;
    fireEvent.click(tenth);
    await waitFor(() => expect(list.querySelector('[data-message-id="m10"]')?.getBoundingClientRect().top).toBe(32));
    expect(tenth.getAttribute("aria-current")).toBe("location");
  });
});

describe("a conversation that arrives whole", () => {
  it("draws its rows at its end at once, never first at its top", async () => {
    const [messages, setMessages] = createSignal<readonly ConversationMessage[]>([]);
    render(() => (
      <SessionConversation sessionId="s1" session={session(messages)} directory={null} scrollToRequest={0} />
    ));
    const list = screen.getByRole("log");
    layOut(list);
    placeElements(list);
    const everDrawn = new Set<string>();
    const observer = new MutationObserver(() => {
      for (const row of Array.from(list.querySelectorAll("[data-message-id]"))) {
        everDrawn.add(row.getAttribute("data-message-id") ?? "");
      }
    });
    observer.observe(list, { childList: true, subtree: true });
    setMessages(Array.from({ length: 400 }, (_, i) => message(i)));
    await frames();
    await waitFor(() => expect(everDrawn).toContain("m399"));
    observer.disconnect();
    expect([...everDrawn].filter((id) => Number(id.slice(1)) < 380)).toEqual([]);
  });
});

describe("the anchors of a conversation read by its changes", () => {
  it("follow a prompt's text that arrives after its message, and stay as they are while a reply streams", async () => {
    const [store, setStore] = createStore({ messages: Array.from({ length: 40 }, (_, i) => message(i)) });
    const [version, setVersion] = createSignal(0);
    const change = (apply: () => void) => {
      apply();
      setVersion((v) => v + 1);
    };
    const source = { ...session(() => store.messages), messagesVersion: version };
    render(() => <SessionConversation sessionId="s1" session={source} directory={null} scrollToRequest={0} />);
    const list = screen.getByRole("log");
    layOut(list);
    placeElements(list);
    fireEvent.scroll(list);
    await frames();
    const rail = await screen.findByRole("navigation", { name: "用户消息快捷导航" });
    const barCount = () => rail.querySelectorAll("button").length;
    const label = (text: string) => rail.querySelector(`[aria-label="${text}"]`);
    await waitFor(() => expect(label("user 38")).not.toBeNull());

    // A new prompt: its message first, its text a moment later, in place.
    const prompt: ConversationMessage = { ...message(40), parts: [] };
    change(() => setStore("messages", store.messages.length, prompt));
    const text = message(40).parts[0]!;
    change(() => setStore("messages", 40, "parts", 0, text));
    await waitFor(() => expect(label("user 40")).not.toBeNull());

    // A reply streams below it: the bars drawn stay the same elements.
    change(() => setStore("messages", store.messages.length, { ...message(41), parts: [] }));
    const before = Array.from(rail.querySelectorAll("button"));
    for (const piece of ["整理", "整理完毕"]) {
      change(() =>
        setStore("messages", 41, "parts", 0, {
          ...message(41).parts[0]!,
          text: piece,
        } as ConversationMessage["parts"][number]),
      );
      await frames(1);
    }
    expect(barCount()).toBe(before.length);
    expect(Array.from(rail.querySelectorAll("button")).every((bar, i) => bar === before[i])).toBe(true);
  });
});

describe("a row drawn again", () => {
  it("finds the state its contents kept when it scrolled far away", async () => {
    const all = Array.from({ length: 200 }, (_, i) => message(i));
    let list!: HTMLDivElement;
    const Counter = (props: { index: number }) => {
      const [count, setCount] = useRowState(`count:${props.index}`, 0);
      return (
        <button type="button" data-message-id={`m${props.index}`} onClick={() => setCount((n) => n + 1)}>
          {`row ${props.index}: ${count()}`}
        </button>
      );
    };
    render(() => (
      <div ref={list}>
        <MessageRows list={() => list} messages={all} row={() => undefined}>
          {(index) => <Counter index={index} />}
        </MessageRows>
      </div>
    ));
    layOut(list);
    placeElements(list);
    list.dispatchEvent(new Event("scroll"));
    fireEvent.click(await screen.findByRole("button", { name: "row 0: 0" }));
    expect(screen.getByRole("button", { name: "row 0: 1" })).toBeTruthy();
    list.scrollTop = 100_000;
    await waitFor(() => expect(screen.queryByRole("button", { name: /^row 0:/ })).toBeNull());
    list.scrollTop = 0;
    expect(await screen.findByRole("button", { name: "row 0: 1" })).toBeTruthy();
  });
});
