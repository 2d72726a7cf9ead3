// The element ids that tie a preview's tab to its panel (a path may hold any character, an id
// reference list no blank, so both come from a hash of the path).

function pathKey(path: string): string {
  // FNV-1a over the UTF-16 units: short, stable, and distinct enough among the open previews.
  let hash = 0x811c9dc5;
  for (let i = 0; i < path.length; i++) {
    hash ^= path.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${hash.toString(36)}-${path.length.toString(36)}`;
}

export const previewTabId = (path: string) => `preview-tab-${pathKey(path)}`;
export const previewPanelId = (path: string) => `preview-panel-${pathKey(path)}`;
