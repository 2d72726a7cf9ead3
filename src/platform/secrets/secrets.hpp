#pragma once
// Small secrets kept in the desktop's Secret Service (gnome-keyring, KWallet, ...) through
// libsecret. An entry is found by two attributes, "service" and "key", under the schema
// of secret_schema.hpp; it is stored in the default collection with the label
// "<service>/<key>". The value is text: its UTF-8 bytes, at most kMaxSecretBytes of them.
//
// Every call is synchronous for its caller and safe on the GTK main thread and on worker
// threads: the work runs on a thread of its own while the caller waits a bounded time. When
// no Secret Service answers (no session bus, no keyring daemon, a daemon that hangs) the
// call fails within TimeLimits::service_answer; once the service has answered, the
// operation itself (which may include an unlock prompt the user has to answer) gets
// TimeLimits::operation.
//
// Failures read "<libsecret function> failed: <message>". Secret values never appear in
// any message or log line.
#include <chrono>
#include <cstddef>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace velquor::platform::secrets {

// The largest value write_secret stores (the limit the stored records were designed for).
inline constexpr std::size_t kMaxSecretBytes = 2560;

// The stored text; none when no entry exists or its value is empty.
Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view key);

// Creates or replaces the entry. A value longer than kMaxSecretBytes is refused before the
// Secret Service is contacted: "Secret is N bytes; Windows Credential Manager supports at
// most 2560 bytes" (the text other parts of the program expect).
Result<void> write_secret(std::string_view service, std::string_view key, std::string_view bytes);

// Removes every entry of the service and key; an absent entry is no error.
Result<void> delete_secret(std::string_view service, std::string_view key);

// The label an entry is stored with: "<service>/<key>".
std::string secret_target_name(std::string_view service, std::string_view key);

struct TimeLimits {
  std::chrono::milliseconds service_answer{5000};
  std::chrono::milliseconds operation{60000};
};
// Replaces the limits (tests use short ones) and returns the previous ones.
TimeLimits set_time_limits(TimeLimits limits);

}  // namespace velquor::platform::secrets
