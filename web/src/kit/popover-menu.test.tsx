import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { type MenuChange, MenuItem, PopoverMenu, type PopoverMenuProps } from "./PopoverMenu";

afterEach(cleanup);

function menu(options: Partial<PopoverMenuProps> = {}) {
  const changes: Array<[boolean, MenuChange]> = [];
  const chosen = vi.fn();
  render(() => (
    <div>
      <p>外面</p>
      <PopoverMenu
        label="更多操作"
        trigger="…"
        onOpenChange={(open, change) => changes.push([open, change])}
        {...options}
      >
        {(close) => (
          <>
            <MenuItem
              onSelect={() => {
                chosen();
                close();
              }}
            >
              重命名
            </MenuItem>
            <p>说明</p>
          </>
        )}
      </PopoverMenu>
    </div>
  ));
  const trigger = screen.getByRole("button", { name: "更多操作" });
  const isOpen = () => screen.queryByRole("menu", { name: "更多操作" }) !== null;
  return { trigger, isOpen, changes, chosen };
}

describe("popover menu", () => {
  it("opens and closes from its trigger and closes after a choice", async () => {
    const user = userEvent.setup();
    const { trigger, isOpen, changes, chosen } = menu();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    await user.click(trigger);
    expect(isOpen()).toBe(true);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    await user.click(screen.getByText("说明"));
    expect(isOpen()).toBe(true);
    await user.click(trigger);
    expect(isOpen()).toBe(false);
    await user.click(trigger);
    await user.click(screen.getByRole("menuitem", { name: "重命名" }));
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(isOpen()).toBe(false);
    expect(changes).toEqual([
      [true, "trigger"],
      [false, "trigger"],
      [true, "trigger"],
      [false, "choice"],
    ]);
  });

  it.each([
    // [options, closed by a press outside, closed by a click event outside alone, closed by Escape]
    [{}, true, false, true],
    [{ outsidePress: "click" as const, closeOnEscape: false }, false, true, false],
  ])(
    "with %o closes on a press outside: %s, a click event alone: %s, Escape: %s",
    async (options, byPress, byClick, byEscape) => {
      const { trigger, isOpen, changes } = menu(options);
      const outside = screen.getByText("外面");
      const reopen = () => !isOpen() && fireEvent.click(trigger);

      fireEvent.click(trigger);
      fireEvent.pointerDown(outside);
      expect(isOpen()).toBe(!byPress);
      reopen();
      fireEvent.click(outside);
      expect(isOpen()).toBe(!byClick);
      reopen();
      fireEvent.keyDown(document, { key: "Escape" });
      expect(isOpen()).toBe(!byEscape);
      expect(changes.filter(([open]) => !open).map(([, change]) => change)).toEqual(
        [byPress && "outside", byClick && "outside", byEscape && "escape"].filter(Boolean),
      );
    },
  );

  it("cannot be opened while disabled", async () => {
    const { trigger, isOpen } = menu({ disabled: true });
    await userEvent.setup().click(trigger);
    expect(isOpen()).toBe(false);
  });
});
