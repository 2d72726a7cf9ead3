// Reports each output file once per message, after checking it is a regular file. At most
// MAX_MESSAGES messages are remembered; the oldest fully settled one goes first.
import { track } from "../analytics/analytics";
import { artifactIdentity } from "./artifact-identity";
import { regularFileInfo } from "./file-presence";

export const MAX_MESSAGES = 200;
type Check = "checking" | "confirmed" | "rejected";

export function createGeneratedArtifacts(
  isRegularFile: (path: string) => Promise<boolean> = async (path) => (await regularFileInfo(path)) !== null,
  report: (properties: Record<string, unknown>) => void = (p) => track("artifact_generated", p),
) {
  const messages = new Map<string, Map<string, Check>>();
  return {
    /** Answers whether this call started a check (false for a repeat or missing ids). */
    report({ path, sessionID, messageID }: { path: string; sessionID: string; messageID: string }): boolean {
      const trimmed = path.trim();
      if (!trimmed || !sessionID || !messageID) return false;
      const turnId = messageID.startsWith("msg_") ? messageID.slice(4) : "no-turn";
      const key = JSON.stringify([sessionID, turnId, messageID]);
      let checks = messages.get(key);
      if (!checks) {
        if (messages.size >= MAX_MESSAGES) {
          for (const [oldKey, oldChecks] of messages) {
            if ([...oldChecks.values()].every((c) => c !== "checking")) {
              messages.delete(oldKey);
              break;
            }
          }
        }
        checks = new Map();
        messages.set(key, checks);
      }
      const identity = artifactIdentity(trimmed);
      if (checks.has(identity.artifact_id)) return false;
      const held = checks;
      held.set(identity.artifact_id, "checking");
      void isRegularFile(trimmed).then((regular) => {
        held.set(identity.artifact_id, regular ? "confirmed" : "rejected");
        if (!regular) return;
        report({
          ...identity,
          task_id: sessionID,
          turn_id: turnId,
          message_id: messageID,
          artifact_count: 1,
          file_type_list: identity.file_extension,
        });
      });
      return true;
    },
    size: () => messages.size,
  };
}

const shared = createGeneratedArtifacts();
export const reportGeneratedArtifact = (input: { path: string; sessionID: string; messageID: string }) =>
  shared.report(input);
