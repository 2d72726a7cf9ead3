#pragma once
// The session title store `session-metadata.json`: one JSON object
//   {"version": 1, "sessions": {<session id>: {"title", "source", "promptTextCount",
//    "lastTitlePromptCount", "recentPromptTexts", "generationSeq", "updatedAt"}}}
// pretty-printed with two spaces. Every operation holds the state's lock from before the
// read to after the write; no copy is kept between operations.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/session_title/state.hpp"

namespace velquor::commands::session_title {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxRecentPromptTexts = 5;

struct SessionTitleEntry {
  std::string title;
  std::string source = "auto";  // "auto" or "manual"
  std::uint64_t prompt_text_count = 0;
  std::uint64_t last_title_prompt_count = 0;
  std::vector<std::string> recent_prompt_texts;
  std::uint64_t generation_seq = 0;
  std::uint64_t updated_at = 0;

  friend bool operator==(const SessionTitleEntry&, const SessionTitleEntry&) = default;
};

struct SessionTitleFile {
  std::uint32_t version = 1;
  std::map<std::string, SessionTitleEntry> sessions;
};

// The store as the file holds it, normalised (version 1, every source "auto" or "manual",
// at most five recent texts, the last ones). A missing or blank file is an empty store.
// Call with the lock held.
Result<SessionTitleFile> read_session_title_file(const fs::path& path);
// The whole store by temporary file and replace; the old file stays on any failure. Call
// with the lock held.
Result<void> write_session_title_file(const fs::path& path, const SessionTitleFile& file);
// The store as a JSON record, members in their written order (the listing's answer).
nlohmann::ordered_json session_title_file_json(const SessionTitleFile& file);
// The text the file holds for `file` (exposed for tests).
Result<std::string> session_title_file_text(const SessionTitleFile& file);

// Takes the lock, reads, drops the session's entry (if any) and writes the store back in
// every case.
Result<void> remove_session_title_entry(const SessionTitleState& state, std::string_view session_id);

}  // namespace velquor::commands::session_title
