// The user menu at the sidebar's foot: the user, the credit balance and the ways to more
// credits, contact and settings.
import { createUniqueId, type JSX } from "solid-js";
import { authStore, refreshUserInfo } from "../account/auth-store";
import { track } from "../analytics/analytics";
import { Menu, MenuItem, MenuText } from "../kit/Menu";
import { UserAvatar } from "../kit/UserAvatar";

export function UserMenu(props: {
  onOpenPricing?: (source?: string) => void;
  onOpenSettingsPanel?: (section: string) => void;
}): JSX.Element {
  const user = () => authStore.userInfo();
  const balanceId = createUniqueId();
  const credits = () => {
    const value = user()?.credits;
    return typeof value === "number" ? String(value) : "—";
  };
  const Avatar = (avatarProps: { size: number }) => <UserAvatar url={user()?.avatar_url} size={avatarProps.size} />;
  return (
    <div class="border-t border-gray-slate-4 p-[8px]">
      <Menu
        label="打开用户菜单"
        width={252}
        placement="top-start"
        triggerClass="flex w-full items-center gap-[8px] rounded-[8px] p-[6px] text-left text-[13px] hover:bg-gray-slate-3"
        trigger={
          <>
            <Avatar size={32} />
            <span class="truncate">{user()?.username ?? ""}</span>
          </>
        }
        onOpen={() => {
          void refreshUserInfo();
          track("profile_points_exposed", {
            source: "user_menu",
            entry_source: "profile_points",
            points_balance: user()?.credits ?? null,
            membership_status: "unknown",
          });
        }}
      >
        {(close) => (
          <div class="flex flex-col gap-[4px]">
            <MenuText class="flex items-center gap-[6px]">
              <Avatar size={18} />
              <span class="truncate">{user()?.username ?? ""}</span>
            </MenuText>
            {/* The balance is a line the arrows reach, read with its value; choosing it does
                nothing and keeps the menu open. */}
            <MenuItem keepOpen textValue="积分余额" class="justify-between" onSelect={() => {}}>
              <span id={balanceId} class="flex w-full items-center justify-between">
                <span>
                  积分余额<span class="sr-only">：</span>
                </span>
                <span>{credits()}</span>
              </span>
            </MenuItem>
            <MenuItem
              describedBy={balanceId}
              onSelect={() => {
                track("profile_get_more_points_clicked", {
                  entry_source: "profile_points",
                  points_balance: user()?.credits ?? null,
                });
                close();
                props.onOpenPricing?.("profile_points");
              }}
            >
              获取更多积分
            </MenuItem>
            <MenuItem
              onSelect={() => {
                close();
                props.onOpenSettingsPanel?.("contact");
              }}
            >
              联系我们
            </MenuItem>
            <MenuItem
              onSelect={() => {
                close();
                props.onOpenSettingsPanel?.("account");
              }}
            >
              设置
            </MenuItem>
          </div>
        )}
      </Menu>
    </div>
  );
}
