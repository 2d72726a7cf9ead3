/*
 * Loads, checks and saves the session title store as one JSON document. Reading turns the text
 * into records, fails on the first malformed member and then normalises the result, so that
 * callers see a known version, two possible sources and a bounded prompt list. Writing builds the
 * complete text first and replaces the file through a temporary one. Neither the read nor the
 * write function locks, so a caller that changes the store must hold its lock from the read to the
 * write.
 */
#include "commands/session_title/store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "utils/utf8.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/log.hpp"
#include "utils/regular_file.hpp"
#include "utils/replace_file.hpp"
#include "utils/text.hpp"

namespace velquor::commands::session_title {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Records (the file itself and each entry) must not repeat a member, while the map of
// sessions may repeat an id (the last one wins).
bool refuses_repeat(const std::vector<std::string>& path, const std::string&) {
  // The path leads to the object that holds the member: an empty path is the file and ["sessions",
  // "s1"] is an entry, so both refuse repeats, while ["sessions"] is the map and accepts them.
  return path.empty() || (path.size() == 2 && path[0] == "sessions");
}

Result<SessionTitleEntry> read_entry(const Json& value) {
  TRY(json::expect_object(value, "struct SessionTitleEntry"));
  // Members that are absent keep the defaults of this fresh entry. A member of the wrong type
  // fails the whole read, with its key in the error text.
  SessionTitleEntry entry;
  auto at = [](const std::string& error, std::string_view key) { return fmt::format("{} at field `{}`", error, key); };
  if (const Json* v = json::member(value, "title")) {
    auto text = json::get_string(*v);
    if (!text) return std::unexpected(at(text.error(), "title"));
    entry.title = *text;
  }
  if (const Json* v = json::member(value, "source")) {
    auto text = json::get_string(*v);
    if (!text) return std::unexpected(at(text.error(), "source"));
    entry.source = *text;
  }
  struct Count {
    const char* key;
    std::uint64_t* field;
  };
  // The four counters share one check; each row pairs a JSON key with the field that receives its
  // number.
  for (const Count& c : {Count{"promptTextCount", &entry.prompt_text_count},
                         Count{"lastTitlePromptCount", &entry.last_title_prompt_count},
                         Count{"generationSeq", &entry.generation_seq}, Count{"updatedAt", &entry.updated_at}}) {
    if (const Json* v = json::member(value, c.key)) {
      auto number = json::get_u64(*v);
      if (!number) return std::unexpected(at(number.error(), c.key));
      *c.field = *number;
    }
  }
  if (const Json* v = json::member(value, "recentPromptTexts")) {
    auto texts = json::get_string_list(*v);
    if (!texts) return std::unexpected(at(texts.error(), "recentPromptTexts"));
    entry.recent_prompt_texts = std::move(*texts);
  }
  return entry;
}

Result<SessionTitleFile> read_file_value(const Json& value) {
  TRY(json::expect_object(value, "struct SessionTitleFile"));
  SessionTitleFile file;
  const Json* version = json::member(value, "version");
  // The version is the one member that must be present; without sessions the store is just empty.
  if (!version) return std::unexpected(std::string("missing field `version`"));
  auto number = json::get_u32(*version);
  if (!number) return std::unexpected(number.error() + " at field `version`");
  file.version = *number;
  if (const Json* sessions = json::member(value, "sessions")) {
    if (!sessions->is_object()) return std::unexpected(json::invalid_type(*sessions, "a map") + " at field `sessions`");
    for (const auto& [id, raw] : sessions->items()) {
      auto entry = TRY(read_entry(raw));
      file.sessions[id] = std::move(entry);
    }
  }
  return file;
}

void normalise(SessionTitleFile& file) {
  // Whatever version was read, the file continues as 1 and is written back as such.
  file.version = 1;
  for (auto& [id, entry] : file.sessions) {
    // Any other text becomes "auto", so the tests for "manual" elsewhere have only two cases to
    // tell apart.
    if (entry.source != "manual") entry.source = "auto";
    auto& texts = entry.recent_prompt_texts;
    // Keeps the newest texts, which stand at the end, when a file holds more than the limit.
    if (texts.size() > kMaxRecentPromptTexts) texts.erase(texts.begin(), texts.end() - kMaxRecentPromptTexts);
  }
}

}  // namespace

Result<SessionTitleFile> read_session_title_file(const fs::path& path) {
  struct stat info {};
  // A store that does not exist yet reads as empty, so the first change can create it.
  if (::stat(path.c_str(), &info) != 0) return SessionTitleFile{};
  auto read_failed = [&](const std::string& reason) {
    return std::unexpected(fmt::format("Failed to read session title metadata {}: {}", path.string(), reason));
  };
  auto text_read = velquor::utils::read_regular_file(path.string());
  if (!text_read) return read_failed(text_read.error());
  const std::string text = std::move(*text_read);
  // Checked before trimming and parsing, so that broken bytes are reported as a read failure and
  // not as a JSON error.
  if (!velquor::utils::utf8::validate(text).valid) {
    return std::unexpected(
        fmt::format("Failed to read session title metadata {}: stream did not contain valid UTF-8", path.string()));
  }
  // A file with nothing but white space counts as an empty store, where the parser would report an
  // error.
  if (velquor::utils::trim_unicode(text).empty()) return SessionTitleFile{};
  auto parse_failed = [&](const std::string& error) {
    return std::unexpected(fmt::format("Failed to parse session title metadata {}: {}", path.string(), error));
  };
  auto value = json::parse_refusing_repeats(text, refuses_repeat);
  if (!value) return parse_failed(value.error());
  auto file = read_file_value(*value);
  if (!file) return parse_failed(file.error());
  normalise(*file);
  return file;
}

OrderedJson session_title_file_json(const SessionTitleFile& file) {
  // The ordered type keeps members in the order they are assigned here. The keys must match those
  // read_entry looks up, or a value would be lost on the next read.
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [id, entry] : file.sessions) {
    OrderedJson e = OrderedJson::object();
    e["title"] = entry.title;
    e["source"] = entry.source;
    e["promptTextCount"] = entry.prompt_text_count;
    e["lastTitlePromptCount"] = entry.last_title_prompt_count;
    e["recentPromptTexts"] = entry.recent_prompt_texts;
    e["generationSeq"] = entry.generation_seq;
    e["updatedAt"] = entry.updated_at;
    sessions[id] = std::move(e);
  }
  OrderedJson whole = OrderedJson::object();
  whole["version"] = file.version;
  whole["sessions"] = std::move(sessions);
  return whole;
}

Result<std::string> session_title_file_text(const SessionTitleFile& file) {
  const OrderedJson whole = session_title_file_json(file);
  try {
    // The dump throws when a string is not valid UTF-8; the catch turns that into an ordinary
    // error for the caller.
    return whole.dump(2);
  } catch (const OrderedJson::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize session title metadata: {}", e.what()));
  }
}

Result<void> write_session_title_file(const fs::path& path, const SessionTitleFile& file) {
  std::string name = path.filename().string();
  // Used when the path has no file name or one that is not UTF-8. It only shapes the temporary
  // name: titles.json gives titles.json.tmp in the same folder, and the target path stays as it
  // is.
  if (name.empty() || !velquor::utils::utf8::validate(name).valid) name = "session-metadata.json";
  const fs::path temp = path.parent_path() / fmt::format("{}.tmp", name);
  // Made before anything on disk is touched, so a store that cannot be serialised leaves the old
  // file in place. The temporary name is fixed, which is one more reason for writers to hold the
  // lock.
  auto text = TRY(session_title_file_text(file));
  auto replaced = utils::replace_file(path, temp, text);
  if (!replaced) return std::unexpected(utils::replace_failure_text(replaced.error(), "session title metadata"));
  // The store is in place already; a folder that could not be flushed only warns.
  if (!replaced->folder_flush_failure.empty()) {
    log::warn("velquor::commands::session_title", "[session-title] flush of {} failed", replaced->folder_flush_failure);
  }
  return {};
}

Result<void> remove_session_title_entry(const SessionTitleState& state, std::string_view session_id) {
  // Held until the write is done; otherwise a change made by another command between the read and
  // the write would be lost.
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_session_title_file(state.path));
  // Erasing an unknown id changes nothing and is no error; the file is still written again.
  file.sessions.erase(std::string(session_id));
  return write_session_title_file(state.path, file);
}

}  // namespace velquor::commands::session_title
