/*
 * Turns the stored login record into the engine's access key: the given reader fetches the text,
 * the auth parser decodes it, and each failure on the way ends as no key instead of an error.
 */
#include "commands/morvanta/engine_access_key.hpp"

#include "commands/auth/auth_token_data.hpp"
#include "platform/secrets/secrets.hpp"

namespace velquor::commands::morvanta {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Result<std::optional<std::string>> read_stored_login_record() {
  return platform::secrets::read_secret(auth::secret_service_name(), auth::kAuthTokenKey);
}

std::optional<std::string> read_engine_access_key(const LoginRecordReader& reader) {
  auto record = reader();
  if (!record || !*record) return std::nullopt;
  auto data = auth::read_auth_token_data(**record);
  if (!data || !data->sdk_access_key) return std::nullopt;
  // The view points into `data`, so trimming moves only its ends; the return makes the one copy.
  std::string_view key = *data->sdk_access_key;
  while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
  while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace velquor::commands::morvanta
