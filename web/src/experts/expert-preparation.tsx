// The start-up preparation of the expert catalogue: fetch and check the catalogue, hand it to
// the native side, which installs the experts' skills and answers with the catalogue as
// prepared. The screen covers the window while it runs or after it failed.
import {
  type Accessor,
  createEffect,
  createMemo,
  createSignal,
  type JSX,
  Match,
  on,
  onCleanup,
  type ParentProps,
  Show,
  Switch,
} from "solid-js";
import { Button } from "../kit/Button";
import { errorText, invoke } from "../shell/bridge";
import { type Expert, type ExpertCatalog, validateExpertCatalog } from "./expert-catalogue";
import { connectionFailureText } from "../account/api-client";
import { serviceAwayFailure } from "../account/service-away";
import { ApiError, type CatalogueFetcher, fetchExpertCatalogue } from "./service-request";

export type PreparationStatus = "idle" | "loading" | "ready" | "error";

export const SIGN_IN_FIRST = "请先登录";
export const PREPARATION_FAILED = "启动准备失败，请检查网络后重试";

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof Error && error.name === "AbortError");
}

/**
 * `serviceAway` answers the failure that found the service away at this start (null when it is
 * not known away): the catalogue is then not asked for again, and the catalogue installed on disk
 * is prepared at once instead of after a second wait for a service that does not answer.
 */
export function createExpertPreparation(
  accessToken: Accessor<string | null>,
  fetchCatalogue: CatalogueFetcher = fetchExpertCatalogue,
  serviceAway: () => Error | null = serviceAwayFailure,
) {
  const [status, setStatus] = createSignal<PreparationStatus>("idle");
  const [error, setError] = createSignal<string | null>(null);
  const [catalog, setCatalog] = createSignal<ExpertCatalog | null>(null);
  let controller: AbortController | null = null;

  function reset() {
    controller?.abort();
    controller = null;
    setCatalog(null);
    setStatus("idle");
    setError(null);
  }

  async function prepare(): Promise<ExpertCatalog> {
    reset();
    const mine = new AbortController();
    controller = mine;
    const { signal } = mine;
    setStatus("loading");
    let failure: unknown = null;
    try {
      const token = accessToken();
      if (!token) throw new Error(SIGN_IN_FIRST);
      let experts: Expert[] | null = null;
      const away = serviceAway();
      if (away) {
        console.warn("[experts] the service is away; preparing the installed catalogue", errorText(away));
        failure = away;
      } else {
        try {
          experts = validateExpertCatalog(await fetchCatalogue(token, signal)).experts;
        } catch (fetchError) {
          if (isAbort(fetchError, signal)) throw fetchError;
          console.warn("[experts] catalogue fetch failed", errorText(fetchError));
          failure = fetchError;
        }
      }
      let prepared: unknown;
      try {
        prepared = await invoke<unknown>("morvanta_prepare_expert_skills", { experts });
      } catch (commandError) {
        throw failure ?? commandError;
      }
      if (signal.aborted) throw new DOMException("aborted", "AbortError");
      const result: ExpertCatalog = {
        schema_version: 1,
        experts: Array.isArray(prepared) ? (prepared as Expert[]) : [],
      };
      setCatalog(result);
      setStatus("ready");
      return result;
    } catch (thrown) {
      if (isAbort(thrown, signal)) throw thrown;
      const message =
        (thrown instanceof ApiError && thrown.status < 500) ||
        (thrown instanceof Error && thrown.message === SIGN_IN_FIRST)
          ? (thrown as Error).message
          : connectionFailureText(thrown, PREPARATION_FAILED);
      setStatus("error");
      setError(message);
      throw new Error(message);
    } finally {
      if (controller === mine) controller = null;
    }
  }

  return { status, error, catalog, prepare, reset, cancel: reset };
}
export type ExpertPreparation = ReturnType<typeof createExpertPreparation>;

/**
 * Pauses before a failed preparation is tried again by itself (the last one repeats): a service
 * that comes back, or a download cut short, raises no event the page could wait for.
 */
export const PREPARATION_RETRY_PAUSES_MS = [5_000, 10_000, 20_000, 30_000];

/**
 * The window's preparation screen until the first preparation is ready. A later preparation (an
 * engine started again, at a send) runs behind the page, which stays as it is; a failure of it is
 * told by whoever started it.
 */
export function ExpertPreparationScreen(
  props: ParentProps<{ status: PreparationStatus; error: string | null; onRetry: () => void }>,
): JSX.Element {
  // Once shown, the screen stays until a preparation is ready: a retry passes through "idle" while
  // the engine starts again, and the page behind must not show meanwhile.
  let readyOnce = false;
  let shownOnce = false;
  const screenShown = createMemo(() => {
    if (props.status === "ready") readyOnce = true;
    const shown =
      !readyOnce && (props.status === "loading" || props.status === "error" || (shownOnce && props.status === "idle"));
    if (shown) shownOnce = true;
    return shown;
  });
  // A failed first preparation is not final: it is tried again after each pause, and at once when
  // the browser says the network is back, until one succeeds.
  let failures = 0;
  createEffect(
    on(
      () => props.status,
      (status) => {
        if (status === "ready") failures = 0;
        if (status !== "error" || !screenShown()) return;
        const pause = PREPARATION_RETRY_PAUSES_MS[Math.min(failures, PREPARATION_RETRY_PAUSES_MS.length - 1)]!;
        failures += 1;
        const retry = () => props.onRetry();
        const timer = setTimeout(retry, pause);
        window.addEventListener("online", retry);
        onCleanup(() => {
          clearTimeout(timer);
          window.removeEventListener("online", retry);
        });
      },
    ),
  );
  return (
    <Show when={screenShown()} fallback={props.children}>
      <section
        aria-label="应用启动准备"
        class="flex h-full flex-col items-center justify-center gap-[12px] bg-[var(--bg-page)] px-[24px] text-center"
      >
        <img src="/favicon-32x32.png" alt="" width={40} height={40} class="h-[40px] w-[40px]" />
        <Switch>
          <Match when={props.status === "loading" || props.status === "idle"}>
            <p role="status" class="text-[16px] font-medium text-[var(--text-primary)]">
              正在准备专家能力…
            </p>
            <p class="text-[13px] text-[var(--text-secondary)]">首次准备可能需要一些时间，完成后即可开始使用。</p>
          </Match>
          <Match when={props.status === "error"}>
            <h1 class="text-[16px] font-medium text-[var(--text-primary)]">启动准备未完成</h1>
            <p role="alert" class="text-[13px] text-[var(--text-secondary)]">
              {props.error}
            </p>
            <Button onClick={() => props.onRetry()}>重试</Button>
          </Match>
        </Switch>
      </section>
    </Show>
  );
}
