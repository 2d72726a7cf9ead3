// What the page keeps: every local storage entry, and the cached user record of IndexedDB
// (null when there is none).
const done = arguments[arguments.length - 1];
const local = {};
for (let i = 0; i < localStorage.length; i += 1) {
  const key = localStorage.key(i);
  local[key] = localStorage.getItem(key);
}
const open = indexedDB.open('velquor-auth', 1);
open.onupgradeneeded = () => {
  if (!open.result.objectStoreNames.contains('user')) open.result.createObjectStore('user');
};
open.onerror = () => done({ localStorage: local, indexedDB: null, error: String(open.error) });
open.onsuccess = () => {
  const db = open.result;
  const get = db.transaction('user', 'readonly').objectStore('user').get('current');
  get.onsuccess = () => {
    db.close();
    done({ localStorage: local, indexedDB: get.result ?? null });
  };
  get.onerror = () => done({ localStorage: local, indexedDB: null, error: String(get.error) });
};
