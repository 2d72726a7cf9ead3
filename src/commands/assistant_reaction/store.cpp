#include "commands/assistant_reaction/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "morvanta/rollout.hpp"
#include "morvanta/utf8.hpp"
#include "utils/json/decode.hpp"
#include "utils/log.hpp"

namespace velquor::commands::assistant_reaction {
namespace {

constexpr const char* kTarget = "velquor::commands::assistant_reaction";

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  auto opened = morvanta::open_regular_file_for_reading(path.string());
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Parses the text. A record (the file, a session, an entry) must not repeat one of its own
// members; the maps of sessions and of messages may repeat an id, the last one wins.
std::expected<Json, std::string> parse_text(const std::string& text) {
  enum class Kind { record, map, other };
  struct Frame {
    Kind kind;
    int record_level;  // 0 the file, 1 a session, 2 an entry
    std::set<std::string> keys;
  };
  static const char* const kMembers[3][2] = {{"sessions", "sessions"}, {"messages", "messages"}, {"reaction", "updatedAt"}};
  std::vector<Frame> stack;
  std::string key;
  std::string duplicate;
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        Frame frame{Kind::other, -1, {}};
        if (stack.empty()) {
          frame = {Kind::record, 0, {}};
        } else if (const Frame& parent = stack.back(); parent.kind == Kind::record) {
          // "sessions" of the file and "messages" of a session are maps.
          if (parent.record_level < 2 && key == kMembers[parent.record_level][0]) frame = {Kind::map, parent.record_level, {}};
        } else if (parent.kind == Kind::map) {
          frame = {Kind::record, parent.record_level + 1, {}};
        }
        stack.push_back(std::move(frame));
        break;
      }
      case Json::parse_event_t::array_start:
        stack.push_back({Kind::other, -1, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        key = parsed.get<std::string>();
        if (!stack.empty() && stack.back().kind == Kind::record && duplicate.empty()) {
          Frame& frame = stack.back();
          const auto& own = kMembers[frame.record_level];
          if ((key == own[0] || key == own[1]) && !frame.keys.insert(key).second) duplicate = key;
        }
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text, callback, true, false);
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<AssistantReactionEntry, std::string> read_entry(const Json& value) {
  if (auto ok = json::expect_object(value, "struct AssistantReactionEntry"); !ok) return std::unexpected(ok.error());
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
std::expected<std::map<std::string, T>, std::string> read_map(const Json& object, std::string_view key, Read read) {
  std::map<std::string, T> out;
  const Json* map = json::member(object, key);
  if (!map) return out;
  if (!map->is_object()) return std::unexpected(json::at_field(json::invalid_type(*map, "a map"), key));
  for (const auto& [id, raw] : map->items()) {
    auto item = read(raw);
    if (!item) return std::unexpected(item.error());
    out[id] = std::move(*item);
  }
  return out;
}

std::expected<AssistantReactionSession, std::string> read_session(const Json& value) {
  if (auto ok = json::expect_object(value, "struct AssistantReactionSession"); !ok) return std::unexpected(ok.error());
  auto messages = read_map<AssistantReactionEntry>(value, "messages", read_entry);
  if (!messages) return std::unexpected(messages.error());
  return AssistantReactionSession{std::move(*messages)};
}

std::expected<AssistantReactionFile, std::string> read_file_value(const Json& value) {
  if (auto ok = json::expect_object(value, "struct AssistantReactionFile"); !ok) return std::unexpected(ok.error());
  auto sessions = read_map<AssistantReactionSession>(value, "sessions", read_session);
  if (!sessions) return std::unexpected(sessions.error());
  return AssistantReactionFile{std::move(*sessions)};
}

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
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Reads the store under the lock, lets `change` alter it and writes it back whole.
template <typename Change>
std::expected<void, std::string> change_store(const AssistantReactionState& state, Change change) {
  std::lock_guard lock(*state.lock);
  auto file = read_assistant_reaction_file(state.path);
  if (!file) return std::unexpected(file.error());
  change(*file);
  return write_assistant_reaction_file(state.path, *file);
}

}  // namespace

std::string_view reaction_name(AssistantReactionKind kind) {
  return kind == AssistantReactionKind::like ? "like" : "dislike";
}

std::expected<AssistantReactionFile, std::string> read_assistant_reaction_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return AssistantReactionFile{};
  auto bytes = read_bytes(path);
  if (!bytes) {
    return std::unexpected(fmt::format("Failed to read assistant reaction metadata {}: {}", path.string(), bytes.error()));
  }
  if (!morvanta::utf8::validate(*bytes).valid) {
    return std::unexpected(fmt::format("Failed to read assistant reaction metadata {}: stream did not contain valid UTF-8",
                                       path.string()));
  }
  if (morvanta::trim_unicode(*bytes).empty()) return AssistantReactionFile{};
  auto parse_failed = [&](const std::string& error) {
    return std::unexpected(fmt::format("Failed to parse assistant reaction metadata {}: {}", path.string(), error));
  };
  auto value = parse_text(*bytes);
  if (!value) return parse_failed(value.error());
  auto file = read_file_value(*value);
  if (!file) return parse_failed(file.error());
  return file;
}

std::string assistant_reaction_file_text(const AssistantReactionFile& file) { return file_json(file).dump(2); }

Json assistant_reaction_json(const AssistantReactionFile& file) { return Json(file_json(file)); }

std::expected<void, std::string> write_assistant_reaction_file(const fs::path& path, const AssistantReactionFile& file,
                                                               const utils::ReplaceObserver& observe) {
  std::string name = path.filename().string();
  if (name.empty() || !morvanta::utf8::validate(name).valid) name = "assistant-reactions.json";
  const fs::path temp = path.parent_path() / (name + ".tmp");
  std::string text;
  try {
    text = assistant_reaction_file_text(file);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize assistant reaction metadata: {}", e.what()));
  }
  auto replaced = utils::replace_file(path, temp, text, observe);
  if (!replaced) return std::unexpected(utils::replace_failure_text(replaced.error(), "assistant reaction metadata"));
  if (!replaced->folder_flush_failure.empty()) {
    log::warn(kTarget, "[assistant-reaction] folder flush failed: {}", replaced->folder_flush_failure);
  }
  return {};
}

std::expected<std::string, std::string> require_trimmed_id(std::string_view value, std::string_view key) {
  const std::string_view trimmed = morvanta::trim_unicode(value);
  if (trimmed.empty()) return std::unexpected(fmt::format("{} is required", key));
  return std::string(trimmed);
}

std::expected<AssistantReactionFile, std::string> list_reactions(const AssistantReactionState& state) {
  std::lock_guard lock(*state.lock);
  return read_assistant_reaction_file(state.path);
}

std::expected<void, std::string> set_reaction(const AssistantReactionState& state, std::string_view session_id,
                                              std::string_view message_id, AssistantReactionKind kind) {
  auto session = require_trimmed_id(session_id, "sessionId");
  if (!session) return std::unexpected(session.error());
  auto message = require_trimmed_id(message_id, "messageId");
  if (!message) return std::unexpected(message.error());
  return change_store(state, [&](AssistantReactionFile& file) {
    file.sessions[*session].messages[*message] = AssistantReactionEntry{kind, now_ms()};
  });
}

std::expected<void, std::string> clear_reaction(const AssistantReactionState& state, std::string_view session_id,
                                                std::string_view message_id) {
  auto session = require_trimmed_id(session_id, "sessionId");
  if (!session) return std::unexpected(session.error());
  auto message = require_trimmed_id(message_id, "messageId");
  if (!message) return std::unexpected(message.error());
  return change_store(state, [&](AssistantReactionFile& file) {
    auto found = file.sessions.find(*session);
    if (found == file.sessions.end()) return;
    found->second.messages.erase(*message);
    if (found->second.messages.empty()) file.sessions.erase(found);
  });
}

std::expected<void, std::string> delete_session_reactions(const AssistantReactionState& state,
                                                          std::string_view session_id) {
  auto session = require_trimmed_id(session_id, "sessionId");
  if (!session) return std::unexpected(session.error());
  return change_store(state, [&](AssistantReactionFile& file) { file.sessions.erase(*session); });
}

}  // namespace velquor::commands::assistant_reaction
