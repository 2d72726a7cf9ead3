// One preview tab's panel: the header with the open-with menu, and the file shown by the
// previewer its name calls for. Every file is checked to be a regular file under its
// previewer's size ceiling before a byte of it is read.
import CheckMark from "lucide-solid/icons/check";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import {
  createEffect,
  createMemo,
  createResource,
  createSignal,
  type JSX,
  Match,
  on,
  onCleanup,
  Show,
  Switch,
  untrack,
} from "solid-js";
import { track } from "../analytics/analytics";
import { MarkdownContent } from "../conversation/MarkdownContent";
import { toast } from "../kit/toast";
import { invoke } from "../shell/bridge";
import { files, opener } from "../shell/native";
import { artifactIdentity } from "./artifact-identity";
import { regularFileInfo } from "./file-presence";
import { FRAME_SANDBOX, prepareHtml } from "./html-preview";
import { OpenWithMenu, OPEN_WITH_FAILED_TEXT, REVEAL_FAILED_TEXT } from "./OutputArtifactCard";
import { PreviewNotice } from "./PreviewNotice";
import { ceilingInMb, choosePreviewer, SIZE_CEILINGS, sizeInMb } from "./previewer-choice";
import { artifactPreviews } from "./previews";
import { DocumentPreview } from "./previewers/DocumentPreview";
import { bindPreviewLinks } from "./previewers/preview-frame";
import { frameZoomStyle, type PreviewScale, zoomFactor } from "./previewers/scale";
import { previewScrollKeeper } from "./previewers/scroll-keeper";
import { SourcePreview } from "./previewers/SourcePreview";
import { TablePreview } from "./previewers/TablePreview";
import { ZoomMenu } from "./previewers/ZoomMenu";

const HINT_MS = 3000;
type Check = { state: "ok"; size: number } | { state: "too-large"; size: number } | { state: "missing" };

export function PreviewPanel(props: {
  owner: string;
  path: string;
  refreshVersion: number;
  openSource: string;
  active: boolean;
  /** Shown at the header's end, after the open-with menu. */
  headerEnd?: JSX.Element;
}): JSX.Element {
  const choice = () => choosePreviewer(props.path);
  const watch = artifactPreviews.watch;
  const entry = () => watch.previewWatchEntry(props.owner, props.path);
  /** Reopening the tab or a confirmed change on disk reads the file again. */
  const reloadKey = createMemo(() => props.refreshVersion + (entry()?.version ?? 0));
  // One value per file and reload: the resources below read again only when it changes.
  const readKey = createMemo(() => `${reloadKey()}\u0000${props.path}`);
  const report = (result: boolean | "too-large") => watch.reportLoadResult(props.owner, props.path, result);
  const [hint, setHint] = createSignal(false);
  let hintTimer: ReturnType<typeof setTimeout> | undefined;
  createEffect(() => {
    entry();
    if (!props.active || !watch.acknowledgeUpdateHint(props.owner, props.path)) return;
    setHint(true);
    clearTimeout(hintTimer);
    hintTimer = setTimeout(() => setHint(false), HINT_MS);
  });
  onCleanup(() => clearTimeout(hintTimer));
  const name = () => props.path.split("/").pop() || props.path;
  const failed = new Set<string>();
  const reportFailure = (title: string) => {
    const key = `${artifactIdentity(props.path).artifact_id}\u0000${title}`;
    if (failed.has(key)) return;
    failed.add(key);
    track("preview_failed", { ...artifactIdentity(props.path), error_type: title });
  };

  const [check] = createResource(readKey, async (): Promise<Check> => {
    const path = props.path;
    const info = await regularFileInfo(path);
    if (!info) {
      report(false);
      return { state: "missing" };
    }
    const kind = choice().kind;
    const ceiling = kind === "unsupported" ? 0 : SIZE_CEILINGS[kind];
    if (info.size <= ceiling) return { state: "ok", size: info.size };
    report("too-large");
    setHint(false);
    return { state: "too-large", size: info.size };
  });
  const textKind = () => ["html", "markdown"].includes(choice().kind);
  const [text] = createResource(
    () => (check()?.state === "ok" && textKind() ? readKey() : false),
    async () => {
      const path = props.path;
      try {
        const read = await files.readTextFile(path);
        report(true);
        return read;
      } catch (error) {
        report(false);
        throw error;
      }
    },
  );
  // A reload keeps the last text of the same file on screen; an unfocused panel keeps its frame.
  const [shownText, setShownText] = createSignal<string | null>(null);
  createEffect(
    on(
      () => props.path,
      () => setShownText(null),
    ),
  );
  createEffect(() => {
    if (text.state === "ready") setShownText(text());
  });
  const [htmlDoc, setHtmlDoc] = createSignal<string | null>(null);
  // The frame's document is replaced on every new text: the reader's place is taken before and
  // put back once the new document has loaded.
  const htmlPlace = previewScrollKeeper(() => props.active);
  createEffect(() => {
    const current = shownText();
    if (!props.active || current === null || choice().kind !== "html") return;
    const prepared = prepareHtml(current);
    if (prepared === untrack(htmlDoc)) return;
    htmlPlace.capture();
    htmlPlace.pause(true);
    setHtmlDoc(prepared);
  });
  const htmlLoaded = (frame: HTMLIFrameElement) => {
    const document = frame.contentDocument;
    if (!document?.documentElement) return;
    htmlPlace.follow((document.scrollingElement as HTMLElement | null) ?? document.documentElement, props.path);
    htmlPlace.pause(false);
    htmlPlace.restore();
    bindPreviewLinks(document);
  };
  const previewed = new Set<string>();
  createEffect(
    on(htmlDoc, (doc) => {
      const identity = artifactIdentity(props.path);
      if (doc === null || previewed.has(identity.artifact_id)) return;
      previewed.add(identity.artifact_id);
      track("html_artifact_previewed", { ...identity, open_source: props.openSource });
    }),
  );

  const reveal = async () => {
    track("artifact_reveal_clicked", { ...artifactIdentity(props.path), source: "preview_sidebar" });
    try {
      await opener.revealItemInDir(props.path);
    } catch {
      track("artifact_open_failed", { ...artifactIdentity(props.path), error_type: "reveal_failed" });
      toast.error(REVEAL_FAILED_TEXT);
    }
  };
  const openWith = async (applicationPath: string) => {
    try {
      await invoke("open_artifact_with_application", { path: props.path, applicationPath });
    } catch {
      track("artifact_open_failed", { ...artifactIdentity(props.path), error_type: "open_with_failed" });
      toast.error(OPEN_WITH_FAILED_TEXT);
    }
  };

  const notice = (title: string, description: string) => {
    reportFailure(title);
    return <PreviewNotice path={props.path} title={title} description={description} />;
  };
  /** Names the ceiling of the previewer that refused the file. */
  const tooLarge = (size: number) => {
    const kind = choice().kind;
    const limit = kind === "unsupported" ? 0 : ceilingInMb(kind);
    return (
      <PreviewNotice
        path={props.path}
        title="文件过大，已暂停预览"
        description={`文件大小为 ${sizeInMb(size)} MB，超过 ${limit} MB。 内置预览可能影响应用响应，建议使用外部应用打开。`}
      />
    );
  };
  const [scale, setScale] = createSignal<PreviewScale>(100);
  const [fitPercent, setFitPercent] = createSignal(100);
  createEffect(
    on(
      () => choice().kind,
      (kind) => setScale(kind === "pdf" || kind === "word" || kind === "presentation" ? "fit" : 100),
    ),
  );
  const loading = (
    <div
      role="status"
      aria-live="polite"
      class="flex h-full items-center justify-center gap-[6px] text-[13px] text-gray-slate-10"
    >
      <LoaderCircle size={16} aria-hidden="true" class="shrink-0 animate-spin" />
      加载中...
    </div>
  );

  return (
    <section aria-label={`预览 ${name()}`} class="relative flex h-full flex-col">
      <div class="flex h-[46px] shrink-0 items-center justify-between px-[8px]">
        <ZoomMenu
          scale={scale()}
          fitPercent={fitPercent()}
          onChange={(next, previous) => {
            track("preview_zoom_changed", {
              ...artifactIdentity(props.path),
              previous_scale: previous,
              scale: next,
            });
            setScale(next);
          }}
        />
        <div class="flex items-center gap-[4px]">
          <OpenWithMenu
            path={() => props.path}
            onReveal={() => void reveal()}
            onOpenWith={(a) => void openWith(a.path)}
          />
          {props.headerEnd}
        </div>
      </div>
      {/* Also beside a previewer's error notice: that is where a failed reload is retried. A file
          without a previewer has nothing to reload. */}
      <Show when={props.active && entry()?.failed && !entry()?.unreachable && choice().kind !== "unsupported"}>
        <button
          type="button"
          onClick={() => watch.requestReload(props.owner, props.path)}
          class="flex items-center justify-center gap-[4px] bg-amber-50 py-[4px] text-[12px] text-amber-700"
        >
          <TriangleAlert size={12} aria-hidden="true" />
          刷新以查看最新内容
        </button>
      </Show>
      <Show when={hint()}>
        <p
          role="status"
          class="absolute left-1/2 top-[9px] z-10 -translate-x-1/2 whitespace-nowrap rounded-[6px] bg-white px-[10px] py-[4px] text-[12px] shadow"
        >
          <CheckMark size={12} aria-hidden="true" class="inline" /> 已更新至最新版本
        </p>
      </Show>
      <div class="min-h-0 flex-1 overflow-auto">
        <Switch fallback={loading}>
          <Match when={choice().kind === "unsupported"}>{notice(choice().title, choice().description)}</Match>
          <Match when={check()?.state === "missing"}>{notice("无法读取该文件", "请确认文件仍然存在并可访问")}</Match>
          <Match when={check()?.state === "too-large" && check()}>
            {(c) => tooLarge((c() as { size: number }).size)}
          </Match>
          <Match when={check()?.state === "ok" && !textKind() && choice().kind}>
            {(kind) => {
              const common = {
                get path() {
                  return props.path;
                },
                get reloadKey() {
                  return reloadKey();
                },
                get scale() {
                  return scale();
                },
                get focused() {
                  return props.active;
                },
                errorView: () => notice(choice().title, choice().description),
                loadingView: () => loading,
                tooLargeView: tooLarge,
                onResult: (result: boolean | "too-large") => {
                  if (result === "too-large") setHint(false);
                  report(result);
                },
                onFitPercent: setFitPercent,
              };
              return (
                <Switch>
                  <Match when={kind() === "csv" || kind() === "spreadsheet"}>
                    <TablePreview {...common} kind={kind() as "csv" | "spreadsheet"} />
                  </Match>
                  <Match when={kind() === "source"}>
                    <SourcePreview {...common} />
                  </Match>
                  <Match when={kind() === "pdf" || kind() === "word" || kind() === "presentation"}>
                    <DocumentPreview {...common} kind={kind() as "pdf" | "word" | "presentation"} />
                  </Match>
                </Switch>
              );
            }}
          </Match>
          <Match when={shownText() === null && text.error}>{notice(choice().title, choice().description)}</Match>
          <Match when={choice().kind === "html" && htmlDoc()}>
            {(doc) => (
              <iframe
                title={`HTML 预览：${name()}`}
                sandbox={FRAME_SANDBOX}
                srcdoc={doc()}
                onLoad={(event) => htmlLoaded(event.currentTarget)}
                class="h-full w-full bg-white"
                style={frameZoomStyle(scale())}
              />
            )}
          </Match>
          <Match when={choice().kind === "markdown" && shownText() !== null}>
            <div class="p-[16px]" style={{ zoom: zoomFactor(scale()) }}>
              <MarkdownContent content={shownText() ?? ""} tone="light" />
            </div>
          </Match>
        </Switch>
      </div>
    </section>
  );
}
