// "授权": whether notifications and location are granted, with a way to grant each.
import Check from "lucide-solid/icons/check";
import ExternalLink from "lucide-solid/icons/external-link";
import { createSignal, For, type JSX, onCleanup, onMount, Show } from "solid-js";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import { refreshNotificationPermission, requestNotificationPermission } from "../notifications/notification-gate";
import { invoke } from "../shell/bridge";
import { appWindow } from "../shell/native";
import { SectionFrame, SettingsRow } from "./SectionFrame";

export const RECHECK_DELAY_MS = 2000;
export const SETTINGS_OPEN_FAILED_TEXT = "无法打开系统设置";

const ROWS = [
  { key: "notification", title: "通知", description: "允许应用发送桌面通知,用于任务完成、消息提醒等场景" },
  { key: "location", title: "位置服务", description: "允许应用获取位置信息,用于Agent按需执行的地理位置相关操作" },
] as const;

type Report = Record<string, unknown>;

export function PermissionSection(): JSX.Element {
  const [report, setReport] = createSignal<Report | null>(null);
  const read = () =>
    invoke("check_permissions").then(
      (answer) => setReport(answer as unknown as Report),
      (error: unknown) => console.warn("[PermissionSection] failed to read permissions", error),
    );
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let stopFocus: (() => void) | undefined;
  let gone = false;

  onMount(() => {
    void read();
    appWindow
      .onFocusChanged((focused) => {
        if (!focused) return;
        void refreshNotificationPermission();
        void read();
      })
      .then(
        (stop) => {
          if (gone) stop();
          else stopFocus = stop;
        },
        (error: unknown) => console.warn("[PermissionSection] focus subscription failed", error),
      );
  });
  onCleanup(() => {
    gone = true;
    stopFocus?.();
    for (const timer of timers) clearTimeout(timer);
  });

  const grant = async (key: "notification" | "location") => {
    let granted: unknown = false;
    try {
      granted =
        key === "notification" ? await requestNotificationPermission() : await invoke("request_location_permission");
    } catch (error) {
      console.warn("[PermissionSection] failed to request a permission", error);
    }
    if (!granted) {
      try {
        await invoke("open_permission_settings", { permission: key });
      } catch (error) {
        // A desktop without its settings program: the press must not end in nothing.
        console.warn("[PermissionSection] failed to open the permission settings", error);
        toast.error(SETTINGS_OPEN_FAILED_TEXT);
      }
    }
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (key === "notification") void refreshNotificationPermission();
      void read();
    }, RECHECK_DELAY_MS);
    timers.add(timer);
  };

  return (
    <SectionFrame title="授权">
      <Show when={report()}>
        {(values) => (
          <For each={ROWS}>
            {(row) => (
              <SettingsRow title={row.title} description={row.description}>
                <Show
                  when={values()[row.key] === true}
                  fallback={
                    <Button
                      size="xs"
                      variant="outline"
                      aria-label={`${row.title}去授权`}
                      onClick={() => void grant(row.key)}
                    >
                      去授权
                      <ExternalLink size={12} aria-hidden="true" />
                    </Button>
                  }
                >
                  <span class="flex items-center gap-[4px] text-[12px] text-gray-slate-11">
                    <Check size={12} aria-hidden="true" />
                    已授权
                  </span>
                </Show>
              </SettingsRow>
            )}
          </For>
        )}
      </Show>
    </SectionFrame>
  );
}
