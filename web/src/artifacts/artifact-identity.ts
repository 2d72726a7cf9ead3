// The identity of an output file in analytics events: a short hash of its path and its extension.
export function artifactIdentity(path: string): { artifact_id: string; file_extension: string } {
  const trimmed = path.trim();
  let hash = 2166136261;
  for (let i = 0; i < trimmed.length; i++) {
    hash ^= trimmed.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  const last = trimmed.split(/[/\\]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  return {
    artifact_id: (hash >>> 0).toString(36),
    file_extension: dot >= 0 ? last.slice(dot + 1).toLowerCase() : "unknown",
  };
}
