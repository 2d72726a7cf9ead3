import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import App from "./App";
import { installFakeBridge } from "./fake-bridge";

afterEach(cleanup);

async function shownVersion() {
  render(() => <App />);
  const element = screen.getByTestId("app-version");
  await waitFor(() => expect(element.dataset.state).not.toBe("loading"));
  return { state: element.dataset.state, text: element.textContent };
}

describe("App", () => {
  it("shows the product name and, while waiting, that the version is being read", () => {
    installFakeBridge(() => new Promise(() => {}));
    render(() => <App />);
    expect(screen.getByRole("heading").textContent).toBe("Velquor");
    expect(screen.getByTestId("app-version")).toMatchObject({ textContent: "正在读取版本…" });
  });

  it("asks the shell for the version once and shows the answer", async () => {
    const { bridge } = installFakeBridge(async () => "0.11.1");
    expect(await shownVersion()).toEqual({ state: "ready", text: "0.11.1" });
    expect(bridge.invoke.mock.calls).toEqual([["plugin:app|version", undefined]]);
  });

  it.each([
    ["the shell's error text", () => Promise.reject("plugin app not allowed"), "plugin app not allowed"],
    ["an Error's message", () => Promise.reject(new Error("bridge closed")), "bridge closed"],
    [
      "that a non-text answer is wrong",
      async () => ({ version: "0.11.1" }),
      "plugin:app|version answered something other than a text",
    ],
  ])("shows %s on failure", async (_what, answer, text) => {
    installFakeBridge(answer);
    expect(await shownVersion()).toEqual({ state: "error", text });
  });

  it("outside the desktop shell shows why there is no version", async () => {
    expect(await shownVersion()).toEqual({
      state: "error",
      text: 'cannot call "plugin:app|version": the page is not running inside the Velquor desktop shell',
    });
  });
});
