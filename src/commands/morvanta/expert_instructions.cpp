/*
 * Checks the shape of an expert's instruction text and builds the text that identifies a
 * configuration. A valid text is one or two tagged blocks, in either order and without repeats,
 * with a blank line between them.
 */
#include "commands/morvanta/expert_instructions.hpp"

#include <array>

#include "utils/json/compact_writer.hpp"

namespace velquor::commands::morvanta {

bool is_valid_expert_instructions(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kTags = {"velquor_experts_instructions", "velquor_active_expert"};
  if (text.empty() || text.size() > kMaxExpertInstructionBytes) return false;
  std::array<bool, 2> seen{false, false};
  std::size_t at = 0;
  for (;;) {
    // An opening line of a tag not seen yet.
    std::optional<std::size_t> which;
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      const std::string opening = "<" + std::string(kTags[i]) + ">\n";
      if (text.substr(at).starts_with(opening)) which = i;
    }
    if (!which || seen[*which]) return false;
    seen[*which] = true;
    const std::string tag(kTags[*which]);
    // The opening line is the tag plus 3 bytes, the closing one with its leading newline the tag
    // plus 4. For the 21 bytes of "velquor_active_expert", content starts 24 bytes after `at`, and
    // `at` then moves to 25 bytes after `close`.
    const std::size_t content = at + tag.size() + 3;
    const std::size_t close = text.find("\n</" + tag + ">", content);
    if (close == std::string_view::npos) return false;
    if (text.substr(content, close - content).find("<" + tag + ">") != std::string_view::npos) return false;
    at = close + tag.size() + 4;
    if (at == text.size()) return true;
    if (!text.substr(at).starts_with("\n\n")) return false;
    at += 2;
    // One trailing blank line after the last block is accepted.
    if (at == text.size()) return true;
  }
}

Result<std::string> expert_configuration_identity(const std::optional<experts::Expert>& expert,
                                                  std::string_view instructions, std::string_view model,
                                                  std::string_view logical_turn_id, bool continuation) {
  json::CompactWriter out;
  out.begin_array();
  if (expert) {
    experts::write(out, *expert);
  } else {
    // Null keeps the expert's place, so the array has five entries either way.
    out.null();
  }
  out.string(instructions);
  out.string(model);
  out.string(logical_turn_id);
  out.boolean(continuation);
  out.end_array();
  return std::move(out).finish();
}

}  // namespace velquor::commands::morvanta
