import { createSignal, onMount, type JSX } from "solid-js";
import { errorText, invoke } from "./bridge";

type VersionState =
  | { kind: "loading" }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string };

/** The page's root component. */
export default function App(): JSX.Element {
  const [version, setVersion] = createSignal<VersionState>({ kind: "loading" });

  onMount(() => {
    invoke<unknown>("plugin:app|version").then(
      (answer) => {
        if (typeof answer === "string") setVersion({ kind: "ready", version: answer });
        else setVersion({ kind: "error", message: "plugin:app|version answered something other than a text" });
      },
      (error: unknown) => setVersion({ kind: "error", message: errorText(error) }),
    );
  });

  const text = () => {
    const state = version();
    if (state.kind === "ready") return state.version;
    if (state.kind === "error") return state.message;
    return "正在读取版本…";
  };

  return (
    <main class="flex h-screen flex-col items-center justify-center gap-2">
      <h1 class="text-2xl font-semibold tracking-tight">Velquor</h1>
      <p class="flex max-w-full flex-wrap justify-center gap-x-2 px-6 text-center text-sm text-gray-slate-11">
        <span>版本</span>
        <span
          data-testid="app-version"
          data-state={version().kind}
          class={version().kind === "ready" ? "text-gray-slate-12" : "text-gray-slate-9"}
        >
          {text()}
        </span>
      </p>
    </main>
  );
}
