import { render } from "solid-js/web";

/**
 * Starts the page in the document's #root element: loads the logging module first,
 * then the main module, and renders its root component. Throws at once when the
 * document has no #root. Resolves with the function that unmounts the page.
 */
export function startPage(doc: Document): Promise<() => void> {
  const root = doc.getElementById("root");
  if (!root) throw new Error("Root element not found");
  return mount(root);
}

async function mount(root: HTMLElement): Promise<() => void> {
  const logging = await import("../shell/logging");
  logging.installConsoleForwarding();
  const reports = await import("../shell/error-reports");
  reports.installErrorReports();
  // What the composer kept of unsent text is read before the composer is made.
  const { loadComposerRecords } = await import("../composer/composer-records");
  await loadComposerRecords();
  const { default: App } = await import("./App");
  const { keepFocus } = await import("../kit/focus-keeper");
  const dispose = render(() => <App />, root);
  const stopKeeping = keepFocus(root.ownerDocument);
  return () => {
    stopKeeping();
    dispose();
  };
}
