import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { reportNoAnimations } from "./jsdom-animations";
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
