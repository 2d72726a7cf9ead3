import { createSignal, type JSX, onMount } from "solid-js";
import { errorText, invoke } from "./bridge";

type VersionState = { kind: "loading" } | { kind: "ready"; version: string } | { kind: "error"; message: string };

/** The application's version as the shell reports it ("plugin:app|version"). */
export function AppVersion(): JSX.Element {
  const [state, setState] = createSignal<VersionState>({ kind: "loading" });
  onMount(() => {
    invoke<unknown>("plugin:app|version").then(
      (answer) => {
        if (typeof answer === "string") setState({ kind: "ready", version: answer });
        else setState({ kind: "error", message: "plugin:app|version answered something other than a text" });
      },
      (error: unknown) => setState({ kind: "error", message: errorText(error) }),
    );
  });
  const text = () => {
    const s = state();
    if (s.kind === "ready") return s.version;
    if (s.kind === "error") return s.message;
    return "正在读取版本…";
  };
  return (
    <span data-testid="app-version" data-state={state().kind}>
      {text()}
    </span>
  );
}
