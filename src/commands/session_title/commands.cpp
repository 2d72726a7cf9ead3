/*
 * Keeps each session's prompt history and title in one store file and decides when a new title
 * should be generated. Every change follows the same path: normalise the input, take the store
 * lock, read the whole file, alter one entry and write the whole file back. Recording a prompt
 * hands out the generation number that a title request then carries. A title typed by the user has
 * priority: it stops further generation and automatic titles cannot replace it.
 */
#include "commands/session_title/commands.hpp"

#include <limits>
#include <mutex>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/session_title/store.hpp"
#include "commands/session_title/title_text.hpp"

namespace velquor::commands::session_title {
namespace {

// Stays at the largest value, where wrapping to 0 would make a new generation look older than
// those before it.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// A title is due for the first prompt and for every fifth one.
bool title_due(std::uint64_t prompt_count) { return prompt_count == 1 || prompt_count % 5 == 0; }

const SessionTitleState& titles_of(router::CommandCall& call) { return *call.states().titles; }

// Passes a failure on as the command's error and turns success, which has no value, into null.
router::CommandResult null_or_error(const Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return Answer(Json(nullptr));
}

}  // namespace

nlohmann::ordered_json record_prompt_result_json(const RecordPromptResult& result) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["shouldGenerate"] = result.should_generate;
  value["promptTextCount"] = result.prompt_text_count;
  value["promptTextsForTitle"] = result.prompt_texts_for_title;
  value["generationSeq"] = result.generation_seq;
  return value;
}

Result<nlohmann::ordered_json> list_titles(const SessionTitleState& state) {
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_session_title_file(state.path));
  return session_title_file_json(file);
}

Result<RecordPromptResult> record_prompt(const SessionTitleState& state, const std::string& session_id,
                                         std::string_view text) {
  const std::string prompt = normalize_prompt_text(text);
  // A blank prompt returns the defaults, with no generation and a count of 0, and leaves the store
  // untouched.
  if (prompt.empty()) return RecordPromptResult{};
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_session_title_file(state.path));
  // Creates the entry on a session's first prompt. The reference points into the local file, so
  // the changes below reach the disk only with the write at the end.
  SessionTitleEntry& entry = file.sessions[session_id];
  entry.prompt_text_count = saturating_increment(entry.prompt_text_count);
  entry.recent_prompt_texts.push_back(prompt);
  auto& texts = entry.recent_prompt_texts;
  // Drops the oldest texts beyond the limit; the prompt count goes on counting them.
  if (texts.size() > kMaxRecentPromptTexts) texts.erase(texts.begin(), texts.end() - kMaxRecentPromptTexts);
  RecordPromptResult result;
  // The number advances only when a title is due: a stored count of 4 becomes 5 and generation 1
  // becomes 2, while the next prompt, the sixth, returns 2 again with should_generate false.
  if (entry.source != "manual" && title_due(entry.prompt_text_count)) {
    entry.generation_seq = saturating_increment(entry.generation_seq);
    result.should_generate = true;
  }
  entry.updated_at = commands::morvanta::now_millis();
  result.prompt_text_count = entry.prompt_text_count;
  result.prompt_texts_for_title = entry.recent_prompt_texts;
  result.generation_seq = entry.generation_seq;
  // A failed write returns its error in place of the result, so a generation number is handed out
  // only once it is stored.
  TRY(write_session_title_file(state.path, file));
  return result;
}

Result<void> set_auto_title(const SessionTitleState& state, const std::string& session_id, std::string_view title,
                            std::uint64_t prompt_text_count) {
  const std::string normalized = normalize_title_text(title);
  // An automatic title with nothing left after normalising is ignored and counts as success; the
  // manual variant reports an error.
  if (normalized.empty()) return {};
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_session_title_file(state.path));
  SessionTitleEntry& entry = file.sessions[session_id];
  // Tested under the same lock as the write, so a manual title stored while the automatic one was
  // being generated survives. The file is not rewritten.
  if (entry.source == "manual") return {};
  entry.title = normalized;
  entry.source = "auto";
  entry.last_title_prompt_count = prompt_text_count;
  entry.updated_at = commands::morvanta::now_millis();
  return write_session_title_file(state.path, file);
}

Result<void> set_manual_title(const SessionTitleState& state, const std::string& session_id, std::string_view title) {
  const std::string normalized = normalize_manual_title(title);
  if (normalized.empty()) return std::unexpected(std::string(kEmptyTitle));
  std::lock_guard lock(*state.lock);
  auto file = TRY(read_session_title_file(state.path));
  SessionTitleEntry& entry = file.sessions[session_id];
  entry.title = normalized;
  // This mark makes record_prompt stop asking for titles and set_auto_title leave the entry alone.
  entry.source = "manual";
  entry.updated_at = commands::morvanta::now_millis();
  return write_session_title_file(state.path, file);
}

router::CommandResult session_title_list(router::CommandCall& call) {
  auto listed = TRY(list_titles(titles_of(call)));
  return Answer(std::move(listed));
}

router::CommandResult session_title_record_prompt(router::CommandCall& call) {
  auto recorded = TRY(record_prompt(titles_of(call), call.text("sessionId"), call.text("text")));
  return Answer(record_prompt_result_json(recorded));
}

router::CommandResult session_title_set_auto(router::CommandCall& call) {
  return null_or_error(
      set_auto_title(titles_of(call), call.text("sessionId"), call.text("title"), call.u64("promptTextCount")));
}

router::CommandResult session_title_set_manual(router::CommandCall& call) {
  return null_or_error(set_manual_title(titles_of(call), call.text("sessionId"), call.text("title")));
}

router::CommandResult session_title_delete(router::CommandCall& call) {
  // The store's function takes the lock itself, so none is taken here.
  return null_or_error(remove_session_title_entry(titles_of(call), call.text("sessionId")));
}

}  // namespace velquor::commands::session_title
