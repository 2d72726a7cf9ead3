import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bindPreviewLinks } from "../artifacts/previewers/preview-frame";
import { clearToasts, visibleToasts } from "../kit/toast";
import { ErrorNotice, HELP_CENTRE_OPEN_FAILED_TEXT } from "../errors/notices";
import { installFakeBridge } from "../shell/fake-bridge";
import { LINK_OPEN_FAILED_TEXT } from "../shell/open-url";

// On a desktop without a browser the opener refuses every address: a press on a link must
// then say so rather than do nothing visible.
describe("a link that nothing on the desktop can open", () => {
  beforeEach(() => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { documentation_site: "https://docs.example/" });
    installFakeBridge(async (command) => {
      if (command === "plugin:opener|open_url") throw new Error("no application opens https addresses");
      return null;
    });
  });
  afterEach(() => {
    cleanup();
    clearToasts();
    vi.unstubAllGlobals();
  });

  it.each([
    [
      "the help centre of an error notice",
      () => {
        render(() => <ErrorNotice part={{ text: "当前Key已失效，请联系客服处理", errorCode: "ERR_20301" }} />);
        fireEvent.click(screen.getByText("联系客服"));
      },
      HELP_CENTRE_OPEN_FAILED_TEXT,
    ],
    [
      "a web link inside a file preview",
      () => {
        const frame = document.implementation.createHTMLDocument("preview");
        frame.body.innerHTML = '<p><a href=" https://example.com/report ">报告</a></p>';
        bindPreviewLinks(frame);
        frame.querySelector("a")?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      },
      LINK_OPEN_FAILED_TEXT,
    ],
  ])("%s shows why", async (_name, press, text) => {
    press();
    await waitFor(() => expect(visibleToasts().map((t) => t.message)).toEqual([text]));
  });
});
