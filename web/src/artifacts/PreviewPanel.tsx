// One preview tab's panel: the header with the open-with menu, and the file shown by the
// previewer its name calls for. Every file is checked to be a regular file under its
// previewer's size ceiling before a byte of it is read.
import { createEffect, createResource, createSignal, type JSX, Match, on, Show, Switch } from "solid-js";
import { track } from "../analytics/analytics";
import { MarkdownContent } from "../conversation/MarkdownContent";
import { toast } from "../kit/toast";
import { invoke } from "../shell/bridge";
import { files, opener } from "../shell/native";
import { DocumentPreview, TablePreview } from "../shell/pending-parts";
import { artifactIdentity } from "./artifact-identity";
import { regularFileInfo } from "./file-presence";
import { FRAME_SANDBOX, prepareHtml } from "./html-preview";
import { OpenWithMenu, OPEN_WITH_FAILED_TEXT, REVEAL_FAILED_TEXT } from "./OutputArtifactCard";
import { PreviewNotice } from "./PreviewNotice";
import { choosePreviewer, SIZE_CEILINGS, sizeInMb } from "./previewer-choice";

const LIMIT_MB = 100;
type Check = { state: "ok"; size: number } | { state: "too-large"; size: number } | { state: "missing" };

export function PreviewPanel(props: {
  owner: string;
  path: string;
  refreshVersion: number;
  openSource: string;
  active: boolean;
}): JSX.Element {
  const choice = () => choosePreviewer(props.path);
  const name = () => props.path.split("/").pop() || props.path;
  const failed = new Set<string>();
  const reportFailure = (title: string) => {
    const key = `${artifactIdentity(props.path).artifact_id}\u0000${title}`;
    if (failed.has(key)) return;
    failed.add(key);
    track("preview_failed", { ...artifactIdentity(props.path), error_type: title });
  };

  const [check] = createResource(
    () => [props.path, props.refreshVersion] as const,
    async ([path]): Promise<Check> => {
      const info = await regularFileInfo(path);
      if (!info) return { state: "missing" };
      const kind = choice().kind;
      const ceiling = kind === "unsupported" ? 0 : SIZE_CEILINGS[kind];
      return info.size > ceiling ? { state: "too-large", size: info.size } : { state: "ok", size: info.size };
    },
  );
  const textKind = () => ["html", "markdown", "source"].includes(choice().kind);
  const [text] = createResource(
    () => (check()?.state === "ok" && textKind() ? ([props.path, props.refreshVersion] as const) : false),
    ([path]) => files.readTextFile(path),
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
  createEffect(() => {
    const current = shownText();
    if (props.active && current !== null && choice().kind === "html") setHtmlDoc(prepareHtml(current));
  });
  createEffect(
    on(htmlDoc, (doc) => {
      if (doc !== null)
        track("html_artifact_previewed", { ...artifactIdentity(props.path), open_source: props.openSource });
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
  const loading = (
    <div
      role="status"
      aria-live="polite"
      class="flex h-full items-center justify-center text-[13px] text-gray-slate-10"
    >
      加载中...
    </div>
  );

  return (
    <section aria-label={`预览 ${name()}`} class="flex h-full flex-col">
      <div class="flex h-[46px] shrink-0 items-center justify-end px-[8px]">
        <OpenWithMenu
          path={() => props.path}
          onReveal={() => void reveal()}
          onOpenWith={(a) => void openWith(a.path)}
        />
      </div>
      <div class="min-h-0 flex-1 overflow-auto">
        <Switch fallback={loading}>
          <Match when={choice().kind === "unsupported"}>{notice(choice().title, choice().description)}</Match>
          <Match when={check()?.state === "missing"}>{notice("无法读取该文件", "请确认文件仍然存在并可访问")}</Match>
          <Match when={check()?.state === "too-large" && check()}>
            {(c) => (
              <PreviewNotice
                path={props.path}
                title="文件过大，已暂停预览"
                description={`文件大小为 ${sizeInMb((c() as { size: number }).size)} MB，超过 ${LIMIT_MB} MB。 内置预览可能影响应用响应，建议使用外部应用打开。`}
              />
            )}
          </Match>
          <Match when={check()?.state === "ok" && !textKind()}>
            <Show
              when={choice().kind === "csv" || choice().kind === "spreadsheet"}
              fallback={
                <DocumentPreview
                  path={props.path}
                  reloadKey={props.refreshVersion}
                  fallback={notice(choice().title, choice().description)}
                />
              }
            >
              <TablePreview
                path={props.path}
                reloadKey={props.refreshVersion}
                fallback={notice(choice().title, choice().description)}
              />
            </Show>
          </Match>
          <Match when={shownText() === null && text.error}>{notice(choice().title, choice().description)}</Match>
          <Match when={choice().kind === "html" && htmlDoc()}>
            {(doc) => (
              <iframe
                title={`HTML 预览：${name()}`}
                sandbox={FRAME_SANDBOX}
                srcdoc={doc()}
                class="h-full w-full bg-white"
              />
            )}
          </Match>
          <Match when={choice().kind === "markdown" && shownText() !== null}>
            <div class="p-[16px]">
              <MarkdownContent content={shownText() ?? ""} tone="light" />
            </div>
          </Match>
          <Match when={choice().kind === "source" && shownText() !== null}>
            <pre class="whitespace-pre p-[12px] font-mono text-[12px]">{shownText()}</pre>
          </Match>
        </Switch>
      </div>
    </section>
  );
}
