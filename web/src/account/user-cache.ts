// The cached user record for starting without the network: IndexedDB "velquor-auth",
// version 1, store "user", key "current". It holds the display fields only: the user record
// without its `api_key`, never a token or a key.
import type { UserRecord } from "./api-client";
import { userRecordFrom } from "./user-record";

const DATABASE = "velquor-auth";
const STORE = "user";
const KEY = "current";

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error("the user cache is blocked"));
  });
}

async function withStore<T>(mode: IDBTransactionMode, use: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openDatabase();
  try {
    return await new Promise<T>((resolve, reject) => {
      const transaction = db.transaction(STORE, mode);
      const request = use(transaction.objectStore(STORE));
      let result: T;
      request.onsuccess = () => (result = request.result);
      transaction.oncomplete = () => resolve(result);
      transaction.onerror = () => reject(transaction.error ?? request.error);
      transaction.onabort = () => reject(transaction.error ?? new Error("the user cache transaction was aborted"));
    });
  } finally {
    db.close();
  }
}

/** The user record without its API key. */
export function displayFields(user: UserRecord): UserRecord {
  const { api_key: _key, ...rest } = user;
  return rest as UserRecord;
}

/** The cached record, or null (none stored, not a user record, or any failure). */
export async function readCachedUser(): Promise<UserRecord | null> {
  try {
    const value = await withStore<unknown>("readonly", (store) => store.get(KEY));
    const user = userRecordFrom(value);
    return user ? displayFields(user) : null;
  } catch {
    return null;
  }
}

export async function writeCachedUser(user: UserRecord): Promise<void> {
  try {
    await withStore("readwrite", (store) => store.put(displayFields(user), KEY));
  } catch (error) {
    console.error("[auth-store] Failed to write userInfo to IndexedDB:", error);
  }
}

export async function deleteCachedUser(): Promise<void> {
  try {
    await withStore("readwrite", (store) => store.delete(KEY));
  } catch {
    // Nothing to do: a cache that cannot be opened holds nothing usable either.
  }
}
