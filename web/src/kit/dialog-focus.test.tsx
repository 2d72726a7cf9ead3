import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { reportNoAnimations } from "./jsdom-animations";
import { Dialog } from "@kobalte/core/dialog";
import { createDialogFocus } from "./dialog-focus";
import { Menu, MenuItem } from "./Menu";
import { RenameDialog } from "./RenameDialog";

vi.setConfig({ testTimeout: 30_000 });
beforeEach(reportNoAnimations);
afterEach(cleanup);

it("focuses the field on every open and gives the focus back to the opener after Escape", async () => {
  const user = userEvent.setup();
  const [open, setOpen] = createSignal(false);
  render(() => (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        重命名
      </button>
      <RenameDialog open={open()} onOpenChange={setOpen} currentTitle="旧标题" onSave={async () => {}} />
    </>
  ));
  const opener = screen.getByRole("button", { name: "重命名" });
  for (let round = 0; round < 2; round++) {
    await user.click(opener);
    const field = await screen.findByDisplayValue("旧标题");
    await waitFor(() => expect(document.activeElement).toBe(field));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByTestId("rename-dialog")).toBeNull());
    expect(document.activeElement).toBe(opener);
  }
});

it("gives the focus back to the menu's trigger when the dialog was opened from a menu", async () => {
  const user = userEvent.setup();
  const [open, setOpen] = createSignal(false);
  render(() => (
    <>
      <Menu label="更多操作" trigger="…">
        {() => <MenuItem onSelect={() => setOpen(true)}>重命名</MenuItem>}
      </Menu>
      <RenameDialog open={open()} onOpenChange={setOpen} currentTitle="旧标题" onSave={async () => {}} />
    </>
  ));
  const trigger = screen.getByRole("button", { name: "更多操作" });
  await user.click(trigger);
  await user.click(screen.getByRole("menuitem", { name: "重命名" }));
  const field = await screen.findByDisplayValue("旧标题");
  await waitFor(() => expect(document.activeElement).toBe(field));
  await user.keyboard("{Escape}");
  await waitFor(() => expect(screen.queryByTestId("rename-dialog")).toBeNull());
  await waitFor(() => expect(document.activeElement).toBe(trigger));
});

it.each(["{Enter}", " "])(
  "keeps a dialog opened with %s on a menu item open on its field, the key going no further",
  async (key) => {
    const user = userEvent.setup();
    const [open, setOpen] = createSignal(false);
    const saved = vi.fn(async () => {});
    render(() => (
      <>
        <Menu label="更多操作" trigger="…">
          {() => <MenuItem onSelect={() => setOpen(true)}>重命名</MenuItem>}
        </Menu>
        <RenameDialog open={open()} onOpenChange={setOpen} currentTitle="旧标题" onSave={saved} />
      </>
    ));
    screen.getByRole("button", { name: "更多操作" }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "重命名" })));
    await user.keyboard(key);
    const field = await screen.findByDisplayValue("旧标题");
    await waitFor(() => expect(document.activeElement).toBe(field));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByTestId("rename-dialog")).not.toBeNull();
    expect((field as HTMLInputElement).value).toBe("旧标题");
    // The next press of the key is the person's own again.
    await user.clear(field);
    await user.type(field, "新标题{Enter}");
    await waitFor(() => expect(saved).toHaveBeenCalledWith("新标题"));
  },
);

it.each([
  ["its first field rather than its close button", true, () => screen.getByRole("textbox", { name: "兑换码" })],
  ["its first control, without a field, and keeps it", false, () => screen.getByRole("button", { name: "关闭" })],
])("a dialog chosen from a menu with the keyboard opens on %s", async (_case, withField, expected) => {
  const user = userEvent.setup();
  const [open, setOpen] = createSignal(false);
  render(() => (
    <>
      <Menu label="更多操作" trigger="…">
        {() => <MenuItem onSelect={() => setOpen(true)}>删除</MenuItem>}
      </Menu>
      <Dialog open={open()} onOpenChange={setOpen}>
        <Dialog.Portal>
          <Dialog.Content {...createDialogFocus()}>
            <Dialog.CloseButton aria-label="关闭">×</Dialog.CloseButton>
            {withField ? <input aria-label="兑换码" /> : null}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog>
    </>
  ));
  screen.getByRole("button", { name: "更多操作" }).focus();
  await user.keyboard("{Enter}");
  await waitFor(() => expect(document.activeElement?.textContent).toBe("删除"));
  await user.keyboard("{Enter}");
  await waitFor(() => expect(document.activeElement).toBe(expected()));
  // The menu, gone meanwhile, does not take it back to its trigger.
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(document.activeElement).toBe(expected());
});

it("gives the focus to the shown view's prompt box when a dialog that opened by itself closes", async () => {
  const user = userEvent.setup();
  const [open, setOpen] = createSignal(true);
  const focus = createDialogFocus();
  render(() => (
    <>
      <div hidden>
        <div role="textbox" aria-label="隐藏视图的输入框" contentEditable data-focus-home="" />
      </div>
      <div role="textbox" aria-label="输入框" contentEditable data-focus-home="" />
      <Dialog open={open()} onOpenChange={setOpen} modal>
        <Dialog.Portal>
          <Dialog.Content
            aria-label="公告"
            onOpenAutoFocus={focus.onOpenAutoFocus}
            onCloseAutoFocus={focus.onCloseAutoFocus}
          >
            <button type="button" onClick={() => setOpen(false)}>
              我已知晓
            </button>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog>
    </>
  ));
  await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "我已知晓" })));
  await user.keyboard("{Enter}");
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  await waitFor(() =>
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "输入框", hidden: true })),
  );
});
