#pragma once
// The title store's window commands: the whole store, recording a sent prompt (which
// decides when a new title is due), an automatic title, a title the user typed, and the
// removal of a session's entry. Each holds the store lock from its read to its write.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/session_title/state.hpp"
#include "router.hpp"

namespace velquor::commands::session_title {

inline constexpr const char* kEmptyTitle = "标题不能为空";

struct RecordPromptResult {
  bool should_generate = false;
  std::uint64_t prompt_text_count = 0;
  std::vector<std::string> prompt_texts_for_title;
  std::uint64_t generation_seq = 0;
};
nlohmann::ordered_json record_prompt_result_json(const RecordPromptResult& result);

Result<nlohmann::ordered_json> list_titles(const SessionTitleState& state);
Result<RecordPromptResult> record_prompt(const SessionTitleState& state, const std::string& session_id,
                                         std::string_view text);
Result<void> set_auto_title(const SessionTitleState& state, const std::string& session_id, std::string_view title,
                            std::uint64_t prompt_text_count);
Result<void> set_manual_title(const SessionTitleState& state, const std::string& session_id, std::string_view title);

router::CommandResult session_title_list(router::CommandCall& call);
router::CommandResult session_title_record_prompt(router::CommandCall& call);
router::CommandResult session_title_set_auto(router::CommandCall& call);
router::CommandResult session_title_set_manual(router::CommandCall& call);
router::CommandResult session_title_delete(router::CommandCall& call);

}  // namespace velquor::commands::session_title
