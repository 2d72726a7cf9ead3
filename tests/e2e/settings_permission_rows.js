// What each permission row shows: "granted" for the granted mark, "grant" for the button that
// leads to granting it; null until both rows are shown.
const rows = {};
for (const title of ['通知', '位置服务']) {
  const row = document.querySelector(`[role=group][aria-label="${title}"]`);
  if (!row) return null;
  if (row.querySelector(`button[aria-label="${title}去授权"]`)) rows[title] = 'grant';
  else if (row.innerText.includes('已授权')) rows[title] = 'granted';
  else return null;
}
return rows;
