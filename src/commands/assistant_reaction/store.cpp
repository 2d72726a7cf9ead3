/*
 * Reads, checks, changes and rewrites the reaction file as a whole. The public operations trim and
 * check their ids first, then change_store takes the lock, parses the file into nested maps,
 * applies a small change and writes the result back. Reading goes from bytes through UTF-8 and
 * repeat checks to typed records, and writing goes back through file_json, which also feeds the
 * listing. The read and write functions do not lock by themselves, so they can be called while
 * change_store holds the mutex.
 */
#include "commands/assistant_reaction/store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "utils/utf8.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/log.hpp"
#include "utils/regular_file.hpp"
#include "utils/text.hpp"

namespace velquor::commands::assistant_reaction {
namespace {

constexpr const char* kTarget = "velquor::commands::assistant_reaction";

// A record (the file, a session, an entry) must not repeat one of its members; the maps of
// sessions and of messages may repeat an id, the last one wins.
bool refuses_repeat(const std::vector<std::string>& path, const std::string& key) {
  // The path lists the names of the enclosing members, so its length tells the level: empty is the
  // file, {sessions, s1} a session, and {sessions, s1, messages, m1} an entry. Lengths 1 and 3 are
  // the id maps and fall to the default, which permits repeats. A repeated member with a name not
  // listed here is permitted too.
  switch (path.size()) {
    case 0:
      return key == "sessions";
    case 2:
      return path[0] == "sessions" && key == "messages";
    case 4:
      return path[0] == "sessions" && path[2] == "messages" && (key == "reaction" || key == "updatedAt");
    default:
      return false;
  }
}

// A missing or unknown reaction fails the entry, while a missing updatedAt leaves it at 0. Members
// with other names are not looked at, so they are gone from the file after the next change writes
// it back.
Result<AssistantReactionEntry> read_entry(const Json& value) {
  TRY(json::expect_object(value, "struct AssistantReactionEntry"));
  AssistantReactionEntry entry;
  const Json* reaction = json::member(value, "reaction");
  if (!reaction) return std::unexpected(std::string("missing field `reaction`"));
  if (!reaction->is_string()) {
    return std::unexpected(json::at_field(json::invalid_type(*reaction, "`like` or `dislike`"), "reaction"));
  }
  const auto& name = reaction->get_ref<const std::string&>();
  if (name == "like") {
    entry.reaction = AssistantReactionKind::like;
  } else if (name == "dislike") {
    entry.reaction = AssistantReactionKind::dislike;
  } else {
    return std::unexpected(fmt::format("unknown variant `{}`, expected `like` or `dislike` at field `reaction`", name));
  }
  if (const Json* at = json::member(value, "updatedAt")) {
    auto number = json::get_u64(*at);
    if (!number) return std::unexpected(json::at_field(number.error(), "updatedAt"));
    entry.updated_at = *number;
  }
  return entry;
}

// The map member `key` of `object` (absent: empty), each value read by `read`.
template <typename T, typename Read>
Result<std::map<std::string, T>> read_map(const Json& object, std::string_view key, Read read) {
  std::map<std::string, T> out;
  const Json* map = json::member(object, key);
  // Only an absent member means an empty map; a present null is not an object and fails below.
  if (!map) return out;
  if (!map->is_object()) return std::unexpected(json::at_field(json::invalid_type(*map, "a map"), key));
  for (const auto& [id, raw] : map->items()) {
    // One bad item fails the whole map, and through it the whole file, so a later write cannot
    // silently drop the marks that could not be read.
    auto item = TRY(read(raw));
    out[id] = std::move(item);
  }
  return out;
}

Result<AssistantReactionSession> read_session(const Json& value) {
  TRY(json::expect_object(value, "struct AssistantReactionSession"));
  auto messages = TRY(read_map<AssistantReactionEntry>(value, "messages", read_entry));
  return AssistantReactionSession{std::move(messages)};
}

Result<AssistantReactionFile> read_file_value(const Json& value) {
  TRY(json::expect_object(value, "struct AssistantReactionFile"));
  auto sessions = TRY(read_map<AssistantReactionSession>(value, "sessions", read_session));
  return AssistantReactionFile{std::move(sessions)};
}

// OrderedJson keeps insertion order, so the file text has reaction before updatedAt, and the ids
// follow the sorted order of the maps. The same content therefore gives the same text.
OrderedJson file_json(const AssistantReactionFile& file) {
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [session_id, session] : file.sessions) {
    OrderedJson messages = OrderedJson::object();
    for (const auto& [message_id, entry] : session.messages) {
      OrderedJson e = OrderedJson::object();
      e["reaction"] = reaction_name(entry.reaction);
      e["updatedAt"] = entry.updated_at;
      messages[message_id] = std::move(e);
    }
    OrderedJson s = OrderedJson::object();
    s["messages"] = std::move(messages);
    sessions[session_id] = std::move(s);
  }
  OrderedJson whole = OrderedJson::object();
  whole["sessions"] = std::move(sessions);
  return whole;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // is recorded as 0 instead.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Reads the store under the lock, lets `change` alter it and writes it back whole.
template <typename Change>
Result<void> change_store(const AssistantReactionState& state, Change change) {
  // Held across read, change and write: if two calls could read the same store, the later write
  // would drop the earlier call's mark.
  std::lock_guard lock(*state.lock);
  // An error leaves here before anything is written, so a store that cannot be parsed is not
  // replaced by a nearly empty one.
  auto file = TRY(read_assistant_reaction_file(state.path));
  change(file);
  return write_assistant_reaction_file(state.path, file);
}

}  // namespace

std::string_view reaction_name(AssistantReactionKind kind) {
  return kind == AssistantReactionKind::like ? "like" : "dislike";
}

Result<AssistantReactionFile> read_assistant_reaction_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return AssistantReactionFile{};
  auto bytes = velquor::utils::read_regular_file(path.string());
  if (!bytes) {
    return std::unexpected(
        fmt::format("Failed to read assistant reaction metadata {}: {}", path.string(), bytes.error()));
  }
  if (!velquor::utils::utf8::validate(*bytes).valid) {
    return std::unexpected(fmt::format(
        "Failed to read assistant reaction metadata {}: stream did not contain valid UTF-8", path.string()));
  }
  // Blank text is not valid JSON and would fail in the parser, so it is answered before parsing.
  if (velquor::utils::trim_unicode(*bytes).empty()) return AssistantReactionFile{};
  auto parse_failed = [&](const std::string& error) {
    return std::unexpected(fmt::format("Failed to parse assistant reaction metadata {}: {}", path.string(), error));
  };
  // Repeats must be caught during parsing, because a finished JSON object holds a key once and no
  // longer shows them.
  auto value = json::parse_refusing_repeats(*bytes, refuses_repeat);
  if (!value) return parse_failed(value.error());
  auto file = read_file_value(*value);
  if (!file) return parse_failed(file.error());
  return file;
}

std::string assistant_reaction_file_text(const AssistantReactionFile& file) { return file_json(file).dump(2); }

Json assistant_reaction_json(const AssistantReactionFile& file) { return Json(file_json(file)); }

Result<void> write_assistant_reaction_file(const fs::path& path, const AssistantReactionFile& file,
                                           const utils::ReplaceObserver& observe) {
  std::string name = path.filename().string();
  // The file name becomes part of the temporary name, for example "assistant-reactions.json.tmp",
  // so an empty or invalid one gets a fallback. The temporary name is the same for each write to a
  // path, and two writers at once would share it; this is why the caller must hold the lock.
  if (name.empty() || !velquor::utils::utf8::validate(name).valid) name = "assistant-reactions.json";
  const fs::path temp = path.parent_path() / (name + ".tmp");
  std::string text;
  // dump throws on a string that is not valid UTF-8, such as a bad id. Building the text before
  // the replace begins means such a failure touches no file.
  try {
    text = assistant_reaction_file_text(file);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize assistant reaction metadata: {}", e.what()));
  }
  auto replaced = utils::replace_file(path, temp, text, observe);
  if (!replaced) return std::unexpected(utils::replace_failure_text(replaced.error(), "assistant reaction metadata"));
  // The replace itself has succeeded at this point, so a failed folder flush is only logged and
  // the caller still gets success.
  if (!replaced->folder_flush_failure.empty()) {
    log::warn(kTarget, "[assistant-reaction] folder flush failed: {}", replaced->folder_flush_failure);
  }
  return {};
}

Result<std::string> require_trimmed_id(std::string_view value, std::string_view key) {
  // Trimming makes " s1 " and "s1" address the same record.
  const std::string_view trimmed = velquor::utils::trim_unicode(value);
  if (trimmed.empty()) return std::unexpected(fmt::format("{} is required", key));
  return std::string(trimmed);
}

Result<AssistantReactionFile> list_reactions(const AssistantReactionState& state) {
  std::lock_guard lock(*state.lock);
  return read_assistant_reaction_file(state.path);
}

Result<void> set_reaction(const AssistantReactionState& state, std::string_view session_id, std::string_view message_id,
                          AssistantReactionKind kind) {
  auto session = TRY(require_trimmed_id(session_id, "sessionId"));
  auto message = TRY(require_trimmed_id(message_id, "messageId"));
  return change_store(state, [&](AssistantReactionFile& file) {
    // The index operators create a missing session or message. An existing mark is overwritten,
    // and its time is renewed even when the kind stays the same.
    file.sessions[session].messages[message] = AssistantReactionEntry{kind, now_ms()};
  });
}

Result<void> clear_reaction(const AssistantReactionState& state, std::string_view session_id,
                            std::string_view message_id) {
  auto session = TRY(require_trimmed_id(session_id, "sessionId"));
  auto message = TRY(require_trimmed_id(message_id, "messageId"));
  return change_store(state, [&](AssistantReactionFile& file) {
    auto found = file.sessions.find(session);
    // Clearing a mark of an unknown session is no error; the store is written back with the same
    // content.
    if (found == file.sessions.end()) return;
    found->second.messages.erase(message);
    // Clearing the last mark of a session removes the session too, so no empty records pile up.
    // The iterator is still valid, since the erase before it changed just the inner map.
    if (found->second.messages.empty()) file.sessions.erase(found);
  });
}

Result<void> delete_session_reactions(const AssistantReactionState& state, std::string_view session_id) {
  auto session = TRY(require_trimmed_id(session_id, "sessionId"));
  return change_store(state, [&](AssistantReactionFile& file) { file.sessions.erase(session); });
}

}  // namespace velquor::commands::assistant_reaction
