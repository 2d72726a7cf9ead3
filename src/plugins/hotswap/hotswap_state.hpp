#pragma once
// The hot swap's record on disk (state.json beside the bundles): which applied bundle is in
// use, the one before it, and whether the page has confirmed it. Replaced whole through a
// temporary file, so a crash leaves the old record or the new one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.hpp"

namespace velquor::plugins::hotswap {

struct HotswapState {
  std::optional<std::uint64_t> current_sequence;   // none: the embedded page
  std::optional<std::uint64_t> previous_sequence;  // what a rollback returns to
  bool pending_confirmation = false;
  std::uint32_t unconfirmed_launches = 0;
  // The last bundle rolled back for want of confirmation: never applied again.
  std::optional<std::uint64_t> rolled_back_sequence;
  friend bool operator==(const HotswapState&, const HotswapState&) = default;
};

// A missing file is the initial record; an unreadable or malformed one is an error.
Result<HotswapState> load_state(const std::filesystem::path& file);
Result<void> save_state(const std::filesystem::path& file, const HotswapState& state);

}  // namespace velquor::plugins::hotswap
