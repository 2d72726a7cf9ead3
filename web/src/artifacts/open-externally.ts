// Opening a previewed file in the system's default application, told to the person when it fails.
import { track } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { opener } from "../shell/native";
import { artifactIdentity } from "./artifact-identity";

export const EXTERNAL_OPEN_FAILED_TEXT = "无法打开该文件";
export const OPEN_EXTERNALLY_TEXT = "用外部应用打开";

export async function openExternally(path: string): Promise<void> {
  try {
    await opener.openPath(path);
  } catch {
    track("artifact_open_failed", { ...artifactIdentity(path), error_type: "external_open_failed" });
    toast.error(EXTERNAL_OPEN_FAILED_TEXT);
  }
}
