#pragma once
// The per-launch secret that only the bridge script holds: a call that does not carry
// it is refused.
#include "utils/result.hpp"
#include <string>
#include <string_view>

namespace velquor::platform::bridge {

// 32 bytes from /dev/urandom as 64 lower-case hex digits.
Result<std::string> new_token();

// Compares in time independent of where the texts differ (lengths are not secret).
bool tokens_equal(std::string_view expected, std::string_view given);

}  // namespace velquor::platform::bridge
