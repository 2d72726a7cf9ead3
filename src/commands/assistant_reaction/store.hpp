#pragma once
// The reaction store `assistant-reactions.json`: the user's like and dislike marks on
// assistant messages, one JSON object
//   {"sessions": {<session id>: {"messages": {<message id>: {"reaction", "updatedAt"}}}}}
// pretty-printed with two spaces. Nothing is kept in memory: every operation holds the
// state's lock from before its read to after its write.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "commands/assistant_reaction/state.hpp"
#include "invocation.hpp"
#include "utils/replace_file.hpp"

namespace velquor::commands::assistant_reaction {

namespace fs = std::filesystem;

enum class AssistantReactionKind { like, dislike };

struct AssistantReactionEntry {
  AssistantReactionKind reaction = AssistantReactionKind::like;
  std::uint64_t updated_at = 0;  // milliseconds since 1970
  friend bool operator==(const AssistantReactionEntry&, const AssistantReactionEntry&) = default;
};

struct AssistantReactionSession {
  std::map<std::string, AssistantReactionEntry> messages;
  friend bool operator==(const AssistantReactionSession&, const AssistantReactionSession&) = default;
};

struct AssistantReactionFile {
  std::map<std::string, AssistantReactionSession> sessions;
  friend bool operator==(const AssistantReactionFile&, const AssistantReactionFile&) = default;
};

std::string_view reaction_name(AssistantReactionKind kind);

// The store as the file holds it; a missing or blank file is an empty store. A file that
// cannot be read or parsed is an error and stays as it is. Call with the lock held.
Result<AssistantReactionFile> read_assistant_reaction_file(const fs::path& path);

// The whole store through a temporary file beside it and a replace; the old file stays on
// any failure. `observe` sees every file step (crash tests). Call with the lock held.
Result<void> write_assistant_reaction_file(const fs::path& path, const AssistantReactionFile& file,
                                           const utils::ReplaceObserver& observe = {});

// The file's text for `file`, and the listing's JSON.
std::string assistant_reaction_file_text(const AssistantReactionFile& file);
Json assistant_reaction_json(const AssistantReactionFile& file);

// The trimmed id, or "<key> is required" when nothing is left.
Result<std::string> require_trimmed_id(std::string_view value, std::string_view key);

// The four operations behind the commands, each under the state's lock.
Result<AssistantReactionFile> list_reactions(const AssistantReactionState& state);
Result<void> set_reaction(const AssistantReactionState& state, std::string_view session_id, std::string_view message_id,
                          AssistantReactionKind kind);
Result<void> clear_reaction(const AssistantReactionState& state, std::string_view session_id,
                            std::string_view message_id);
Result<void> delete_session_reactions(const AssistantReactionState& state, std::string_view session_id);

}  // namespace velquor::commands::assistant_reaction
