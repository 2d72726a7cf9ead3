#pragma once
// The login record kept in the Secret Service: compact JSON with its members in declared
// order, optional members written only when present.
//
// Reading is strict about what matters and lenient about the rest: members in any order,
// unknown members ignored, null for an optional member reads as none; a member given twice,
// a missing required member, a wrong kind, an `expires_at` that is not an integer fitting a
// signed 64-bit number, or anything but white space after the object are refused.
//
// The record holds secrets: no error text of this module repeats any part of the input.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace velquor::commands::auth {

struct AuthTokenData {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::optional<bool> credit_upgrade_confirmed;
  std::optional<bool> expert_feature_confirmed;
  // The engine access key.
  std::optional<std::string> sdk_access_key;

  bool operator==(const AuthTokenData&) const = default;
};

// The Secret Service "service" under which the login records are kept.
std::string_view secret_service_name();  // "cn.velquor.secret"
// The current record.
inline constexpr std::string_view kAuthTokenKey = "auth.token";
// A record of an earlier version: never written, only read in order to delete it.
inline constexpr std::string_view kLegacyAccessTokenKey = "auth.access_token";

// Parses a stored record. Errors: "missing field `<name>`", "duplicate field `<name>`",
// "invalid type for field `<name>`: expected <kind>, found <kind>", "invalid value for field
// `expires_at`: ...", "invalid JSON at line L, column C", "expected a JSON object, found <kind>".
Result<AuthTokenData> read_auth_token_data(std::string_view text);

// The compact JSON text. Fails only for text members that are not valid UTF-8.
Result<std::string> write_auth_token_data(const AuthTokenData& data);

}  // namespace velquor::commands::auth
