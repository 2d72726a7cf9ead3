// "系统": start with the desktop session, the quick-wake shortcut box and the managed folder.
import X from "lucide-solid/icons/x";
import { createSignal, createUniqueId, For, type JSX, onCleanup, onMount, Show } from "solid-js";
import { toast } from "../kit/toast";
import { invoke } from "../shell/bridge";
import {
  changeQuickWakeShortcut,
  clearQuickWakeShortcut,
  quickWakeShortcut,
  resumeQuickWakeShortcut,
  ShortcutConflictError,
  shortcutFromKeyEvent,
  shortcutKeyCaps,
  suspendQuickWakeShortcut,
} from "./quick-wake";
import { recordingKeyRole } from "./shortcut-recording";
import { SectionFrame, SettingsRow } from "./SectionFrame";

export function ToggleSwitch(props: {
  label: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}): JSX.Element {
  return (
    <button
      type="button"
      role="switch"
      aria-label={props.label}
      aria-checked={props.checked}
      class={`relative h-[20px] w-[36px] rounded-full transition-colors ${props.checked ? "bg-brand-9" : "bg-gray-slate-6"}`}
      onClick={() => props.onChange(!props.checked)}
    >
      <span
        class="absolute top-[3px] h-[14px] w-[19px] rounded-full bg-white transition-[left]"
        style={{ left: props.checked ? "14px" : "3px" }}
      />
    </button>
  );
}

function ShortcutBox(): JSX.Element {
  const [recording, setRecording] = createSignal(false);
  // What a screen reader hears besides the box's name: the shortcut it shows; a newly recorded
  // one is also said as it is stored.
  const descriptionId = createUniqueId();
  const spokenShortcut = () =>
    quickWakeShortcut() === "" ? "输入快捷键" : shortcutKeyCaps(quickWakeShortcut()).join(" + ");
  const [recorded, setRecorded] = createSignal("");
  let recorder: HTMLDivElement | undefined;
  const stopRecording = () => {
    if (!recording()) return;
    setRecording(false);
    void resumeQuickWakeShortcut().catch((e: unknown) => console.warn("[SystemSection] resume failed", e));
  };
  const toggle = () => {
    if (recording()) return stopRecording();
    setRecording(true);
    void suspendQuickWakeShortcut().catch((e: unknown) => console.warn("[SystemSection] suspend failed", e));
  };

  const onKeyDown = async (event: KeyboardEvent) => {
    if (!recording()) return;
    const role = recordingKeyRole(event);
    if (role === "pass") return;
    if (role === "leave") return stopRecording();
    event.preventDefault();
    event.stopPropagation();
    if (role === "cancel") return stopRecording();
    const shortcut = shortcutFromKeyEvent(event);
    if (!shortcut) return;
    if (shortcut === quickWakeShortcut()) return stopRecording();
    try {
      await changeQuickWakeShortcut(shortcut);
      setRecording(false);
      setRecorded(spokenShortcut());
    } catch (error) {
      console.warn("[SystemSection] Failed to update shortcut:", error);
      toast.error(error instanceof ShortcutConflictError ? "快捷键已被占用，请重新设置" : "快捷键设置失败，请重试");
    }
  };
  const listener = (event: KeyboardEvent) => void onKeyDown(event);
  // A press anywhere outside the box and its clear button ends the recording.
  const pointerListener = (event: PointerEvent) => {
    if (recording() && !(event.target instanceof Node && recorder?.contains(event.target))) stopRecording();
  };
  onMount(() => {
    window.addEventListener("keydown", listener, true);
    window.addEventListener("pointerdown", pointerListener, true);
  });
  onCleanup(() => {
    window.removeEventListener("keydown", listener, true);
    window.removeEventListener("pointerdown", pointerListener, true);
    stopRecording();
  });
  // The focus leaving the box (to another control or another program) ends the recording.
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node && recorder?.contains(next))) stopRecording();
  };

  const clear = async () => {
    try {
      await clearQuickWakeShortcut();
    } catch (error) {
      console.warn("[SystemSection] Failed to clear shortcut:", error);
      toast.error("清除快捷键失败，请重试");
    }
    setRecording(false);
  };

  return (
    <div ref={recorder} class="group relative flex items-center" onFocusOut={onFocusOut}>
      <button
        type="button"
        aria-label="快捷唤醒快捷键"
        aria-describedby={descriptionId}
        aria-pressed={recording()}
        class={`flex h-[28px] min-w-[140px] items-center gap-[4px] rounded-[6px] border px-[8px] text-[12px] ${
          recording() ? "border-brand-9 bg-brand-2" : "border-gray-slate-5"
        }`}
        onClick={toggle}
      >
        <Show when={quickWakeShortcut() !== ""} fallback={<span class="text-gray-slate-9">输入快捷键</span>}>
          <For each={shortcutKeyCaps(quickWakeShortcut())}>
            {(cap, index) => (
              <>
                <Show when={index() > 0}>
                  <span aria-hidden="true">+</span>
                </Show>
                <kbd class="rounded-[4px] bg-gray-slate-3 px-[4px]">{cap}</kbd>
              </>
            )}
          </For>
        </Show>
      </button>
      <Show when={quickWakeShortcut() !== ""}>
        <button
          type="button"
          aria-label="清除快捷键"
          class={`ml-[4px] text-gray-slate-9 ${recording() ? "" : "opacity-0 group-hover:opacity-100 focus:opacity-100"}`}
          onClick={() => void clear()}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </Show>
      <span id={descriptionId} class="sr-only">
        {spokenShortcut()}
      </span>
      <span role="status" class="sr-only">
        {recorded()}
      </span>
    </div>
  );
}

export function SystemSection(): JSX.Element {
  const [autoStart, setAutoStart] = createSignal(false);
  const [root, setRoot] = createSignal("");

  onMount(() => {
    void (async () => {
      try {
        const preferred = await invoke("get_auto_start");
        setAutoStart(preferred);
        const registered = await invoke("autostart_is_enabled");
        if (registered !== preferred) await invoke(preferred ? "autostart_enable" : "autostart_disable");
      } catch (error) {
        console.warn("[SystemSection] Failed to sync autostart state:", error);
      }
    })();
    invoke("get_managed_directory_root").then(setRoot, (error: unknown) =>
      console.warn("[SystemSection] Failed to read managed directory root:", error),
    );
  });

  const changeAutoStart = async (enabled: boolean) => {
    try {
      await invoke(enabled ? "autostart_enable" : "autostart_disable");
      await invoke("set_auto_start", { enabled });
      setAutoStart(enabled);
    } catch (error) {
      console.warn(`[SystemSection] Failed to ${enabled ? "enable" : "disable"} autostart:`, error);
      toast.error("设置开机自启失败，请重试");
    }
  };

  return (
    <SectionFrame title="系统">
      <SettingsRow title="开机自动启动" description="登录计算机时自动启动Velquor">
        <ToggleSwitch label="开机自动启动" checked={autoStart()} onChange={(value) => void changeAutoStart(value)} />
      </SettingsRow>
      <SettingsRow title="快捷唤醒" description="在桌面任意位置唤醒Velquor">
        <ShortcutBox />
      </SettingsRow>
      <SettingsRow title="工作区路径" description={root()} />
    </SectionFrame>
  );
}
