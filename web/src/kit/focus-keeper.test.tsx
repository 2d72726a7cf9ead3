import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal, For, Show } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { keepFocus } from "./focus-keeper";

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
  cleanup();
});

// Lets the keeper's observer and its queued check run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const focusedName = () => {
  const active = document.activeElement;
  return active === document.body ? "body" : (active?.getAttribute("aria-label") ?? active?.textContent);
};

function Page() {
  const [rows, setRows] = createSignal(["甲", "乙", "丙"]);
  const [viewShown, setViewShown] = createSignal(true);
  const [dialog, setDialog] = createSignal(false);
  const remove = (name: string) => setRows((all) => all.filter((row) => row !== name));
  return (
    <>
      <button type="button" onClick={() => setDialog(true)}>
        打开
      </button>
      <ul>
        <For each={rows()}>
          {(row) => (
            <li>
              <button type="button">{row}</button>
              <button type="button" aria-label={`删除${row}`} onClick={() => remove(row)} />
            </li>
          )}
        </For>
      </ul>
      <div hidden={!viewShown()}>
        <button type="button" onClick={() => setViewShown(false)}>
          离开
        </button>
      </div>
      <button type="button" onClick={() => setViewShown(true)}>
        回来
      </button>
      <p>说明文字</p>
      <Show when={dialog()}>
        <div role="dialog" aria-label="对话框">
          <input aria-label="字段" />
          <Show when={dialog()}>
            <button type="button" onClick={(event) => event.currentTarget.remove()}>
              消失
            </button>
          </Show>
        </div>
      </Show>
    </>
  );
}

describe("keepFocus", () => {
  it.each([
    ["a removed row's button goes to the next row", "删除乙", "丙"],
    ["the last row's button goes back to the row before", "删除丙", "删除乙"],
    ["a control hidden with its view goes to the next shown control", "离开", "回来"],
    ["a control removed inside a dialog stays in the dialog", "消失", "字段"],
  ])("%s", async (_name, pressed, expected) => {
    render(() => <Page />);
    stop = keepFocus(document);
    if (pressed === "消失") {
      screen.getByRole("button", { name: "打开" }).focus();
      await userEvent.keyboard("{Enter}");
      screen.getByRole("textbox", { name: "字段" }).focus();
    }
    const button = screen.getByRole("button", { name: pressed });
    button.focus();
    await userEvent.keyboard("{Enter}");
    await settle();
    expect(focusedName()).toBe(expected);
  });

  it("leaves the focus where the person left it on purpose", async () => {
    render(() => <Page />);
    stop = keepFocus(document);
    screen.getByRole("button", { name: "甲" }).focus();
    await userEvent.click(screen.getByText("说明文字"));
    expect(focusedName()).toBe("body");
    screen.getByRole("button", { name: "删除乙" }).setAttribute("data-changed", "");
    screen.getByText("说明文字").textContent = "变了";
    await settle();
    expect(focusedName()).toBe("body");
  });

  it("gives a view's control back when the view shows again", async () => {
    render(() => <Page />);
    stop = keepFocus(document);
    screen.getByRole("button", { name: "离开" }).focus();
    await userEvent.keyboard("{Enter}");
    await settle();
    expect(focusedName()).toBe("回来");
    await userEvent.keyboard("{Enter}");
    await settle();
    // 回来 stays usable, so the focus stays on it: nothing was lost.
    expect(focusedName()).toBe("回来");
  });
});
