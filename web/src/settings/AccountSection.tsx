// "账号": avatar, user name and masked mobile number, with the avatar, user name and
// sign-out dialogs. The shown data changes only through refreshUserInfo after the service
// accepted a change.
import { LogOut, Pencil, PencilLine, UserRound } from "lucide-solid";
import { createEffect, createSignal, type JSX, on, Show } from "solid-js";
import { ApiError, updateUser } from "../account/api-client";
import { authStore, getAccessToken, logout, refreshUserInfo } from "../account/auth-store";
import { attachmentCommands } from "../composer/attachment-files";
import { Button } from "../kit/Button";
import { RENAME_MAX_LENGTH } from "../kit/rename";
import { TextField } from "../kit/TextField";
import { toast } from "../kit/toast";
import { AvatarDialog } from "./AvatarDialog";
import { SectionFrame, SettingsRow } from "./SectionFrame";
import { DialogShell, NEED_SIGN_IN, SERVER_FAULT } from "./SettingsDialog";

/** The first run of eleven digits with its middle four hidden; "未绑定" without a number. */
export function maskMobile(phone: string | undefined): string {
  if (!phone) return "未绑定";
  return phone.replace(/\d{11}/, (run) => `${run.slice(0, 3)}****${run.slice(7)}`);
}

export function UserNameDialog(props: {
  open: boolean;
  username: string;
  onOpenChange: (open: boolean) => void;
}): JSX.Element {
  const [value, setValue] = createSignal("");
  const [error, setError] = createSignal<string | undefined>();
  const [saving, setSaving] = createSignal(false);
  createEffect(
    on(
      () => props.open,
      (open) => {
        if (!open) return;
        setValue(props.username);
        setError(undefined);
      },
    ),
  );

  const save = async () => {
    if (saving()) return;
    const username = value().trim();
    if (username === "") return setError("用户名不能为空");
    if (username === props.username) return props.onOpenChange(false);
    const token = getAccessToken();
    if (!token) return void toast.error(NEED_SIGN_IN);
    setSaving(true);
    try {
      await updateUser(token, { username });
      toast.success("已保存");
      await refreshUserInfo();
      props.onOpenChange(false);
    } catch (e) {
      if (e instanceof ApiError && e.status === 401) toast.show(e.message);
      else if (e instanceof ApiError && e.status >= 500) toast.error(SERVER_FAULT);
      else if (e instanceof ApiError) setError(e.message);
      else toast.error("网络请求失败，请检查网络连接");
    } finally {
      setSaving(false);
    }
  };

  return (
    <DialogShell
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={
        <>
          <PencilLine size={14} aria-hidden="true" />
          编辑用户名
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <TextField
          variant="filled"
          value={value()}
          maxLength={RENAME_MAX_LENGTH}
          error={error()}
          autofocus
          data-testid="username-input"
          onInput={(text) => {
            setValue(text);
            setError(undefined);
          }}
        />
        <div class="mt-[18px] flex justify-end gap-[8px]">
          <Button size="xs" variant="outline" disabled={saving()} onClick={() => props.onOpenChange(false)}>
            取消
          </Button>
          <Button size="xs" type="submit" disabled={saving()}>
            保存
          </Button>
        </div>
      </form>
    </DialogShell>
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
  const [avatarFailed, setAvatarFailed] = createSignal(false);
  createEffect(
    on(
      () => user()?.avatar_url,
      () => setAvatarFailed(false),
    ),
  );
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
          <Show
            when={user()?.avatar_url && !avatarFailed()}
            fallback={
              <span
                role="img"
                aria-label="默认头像"
                class="inline-flex h-[36px] w-[36px] items-center justify-center rounded-full bg-gray-slate-5"
              >
                <UserRound size={18} aria-hidden="true" />
              </span>
            }
          >
            <img
              src={user()?.avatar_url}
              alt="头像"
              width={36}
              height={36}
              class="h-[36px] w-[36px] rounded-full object-cover"
              onError={() => setAvatarFailed(true)}
            />
          </Show>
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
