// The composer: staged attachments, the prompt editor, the attach and send/stop buttons, the
// heights, the keys and the drop overlay.
import LoaderCircle from "lucide-solid/icons/loader-circle";
import Send from "lucide-solid/icons/send";
import { createEffect, createSignal, type JSX, on, onCleanup, onMount, Show } from "solid-js";
import { track } from "../analytics/analytics";
import { executionTracker } from "../engine/execution-tracker";
import { useExpertStore } from "../experts/expert-store";
import { ExpertStopNotice } from "../experts/ExpertNotices";
import { ComposerExpertMenu, ExpertBadge, isBadgeRemovalKey } from "../experts/ExpertPicker";
import { focusUnlessSomethingIsOpen } from "../kit/quiet-focus";
import { filePathsOfUriList, fileTypeOf } from "./attachment-files";
import { createAttachmentStaging } from "./attachment-staging";
import { StagedAttachmentRow } from "./AttachmentChips";
import { createFileDrop, DROP_TEXTS } from "./file-drop";
import { usePrompt } from "./prompt-context";
import { plainText, removeReferences } from "./prompt-model";
import { PROMPT_TEXTS, type PromptStore } from "./prompt-store";
import { RichPromptEditor } from "./RichPromptEditor";

export const COMPOSER_TEXTS = {
  attach: "添加文件",
  send: "发送",
  stop: "停止生成",
  placeholder: "Velquor会在你电脑里自动查找并完成，@引用附件",
  disclaimer: "内容由AI生成，请注意核查",
} as const;

const COLLAPSED_HEIGHT = 24;
const COMPACT_LIMIT = 48;
const EXPANDED_LIMIT = 120;
const CLIPBOARD_FALLBACK_MS = 50;

export interface ComposerProps {
  sessionDirectory: string | null;
  variant?: "welcome" | "floating" | "session";
  onValidSubmit?: () => void;
  onForceUpdateBlocked?: () => void;
  ref?: (editor: HTMLDivElement) => void;
  /** Shown below the box in the welcome variant (the workspace selector). */
  footer?: JSX.Element;
}

export function Composer(props: ComposerProps): JSX.Element {
  const store = usePrompt();
  return <Show when={store}>{(value) => <PromptInput {...props} store={value()} />}</Show>;
}

function PromptInput(props: ComposerProps & { store: PromptStore }): JSX.Element {
  const store = props.store;
  let editor: HTMLDivElement | undefined;
  let box: HTMLDivElement | undefined;
  const [composing, setComposing] = createSignal(false);
  const [expanded, setExpanded] = createSignal(false);
  const [height, setHeight] = createSignal(COLLAPSED_HEIGHT);
  let lastFilePasteAt = 0;
  let lastFallbackAt = 0;
  let fallbackTimer: ReturnType<typeof setTimeout> | undefined;
  let focusedOnce = false;

  const variant = () => props.variant ?? "session";
  const blocked = () => store.forceUpdateBlocked();
  const selectedId = () => store.selectedSessionId();
  const staging = createAttachmentStaging({
    attachments: store.attachments,
    setAttachments: (update) => store.setAttachments(update),
    removeReferences: (ids) => store.setPromptNodes(removeReferences(store.promptNodes(), ids)),
    workspaceDirectory: () => props.sessionDirectory || null,
    selectedSessionId: selectedId,
  });
  const drop = createFileDrop({ addFiles: staging.addLocalFileAttachments, blocked });

  const experts = useExpertStore();
  // The editor takes a full-width row of its own (up to 120 px) once the text grew past two
  // lines, files are staged or an expert is chosen: the badge then sits on the controls' row.
  const expandedLayout = () => expanded() || store.attachments().length > 0 || Boolean(experts?.selected(selectedId()));
  const canSubmit = () => store.prompt().trim() !== "" || store.attachments().length > 0;
  // An expert offer that takes appended input keeps the composer sending; otherwise a running
  // session, a reply the page still expects or an active expert task make it a stop button.
  const generating = () => {
    const id = selectedId();
    if (id === null || experts?.canAppend(id)) return false;
    return store.selectedSessionRunning() || store.isGenerating() || (experts?.isActive(id) ?? false);
  };
  const sendDisabled = () => !generating() && (blocked() || store.busy() || !canSubmit());

  // ---- height ----
  const measure = () => {
    if (!editor) return;
    if (!focusedOnce) {
      focusedOnce = true;
      // Ready to type into, unless the user opened a menu while the page was still coming up.
      focusUnlessSomethingIsOpen(editor);
    }
    editor.style.height = "auto";
    if (plainText(store.promptNodes()).trim() === "" && store.promptNodes().length === 0) {
      setExpanded(false);
      setHeight(COLLAPSED_HEIGHT);
      editor.style.height = `${COLLAPSED_HEIGHT}px`;
      editor.style.overflowY = "hidden";
      return;
    }
    const content = editor.scrollHeight;
    if (!expanded() && content > COMPACT_LIMIT) {
      setExpanded(true);
      requestAnimationFrame(measure);
    }
    const limit = expandedLayout() ? EXPANDED_LIMIT : COMPACT_LIMIT;
    const next = Math.max(COLLAPSED_HEIGHT, Math.min(content, limit));
    setHeight(next);
    editor.style.height = `${next}px`;
    editor.style.overflowY = content > limit ? "auto" : "hidden";
  };
  createEffect(
    on([store.prompt, () => store.attachments().length, expandedLayout], () => requestAnimationFrame(measure)),
  );
  onMount(() => {
    let width = box?.getBoundingClientRect().width ?? 0;
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            const now = box?.getBoundingClientRect().width ?? 0;
            if (Math.abs(now - width) >= 0.5) {
              width = now;
              requestAnimationFrame(measure);
            }
          });
    if (box) observer?.observe(box);
    void document.fonts?.ready.then(() => requestAnimationFrame(measure));
    onCleanup(() => observer?.disconnect());
    onCleanup(() => clearTimeout(fallbackTimer));
  });

  // ---- submitting ----
  const submit = () => {
    if (!canSubmit()) return;
    const id = selectedId();
    const common = {
      task_id: id ?? undefined,
      input_variant: variant(),
      prompt_length: store.prompt().trim().length,
      attachment_count: store.attachments().length,
      has_attachment: store.attachments().length > 0,
      has_workspace: !!props.sessionDirectory,
      workspace_status: props.sessionDirectory ? "selected" : "unselected",
    };
    track("message_sent", common);
    track("query_sent", {
      ...common,
      is_initial_input: id === null,
      input_source: variant() === "welcome" ? "home_composer" : "session_composer",
    });
    if (store.attachments().length > 0) {
      track("attachments_submitted", {
        ...common,
        file_type_list: store
          .attachments()
          .map((a) => fileTypeOf(a.name))
          .join(","),
      });
    }
    props.onValidSubmit?.();
    void store.sendPrompt({ onForceUpdateBlocked: props.onForceUpdateBlocked });
  };

  const stop = () => {
    const id = selectedId();
    track("generation_stopped", {
      task_id: id ?? undefined,
      trigger: "stop_button",
      generated_duration: id ? executionTracker.executionDuration(id) : undefined,
    });
    void store.abortSession();
    // The stop button goes with the reply: the person goes on in the prompt box.
    editor?.focus();
  };

  // ---- clipboard image fallback (home page only) ----
  const startFallback = () => {
    clearTimeout(fallbackTimer);
    const startedAt = Date.now();
    fallbackTimer = setTimeout(() => {
      if (selectedId() !== null || lastFilePasteAt >= startedAt || lastFallbackAt >= startedAt) return;
      lastFallbackAt = Date.now();
      staging
        .pasteImageFromClipboard()
        .catch((error: unknown) => console.warn("Failed to read clipboard image:", error));
    }, CLIPBOARD_FALLBACK_MS);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const imeKey = event.isComposing || composing() || event.keyCode === 229;
    const chosen = experts?.selected(selectedId());
    if (chosen && isBadgeRemovalKey(event, plainText(store.promptNodes()), composing())) {
      event.preventDefault();
      if (blocked() || store.busy()) return;
      track("expert_badge_remove", { expert_id: chosen.id, task_id: selectedId(), method: "backspace" });
      experts?.select(selectedId(), null);
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      if (imeKey) return;
      event.preventDefault();
      if (blocked()) return;
      if (generating()) {
        track("message_send_blocked", { task_id: selectedId() ?? undefined, trigger: "enter_key" });
        return;
      }
      if (sendDisabled()) return;
      submit();
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "v") startFallback();
  };

  const pickFiles = () => {
    track("attachment_button_clicked", {
      source: "input_area",
      task_id: selectedId() ?? undefined,
      current_attachment_count: store.attachments().length,
    });
    void staging.handlePickFiles();
  };

  const onPaste = (event: ClipboardEvent) => {
    const data = event.clipboardData;
    const items = Array.from(data?.items ?? []);
    if (items.some((item) => item.kind === "file")) {
      lastFilePasteAt = Date.now();
      event.preventDefault();
      void staging.handlePaste(event);
      return;
    }
    // Our web view hands neither a copied file nor a picture to the paste event as a file: files
    // copied in a file manager come as their addresses, pictures only through the clipboard.
    const uriList = data?.getData("text/uri-list") ?? "";
    if (filePathsOfUriList(uriList).length > 0) {
      lastFilePasteAt = Date.now();
      clearTimeout(fallbackTimer);
      event.preventDefault();
      void staging.pasteCopiedFiles(uriList);
      return;
    }
    if ((data?.getData("text/plain") ?? "") === "") {
      // Nothing to type in: the clipboard may hold a picture. It can be read only now, while this
      // paste is handled (not from the later fallback), on the home page and in a task alike.
      clearTimeout(fallbackTimer);
      lastFallbackAt = Date.now();
      staging
        .pasteImageFromClipboard()
        .catch((error: unknown) => console.warn("Failed to read clipboard image:", error));
      return;
    }
    clearTimeout(fallbackTimer);
  };

  return (
    <div class="relative w-full">
      <ExpertStopNotice />
      <div
        ref={box}
        data-testid="composer-box"
        class="flex w-full flex-col rounded-[20px] border border-gray-slate-5 bg-white px-[12px] py-[10px] shadow-sm"
        onClick={(event) => {
          if ((event.target as HTMLElement).closest("button,[role=button]")) return;
          track("prompt_input_clicked", {
            task_id: selectedId() ?? undefined,
            input_variant: variant(),
            has_workspace: !!props.sessionDirectory,
          });
          editor?.focus();
        }}
      >
        <StagedAttachmentRow attachments={store.attachments()} onRemove={staging.removeAttachment} />
        <div class="flex items-end gap-[8px]" classList={{ "flex-wrap": expandedLayout() }}>
          <Show
            when={experts}
            fallback={
              <button
                type="button"
                title={COMPOSER_TEXTS.attach}
                aria-label={COMPOSER_TEXTS.attach}
                disabled={blocked()}
                class="flex h-[32px] w-[32px] items-center justify-center rounded-full text-[22px] text-gray-slate-11 hover:bg-gray-slate-3 disabled:opacity-40"
                onClick={pickFiles}
              >
                +
              </button>
            }
          >
            <ComposerExpertMenu
              sessionId={selectedId()}
              disabled={blocked()}
              expanded={expandedLayout()}
              anchorRef={() => box}
              onAttach={pickFiles}
              focusEditor={() => editor?.focus()}
            />
            <ExpertBadge sessionId={selectedId()} disabled={blocked()} />
          </Show>
          {/* Drawn first in the expanded layout, yet after the controls in the focus order: Shift+Tab
              from the editor reaches the chosen expert's badge. */}
          <div
            classList={{ "order-first w-full": expandedLayout(), "flex-1": !expandedLayout() }}
            style={{ "min-height": `${height()}px` }}
          >
            <RichPromptEditor
              nodes={store.promptNodes()}
              attachments={store.attachments()}
              placeholder={COMPOSER_TEXTS.placeholder}
              isReadOnly={blocked()}
              isExpandedLayout={expandedLayout()}
              editorRef={(element) => {
                editor = element;
                props.ref?.(element);
              }}
              onNodesChange={(nodes) => store.setPromptNodes(nodes)}
              onKeyDown={onKeyDown}
              onPaste={onPaste}
              onCompositionStart={() => setComposing(true)}
              onCompositionEnd={() => setComposing(false)}
              onHeightChange={measure}
            />
          </div>
          <div classList={{ "flex-1": expandedLayout() }} />
          <Show
            when={generating()}
            fallback={
              <button
                type="button"
                title={COMPOSER_TEXTS.send}
                aria-label={COMPOSER_TEXTS.send}
                disabled={sendDisabled()}
                class="flex h-[32px] w-[32px] items-center justify-center rounded-full bg-brand-9 text-white disabled:bg-gray-slate-5"
                onClick={submit}
              >
                <Send size={20} aria-hidden="true" />
              </button>
            }
          >
            <button
              type="button"
              title={store.stopping() ? PROMPT_TEXTS.stopping : COMPOSER_TEXTS.stop}
              aria-label={store.stopping() ? PROMPT_TEXTS.stopping : COMPOSER_TEXTS.stop}
              disabled={store.stopping()}
              class="flex h-[32px] w-[32px] items-center justify-center rounded-full bg-gray-slate-12 disabled:bg-gray-slate-5"
              onClick={stop}
            >
              <Show when={store.stopping()} fallback={<span class="block h-[14px] w-[14px] rounded-[3px] bg-white" />}>
                <LoaderCircle size={16} class="animate-spin text-white [animation-duration:1s]" aria-hidden="true" />
              </Show>
            </button>
          </Show>
        </div>
      </div>
      <Show when={variant() === "welcome"}>{props.footer}</Show>
      <Show when={variant() === "floating"}>
        <p class="mt-[6px] text-center text-[12px] text-gray-slate-9">{COMPOSER_TEXTS.disclaimer}</p>
      </Show>
      <Show when={drop.isDraggingFiles()}>
        <div class="pointer-events-none fixed inset-0 z-40 flex items-center justify-center bg-black/20 backdrop-blur-sm">
          <div
            ref={(element) => drop.setDropZoneRef(element)}
            class="flex h-[300px] flex-col items-center justify-center gap-[12px] rounded-[24px] bg-white/90 text-[14px]"
            classList={{ "border-2 border-dashed border-brand-9 text-brand-9": drop.isDragOverDropZone() }}
            style={{ width: "min(600px, calc(100vw - 48px))" }}
          >
            <span aria-hidden="true" class="text-[28px]">
              ⇪
            </span>
            <span>{DROP_TEXTS.overlay}</span>
          </div>
        </div>
      </Show>
    </div>
  );
}
