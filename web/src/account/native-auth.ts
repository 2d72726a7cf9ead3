// The native side of the sign-in state: the login-token record in the system keyring
// (auth_restore_token, auth_store_token, auth_clear_token) and the account's API key in the
// engine's configuration (velquor_set_api_key). Outside the desktop window each does nothing.
import { invoke, isDesktopShell } from "../shell/bridge";

/** The stored login-token record (snake_case, as the native side keeps it). */
export interface AuthTokenData {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  credit_upgrade_confirmed?: boolean | null;
  expert_feature_confirmed?: boolean | null;
  sdk_access_key?: string | null;
}

export interface StoreTokenArgs {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  /** null keeps the stored value. */
  creditUpgradeConfirmed: boolean | null;
  expertFeatureConfirmed: boolean | null;
  sdkAccessKey: string | null;
}

function isTokenData(value: unknown): value is AuthTokenData {
  if (value === null || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.access_token === "string" &&
    typeof record.refresh_token === "string" &&
    typeof record.expires_at === "number" &&
    Number.isFinite(record.expires_at)
  );
}

export async function restoreToken(): Promise<AuthTokenData | null> {
  if (!isDesktopShell()) return null;
  try {
    const record = await invoke<unknown>("auth_restore_token");
    return isTokenData(record) ? record : null;
  } catch (error) {
    console.error("[auth-store] Failed to restore auth token from secret store:", error);
    return null;
  }
}

/** Failures propagate. */
export async function storeToken(args: StoreTokenArgs): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke("auth_store_token", { ...args });
}

/** Whether the record is gone; a failure is logged. */
export async function clearToken(): Promise<boolean> {
  if (!isDesktopShell()) return true;
  try {
    await invoke("auth_clear_token");
    return true;
  } catch (error) {
    console.error("[auth-store] Failed to clear auth token from secret store:", error);
    return false;
  }
}

export async function writeApiKey(token: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invoke("velquor_set_api_key", { token });
  } catch (error) {
    console.warn("[auth-store] velquorConfig.writeApiKey:failed", error);
  }
}
