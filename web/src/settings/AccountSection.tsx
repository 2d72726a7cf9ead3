// "账号": avatar, user name and masked mobile number, with the avatar, user name and
// sign-out dialogs. The shown data changes only through refreshUserInfo after the service
// accepted a change.
import LogOut from "lucide-solid/icons/log-out";
import Pencil from "lucide-solid/icons/pencil";
import PencilLine from "lucide-solid/icons/pencil-line";
import { createSignal, type JSX } from "solid-js";
import { ApiError, updateUser } from "../account/api-client";
import { authStore, getAccessToken, logout, refreshUserInfo } from "../account/auth-store";
import { attachmentCommands } from "../composer/attachment-files";
import { Button } from "../kit/Button";
import { RenameDialog } from "../kit/RenameDialog";
import { toast } from "../kit/toast";
import { UserAvatar } from "../kit/UserAvatar";
import { AvatarDialog } from "./AvatarDialog";
import { SectionFrame, SettingsRow } from "./SectionFrame";
import { DialogShell, NEED_SIGN_IN, SERVER_FAULT } from "./SettingsDialog";

/** The first run of eleven digits with its middle four hidden; "未绑定" without a number. */
export function maskMobile(phone: string | undefined): string {
  if (!phone) return "未绑定";
  return phone.replace(/\d{11}/, (run) => `${run.slice(0, 3)}****${run.slice(7)}`);
}

class SignInNeeded extends Error {}

/** The user name dialog: the kit's rename dialog with the account's save and failure rules. */
function UserNameDialog(props: {
  open: boolean;
  username: string;
  onOpenChange: (open: boolean) => void;
}): JSX.Element {
  const save = async (username: string) => {
    const token = getAccessToken();
    if (!token) throw new SignInNeeded();
    await updateUser(token, { username });
    // The shown name follows the reloaded record; a slow service does not hold the dialog.
    void refreshUserInfo();
  };
  const failure = (e: unknown): string | undefined => {
    if (e instanceof SignInNeeded) toast.error(NEED_SIGN_IN);
    else if (e instanceof ApiError && e.status === 401) toast.show(e.message);
    else if (e instanceof ApiError && e.status >= 500) toast.error(SERVER_FAULT);
    else if (e instanceof ApiError) return e.message;
    else toast.error("网络请求失败，请检查网络连接");
    return undefined;
  };
  return (
    <RenameDialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      currentTitle={props.username}
      dialogTitle="编辑用户名"
      emptyMessage="用户名不能为空"
      onSave={save}
      onFailure={failure}
    />
  );
}

export function SignOutDialog(props: {
  open: boolean;
  username: string;
  onOpenChange: (open: boolean) => void;
}): JSX.Element {
  const [busy, setBusy] = createSignal(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await logout();
    } catch (error) {
      console.warn("[AccountSection] sign-out failed", error);
      toast.error("退出登录失败，请稍候重试");
    } finally {
      setBusy(false);
      props.onOpenChange(false);
    }
  };
  return (
    <DialogShell
      open={props.open}
      onOpenChange={props.onOpenChange}
      title="退出登录"
      titleClass="text-other-error-solid"
    >
      <div class="flex flex-col gap-[6px] text-[13px]">
        <div class="font-medium">{props.username}</div>
        <p>退出后，你的历史记录仍会保留</p>
        <p>确认退出登录吗？</p>
      </div>
      <div class="mt-[18px] flex justify-end">
        <Button size="xs" variant="danger" disabled={busy()} onClick={() => void confirm()}>
          确认
        </Button>
      </div>
    </DialogShell>
  );
}

export function AccountSection(): JSX.Element {
  const user = () => authStore.userInfo();
  const username = () => user()?.username ?? "";
  const [picked, setPicked] = createSignal<string | null>(null);
  const [renaming, setRenaming] = createSignal(false);
  const [signingOut, setSigningOut] = createSignal(false);

  const pickAvatar = async () => {
    try {
      const source = await attachmentCommands.pickAvatarImage("选择头像图片");
      if (source) setPicked(source);
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : "选择图片失败";
      toast.error(message);
    }
  };

  return (
    <SectionFrame title="账号" bordered={false} compact>
      <div class="flex items-center gap-[12px] py-[8px]">
        <button type="button" aria-label="更换头像" class="relative shrink-0" onClick={() => void pickAvatar()}>
          <UserAvatar url={user()?.avatar_url} size={36} alt="头像" />
          <span class="absolute -right-[2px] -top-[2px] rounded-full bg-gray-slate-1 p-[2px]">
            <Pencil size={8} aria-hidden="true" />
          </span>
        </button>
        <span class="min-w-0 truncate text-[14px] font-medium">{username()}</span>
        <button type="button" aria-label="编辑用户名" class="text-gray-slate-10" onClick={() => setRenaming(true)}>
          <PencilLine size={14} aria-hidden="true" />
        </button>
        <Button size="xs" variant="danger" class="ml-auto" onClick={() => setSigningOut(true)}>
          <LogOut size={12} aria-hidden="true" />
          退出登录
        </Button>
      </div>
      <div class="rounded-[12px] border border-gray-slate-4 px-[16px]">
        <SettingsRow title="手机号">
          <span class="text-[13px] text-gray-slate-11">{maskMobile(user()?.mobile_phone)}</span>
        </SettingsRow>
      </div>
      <UserNameDialog open={renaming()} username={username()} onOpenChange={setRenaming} />
      <SignOutDialog open={signingOut()} username={username()} onOpenChange={setSigningOut} />
      <AvatarDialog source={picked()} onOpenChange={(open) => !open && setPicked(null)} />
    </SectionFrame>
  );
}
