// "通用": the version with the update button, the legal pages and the change log.
import { For, type JSX } from "solid-js";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import { documentationUrl, productSiteUrl } from "../shell/deployment";
import { openUrlOrTell } from "../shell/open-url";
import { useOptionalForceUpdate, useUpdater } from "../updates/context";
import { SectionFrame, SettingsRow } from "./SectionFrame";

export const CHECK_FAILED = "检查更新失败，请稍候重试";

const LINKS: Array<{ title: string; url: () => string | undefined }> = [
  { title: "隐私政策", url: () => productSiteUrl("/privacy") },
  { title: "服务条款", url: () => productSiteUrl("/terms") },
  { title: "更新日志", url: () => documentationUrl("/help/changelog") },
];

export function GeneralSection(): JSX.Element {
  const updater = useUpdater();
  const forceUpdate = useOptionalForceUpdate();
  const ready = () => updater.updateStatus().state === "ready";

  const onUpdateClick = async () => {
    try {
      if (ready()) {
        await updater.installUpdateAndRestart();
        return;
      }
      const { state } = await updater.checkForUpdates();
      if (state === "error") toast.error(CHECK_FAILED);
      else if (state === "latest") toast.show("当前已是最新版本");
      else if (state === "available") toast.show("发现新版本，正在下载");
    } catch (error) {
      console.error("[GeneralSection] failed to handle update click", error);
      toast.error(CHECK_FAILED);
    }
  };

  return (
    <SectionFrame title="通用">
      <SettingsRow title={`版本信息 V ${updater.appVersion() ?? "..."}`}>
        <Button
          size="xs"
          class="w-[100px]"
          disabled={forceUpdate?.isUpdating() ?? false}
          onClick={() => void onUpdateClick()}
        >
          {ready() ? "更新并重启" : "检查更新"}
        </Button>
      </SettingsRow>
      <For each={LINKS}>
        {(link) => (
          <SettingsRow title={link.title}>
            <Button
              size="xs"
              variant="outline"
              aria-label={`查看${link.title}`}
              onClick={() => void openUrlOrTell(link.url(), `无法打开${link.title}`, "GeneralSection")}
            >
              查看
            </Button>
          </SettingsRow>
        )}
      </For>
    </SectionFrame>
  );
}
