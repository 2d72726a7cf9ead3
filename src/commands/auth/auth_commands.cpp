/*
 * Keeps the sign-in record as one serialised text in the platform's secret store. Storing reads
 * the current record first, so that values the caller leaves out survive; restoring parses the
 * record and either returns it or deletes it when it cannot be used; clearing deletes both the
 * current and the legacy entry. Nothing is cached in memory, and a failure of the secret store
 * becomes the command's error.
 */
#include "commands/auth/auth_commands.hpp"

#include <fmt/format.h>

#include "utils/result.hpp"
#include "commands/auth/auth_token_data.hpp"
#include "platform/secrets/secrets.hpp"
#include "utils/log.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::auth {

namespace secrets = platform::secrets;

namespace {

constexpr std::string_view kTarget = "velquor::commands::auth";

// Removes the legacy record of an earlier version, if any.
router::CommandResult clean_up_legacy_record() {
  auto legacy = TRY(secrets::read_secret(secret_service_name(), kLegacyAccessTokenKey));
  if (legacy) {
    if (auto deleted = secrets::delete_secret(secret_service_name(), kLegacyAccessTokenKey); !deleted)
      return std::unexpected(deleted.error());
  }
  return Answer{Json(nullptr)};
}

}  // namespace

// Builds a new record from the arguments and fills its optional parts from the stored one. The two
// tokens and the expiry time are always replaced.
Result<void> store_auth_token(const std::string& access_token, const std::string& refresh_token,
                              std::int64_t expires_at, std::optional<bool> credit_upgrade_confirmed,
                              std::optional<bool> expert_feature_confirmed,
                              const std::optional<std::string>& sdk_access_key) {
  auto stored_text = TRY(secrets::read_secret(secret_service_name(), kAuthTokenKey));
  std::optional<AuthTokenData> stored;
  if (stored_text) {
    // A stored text that cannot be parsed counts as no record, so a damaged entry does not block a
    // new sign-in but has nothing to pass on.
    if (auto parsed = read_auth_token_data(*stored_text)) stored = std::move(*parsed);
  }

  AuthTokenData record;
  record.access_token = access_token;
  record.refresh_token = refresh_token;
  record.expires_at = expires_at;
  // An absent key and one of only blanks both end up empty here, and the stored key is then kept.
  std::string key = sdk_access_key ? std::string(velquor_config::trim(*sdk_access_key)) : std::string();
  if (!key.empty())
    record.sdk_access_key = std::move(key);
  else if (stored)
    record.sdk_access_key = stored->sdk_access_key;
  // The test asks whether a value was passed, not whether it is true: passing false over a stored
  // true stores false, while passing none keeps true.
  record.credit_upgrade_confirmed =
      credit_upgrade_confirmed ? credit_upgrade_confirmed : (stored ? stored->credit_upgrade_confirmed : std::nullopt);
  record.expert_feature_confirmed =
      expert_feature_confirmed ? expert_feature_confirmed : (stored ? stored->expert_feature_confirmed : std::nullopt);

  auto text = write_auth_token_data(record);
  if (!text) return std::unexpected(fmt::format("Failed to serialize auth token: {}", text.error()));
  return secrets::write_secret(secret_service_name(), kAuthTokenKey, *text);
}

router::CommandResult auth_store_token(router::CommandCall& call) {
  TRY(store_auth_token(call.text("accessToken"), call.text("refreshToken"), call.i64("expiresAt"),
                       call.optional_boolean("creditUpgradeConfirmed"), call.optional_boolean("expertFeatureConfirmed"),
                       call.optional_text("sdkAccessKey")));
  return Answer{Json(nullptr)};
}

router::CommandResult auth_restore_token(router::CommandCall&) {
  auto text = TRY(secrets::read_secret(secret_service_name(), kAuthTokenKey));
  if (text) {
    auto record = read_auth_token_data(*text);
    if (!record) {
      // The parser's texts never quote the record, so the line holds no secret.
      log::warn(kTarget, "Corrupted auth token, clearing: {}", record.error());
      // Once the damaged record is deleted, control falls through to the legacy clean-up, which
      // answers null.
      if (auto deleted = secrets::delete_secret(secret_service_name(), kAuthTokenKey); !deleted)
        return std::unexpected(deleted.error());
    } else if (!record->sdk_access_key) {
      log::warn(kTarget, "Stored auth token has no sdk_access_key, clearing to force re-login");
      if (auto deleted = secrets::delete_secret(secret_service_name(), kAuthTokenKey); !deleted)
        return std::unexpected(deleted.error());
      return Answer{Json(nullptr)};
    } else {
      // The record is written out again from its parsed form, so the page receives what the parser
      // understood rather than the stored text.
      auto serialised = write_auth_token_data(*record);
      if (!serialised) return std::unexpected(fmt::format("Failed to serialize auth token: {}", serialised.error()));
      return Answer{OrderedJson::parse(*serialised)};
    }
  }
  return clean_up_legacy_record();
}

router::CommandResult auth_clear_token(router::CommandCall&) {
  // The current token goes first; if that deletion fails, the command returns its error and leaves
  // the legacy entry in place.
  if (auto deleted = secrets::delete_secret(secret_service_name(), kAuthTokenKey); !deleted)
    return std::unexpected(deleted.error());
  if (auto deleted = secrets::delete_secret(secret_service_name(), kLegacyAccessTokenKey); !deleted)
    return std::unexpected(deleted.error());
  return Answer{Json(nullptr)};
}

}  // namespace velquor::commands::auth
