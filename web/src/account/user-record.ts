// The one check of a user record, wherever one comes from (a `/users` answer, the offline
// cache): an object whose `username` is a text. Its other known members are kept only with the
// type they must have; a member of the wrong type counts as missing, so no view meets a number
// where it reads a text. Members this page does not know are dropped.
import type { UserRecord } from "./api-client";

const TEXT_FIELDS = ["mobile_phone", "avatar_url", "api_key"] as const;
const COUNT_FIELDS = ["credits", "used_credits", "total_credits"] as const;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

/** The user record the value holds, or null when it is not one. */
export function userRecordFrom(value: unknown): UserRecord | null {
  if (!isRecord(value) || typeof value.username !== "string") return null;
  const user: UserRecord = { username: value.username };
  for (const key of TEXT_FIELDS) if (typeof value[key] === "string") user[key] = value[key];
  for (const key of COUNT_FIELDS)
    if (typeof value[key] === "number" && Number.isFinite(value[key])) user[key] = value[key];
  if (typeof value.is_first_purchase_discount === "boolean") {
    user.is_first_purchase_discount = value.is_first_purchase_discount;
  }
  return user;
}
