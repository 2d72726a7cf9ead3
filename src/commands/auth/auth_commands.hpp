#pragma once
// The page's login-token commands over the Secret Service record of auth_token_data.hpp:
// store (merging with the stored record), restore (repairing what cannot be used) and clear.
// The record's values are secrets: nothing here logs or answers them except restore, which
// hands the record to the page that stored it.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/result.hpp"
#include "router.hpp"

namespace velquor::commands::auth {

// Writes the record: the given tokens and expiry as they are; each confirmation flag and the
// engine access key taken from the stored record when not given (a key that is blank after
// trimming counts as not given). A stored record that does not parse counts as none.
Result<void> store_auth_token(const std::string& access_token, const std::string& refresh_token,
                              std::int64_t expires_at, std::optional<bool> credit_upgrade_confirmed,
                              std::optional<bool> expert_feature_confirmed,
                              const std::optional<std::string>& sdk_access_key);

router::CommandResult auth_store_token(router::CommandCall& call);
router::CommandResult auth_restore_token(router::CommandCall& call);
router::CommandResult auth_clear_token(router::CommandCall& call);

}  // namespace velquor::commands::auth
