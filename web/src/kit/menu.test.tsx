import { cleanup, fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal, For } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportNoAnimations } from "./jsdom-animations";
import { Menu, type MenuChange, MenuItem, type MenuProps, MenuText, Popover, SubMenu } from "./Menu";

vi.setConfig({ testTimeout: 30_000 });
beforeEach(reportNoAnimations);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function menu(options: Partial<MenuProps> = {}) {
  const changes: Array<[boolean, MenuChange]> = [];
  const closed: MenuChange[] = [];
  const chosen: string[] = [];
  render(() => (
    <div>
      <button type="button">外面</button>
      <div style={{ overflow: "hidden", height: "10px" }}>
        <Menu
          label="更多操作"
          trigger="…"
          onOpenChange={(open, change) => changes.push([open, change])}
          onClosed={(change) => closed.push(change)}
          {...options}
        >
          {() => (
            <>
              <MenuItem onSelect={() => chosen.push("重命名")}>重命名</MenuItem>
              <MenuItem onSelect={() => chosen.push("删除")}>删除</MenuItem>
              <MenuItem onSelect={() => chosen.push("在文件夹中打开")} disabledReason="该项目文件夹已被删除或移动">
                在文件夹中打开
              </MenuItem>
              <MenuItem onSelect={() => chosen.push("置顶")}>置顶</MenuItem>
            </>
          )}
        </Menu>
      </div>
    </div>
  ));
  const trigger = screen.getByRole("button", { name: "更多操作" });
  const shown = () => screen.queryByRole("menu", { name: "更多操作" });
  return { trigger, shown, changes, closed, chosen };
}

/** "+" with 添加文件 and the submenu 专家, which holds 数据分析专员. */
function menuWithSubmenu(options: { opened?: () => void; chosen?: () => void } = {}) {
  render(() => (
    <Menu label="添加" trigger="+">
      {() => (
        <>
          <MenuItem onSelect={() => {}}>添加文件</MenuItem>
          <SubMenu label="专家" onOpen={options.opened}>
            <MenuItem onSelect={options.chosen ?? (() => {})}>数据分析专员</MenuItem>
          </SubMenu>
        </>
      )}
    </Menu>
  ));
}

describe("menu", () => {
  it("reads a text the arrows never reach with the item it describes", async () => {
    const user = userEvent.setup();
    render(() => (
      <Menu label="用户菜单" trigger="我">
        {() => (
          <>
            <MenuText id="balance">积分余额 2000</MenuText>
            <MenuItem describedBy="balance" onSelect={() => {}}>
              获取更多积分
            </MenuItem>
          </>
        )}
      </Menu>
    ));
    screen.getByRole("button", { name: "用户菜单" }).focus();
    await user.keyboard("{Enter}");
    const item = screen.getByRole("menuitem", { name: "获取更多积分" });
    await waitFor(() => expect(document.activeElement).toBe(item));
    expect(document.getElementById(item.getAttribute("aria-describedby") ?? "")?.textContent).toBe("积分余额 2000");
  });

  it("opens from its trigger into a portal outside the clipping list, and a choice closes it", async () => {
    const user = userEvent.setup();
    const { trigger, shown, changes, closed, chosen } = menu();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    await user.click(trigger);
    const opened = shown();
    expect(opened).not.toBeNull();
    expect(trigger.parentElement?.contains(opened)).toBe(false);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");

    await user.click(screen.getByRole("menuitem", { name: "删除" }));
    expect(chosen).toEqual(["删除"]);
    await waitFor(() => expect(shown()).toBeNull());
    await waitFor(() => expect(closed).toEqual(["choice"]));
    expect(document.activeElement).toBe(trigger);
    expect(changes).toEqual([
      [true, "trigger"],
      [false, "choice"],
    ]);
  });

  it("is driven by the keyboard: arrows skip disabled items, type-ahead, Enter, Escape", async () => {
    const user = userEvent.setup();
    const { trigger, shown, closed, chosen } = menu();
    trigger.focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("重命名"));
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(document.activeElement?.textContent).toBe("置顶");
    await user.keyboard("删");
    expect(document.activeElement?.textContent).toBe("删除");
    await user.keyboard("{Enter}");
    expect(chosen).toEqual(["删除"]);
    await waitFor(() => expect(shown()).toBeNull());

    await user.keyboard("{Enter}");
    await waitFor(() => expect(shown()).not.toBeNull());
    await user.keyboard("{Escape}");
    await waitFor(() => expect(shown()).toBeNull());
    await waitFor(() => expect(closed).toEqual(["choice", "escape"]));
    expect(document.activeElement).toBe(trigger);
  });

  it("names a disabled item with its reason and does not choose it", async () => {
    const user = userEvent.setup();
    const { trigger, chosen } = menu();
    await user.click(trigger);
    const item = screen.getByRole("menuitem", { name: "在文件夹中打开，该项目文件夹已被删除或移动" });
    expect(item.getAttribute("aria-disabled")).toBe("true");
    // Pointed at, it shows its reason at its right side at once (no delay), and not after.
    expect(screen.queryByRole("tooltip")).toBeNull();
    item.getBoundingClientRect = () => new DOMRect(100, 50, 160, 30);
    fireEvent.pointerEnter(item);
    const hint = screen.getByRole("tooltip");
    expect(hint.textContent).toBe("该项目文件夹已被删除或移动");
    expect([hint.style.left, hint.style.top]).toEqual(["268px", "65px"]);
    expect(item.getAttribute("aria-describedby")).toBe(hint.id);
    fireEvent.pointerLeave(item);
    expect(screen.queryByRole("tooltip")).toBeNull();
    await user.click(item);
    expect(chosen).toEqual([]);
  });

  it("marks the choice in force among several and opens on it, from the pointer and from the keyboard", async () => {
    const [mode, setMode] = createSignal("updated");
    render(() => (
      <Menu label="排序" trigger="排序">
        {(close) => (
          <For each={["updated", "created"]}>
            {(choice) => (
              <MenuItem
                checked={mode() === choice}
                onSelect={() => {
                  setMode(choice);
                  close();
                }}
              >
                {choice}
              </MenuItem>
            )}
          </For>
        )}
      </Menu>
    ));
    const user = userEvent.setup();
    const marked = () =>
      screen
        .getAllByRole("menuitemradio")
        .filter((item) => item.querySelector("[data-check-mark] svg"))
        .map((item) => [item.textContent, item.getAttribute("aria-checked")]);
    const trigger = screen.getByRole("button", { name: "排序" });
    await user.click(trigger);
    expect(marked()).toEqual([["updated", "true"]]);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "updated" })));
    await user.click(screen.getByRole("menuitemradio", { name: "created" }));
    await user.click(trigger);
    expect(marked()).toEqual([["created", "true"]]);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "created" })));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(document.activeElement).toBe(trigger));
    await user.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "created" })));
    // The arrows go on from there.
    await user.keyboard("{ArrowUp}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "updated" })));
  });

  it("closes on a press outside and leaves the focus where the user pressed", async () => {
    const user = userEvent.setup();
    const { trigger, shown, closed } = menu();
    await user.click(trigger);
    await user.click(screen.getByRole("button", { name: "外面" }));
    await waitFor(() => expect(shown()).toBeNull());
    await waitFor(() => expect(closed).toEqual(["outside"]));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "外面" }));
  });

  it("cannot be opened while disabled", async () => {
    const { trigger, shown } = menu({ disabled: true });
    await userEvent.setup().click(trigger);
    expect(shown()).toBeNull();
  });

  it("opens a submenu from its item with the right arrow key and chooses in it", async () => {
    const user = userEvent.setup();
    const opened = vi.fn();
    const chosen = vi.fn();
    menuWithSubmenu({ opened, chosen });
    await user.click(screen.getByRole("button", { name: "添加" }));
    await user.keyboard("{ArrowDown}{ArrowDown}");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("专家"));
    await user.keyboard("{ArrowRight}");
    const submenu = await screen.findByRole("menu", { name: "专家" });
    expect(opened).toHaveBeenCalledTimes(1);
    await user.click(submenu.querySelector("[role=menuitem]") as HTMLElement);
    expect(chosen).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it("keeps a submenu open for a pointer that leaves its item straight into it, where a press chooses", async () => {
    const user = userEvent.setup();
    const chosen = vi.fn();
    menuWithSubmenu({ chosen });
    await user.click(screen.getByRole("button", { name: "添加" }));
    const item = screen.getByRole("menuitem", { name: "专家" });
    await user.click(item);
    const submenu = await screen.findByRole("menu", { name: "专家" });
    // The pointer's last move over the menu goes away from the submenu's side; then it is on the
    // submenu's item in one step, and pressed there.
    await user.pointer([
      { target: item, coords: { clientX: 100, clientY: 10 } },
      { target: item, coords: { clientX: 80, clientY: 10 } },
    ]);
    vi.spyOn(submenu, "getBoundingClientRect").mockReturnValue(new DOMRect(300, 0, 200, 100));
    const expert = within(submenu).getByRole("menuitem", { name: "数据分析专员" });
    await user.pointer({ target: expert, coords: { clientX: 350, clientY: 20 } });
    expect(screen.queryByRole("menu", { name: "专家" })).toBe(submenu);
    await user.pointer({ keys: "[MouseLeft]", target: expert, coords: { clientX: 350, clientY: 20 } });
    expect(chosen).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it("closes only the submenu on Escape in it, with the focus back on its item", async () => {
    const user = userEvent.setup();
    menuWithSubmenu();
    const trigger = screen.getByRole("button", { name: "添加" });
    trigger.focus();
    await user.keyboard("{Enter}{ArrowDown}{ArrowRight}");
    const submenu = await screen.findByRole("menu", { name: "专家" });
    await waitFor(() => expect(submenu.contains(document.activeElement)).toBe(true));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("menu", { name: "专家" })).toBeNull());
    expect(screen.getByRole("menu", { name: "添加" })).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.textContent).toBe("专家"));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(trigger));
  });
});

describe("popover", () => {
  it("stays open for presses inside, even on content that is replaced, and closes outside or on Escape", async () => {
    const user = userEvent.setup();
    const [open, setOpen] = createSignal(false);
    const [level, setLevel] = createSignal(0);
    let anchor: HTMLButtonElement | undefined;
    render(() => (
      <div>
        <button type="button">外面</button>
        <button type="button" ref={anchor} onClick={() => setOpen(!open())}>
          工作区
        </button>
        <Popover label="工作区文件" open={open()} onOpenChange={setOpen} anchor={() => anchor}>
          {/* Each press replaces the row, as opening a folder re-renders the tree. */}
          <button type="button" onClick={() => setLevel(level() + 1)}>
            {`文件夹 ${level()}`}
          </button>
        </Popover>
      </div>
    ));
    const shown = () => screen.queryByRole("dialog", { name: "工作区文件" });
    await user.click(screen.getByRole("button", { name: "工作区" }));
    expect(shown()).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "文件夹 0" }));
    await user.click(screen.getByRole("button", { name: "文件夹 1" }));
    expect(shown()).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "工作区" }));
    await waitFor(() => expect(shown()).toBeNull());

    await user.click(screen.getByRole("button", { name: "工作区" }));
    await user.click(screen.getByRole("button", { name: "外面" }));
    await waitFor(() => expect(shown()).toBeNull());
    await user.click(screen.getByRole("button", { name: "工作区" }));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(shown()).toBeNull());
  });
});
