#pragma once
// The expert instruction text the window builds for a configuration, and the identity
// text whose digest tells whether a repeated configuration id carries the same contents.
//
// The instruction text is one or two blocks, each tag at most once, in either order:
//   <velquor_experts_instructions>\n ... \n</velquor_experts_instructions>
//   <velquor_active_expert>\n ... \n</velquor_active_expert>
// joined by exactly "\n\n"; "\n\n" may also follow the last block. A block's content ends
// at the first "\n</tag>" after its opening line and must not hold its own "<tag>".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "experts/records.hpp"
#include "utils/result.hpp"

namespace velquor::commands::morvanta {

inline constexpr std::size_t kMaxExpertInstructionBytes = 4 * 1024 * 1024;

bool is_valid_expert_instructions(std::string_view text);

// The compact array [expert|null, instructions, model, logicalTurnId, continuation].
Result<std::string> expert_configuration_identity(const std::optional<experts::Expert>& expert,
                                                  std::string_view instructions, std::string_view model,
                                                  std::string_view logical_turn_id, bool continuation);

}  // namespace velquor::commands::morvanta
