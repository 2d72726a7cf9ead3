#pragma once
// plugin:http|<command>: HTTP requests for the page, made natively with libcurl (TLS
// verification on). Every URL, including each redirect target, must pass the command's
// URL scope; a refused URL fails with "url not allowed on the configured scope: <url>".
//   fetch {clientConfig: {method, url, headers, data, connectTimeout, maxRedirections}}
//       prepares a request and answers its handle. headers: [[name, value], ...] or
//       {name: value}; data: a text, a list of byte values, or null; connectTimeout in
//       milliseconds; maxRedirections (default 20, 0 = answer the redirect itself).
//       Every request also has a deadline for its whole exchange (redirects included), so a
//       service that takes a request and never answers fails it as a network failure instead
//       of holding the page's caller for ever.
//   A server whose certificate cannot be verified fails the request with an error that begins
//   with kUntrustedCertificate; the log names the certificate it showed.
//   fetch_send {rid}   runs it: {status, statusText, url (after redirects), headers
//                      [[name, value], ...], rid (the body's handle)}
//   fetch_read_body {rid}    the whole body as bytes (the handle is then released)
//   fetch_cancel {rid}       stops a request that is running or not yet sent
//   fetch_cancel_body {rid}  releases an unread body
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::http {

inline constexpr std::size_t kMaxBodyBytes = 256u * 1024 * 1024;
inline constexpr int kDefaultMaxRedirections = 20;
// The page's requests are service API calls: tens of seconds is ample for any of them.
inline constexpr long kRequestDeadlineMs = 30'000;
// How a request's error begins when the server's certificate could not be verified.
inline constexpr const char* kUntrustedCertificate = "untrusted certificate for url";

struct RequestConfig {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Bytes> body;
  long connect_timeout_ms = 0;  // 0: libcurl's default
  int max_redirections = kDefaultMaxRedirections;
  long deadline_ms = kRequestDeadlineMs;  // connecting, sending and the whole answer
};

struct Response {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

// Reads fetch's clientConfig (method and header names must be HTTP tokens; header values
// must not hold line breaks or NUL).
Result<RequestConfig> parse_client_config(const Invocation& inv);

// Runs the request; `allowed` decides each URL (the first and every redirect target);
// `cancelled` is polled while it runs. `ca_file` is trusted besides the system's CAs.
Result<Response> perform(const RequestConfig& config, const std::function<bool(const std::string&)>& allowed,
                         const std::atomic<bool>& cancelled, const std::optional<std::filesystem::path>& ca_file);

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(std::optional<std::filesystem::path> ca_file = std::nullopt);
  std::string_view name() const override { return "http"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::optional<std::filesystem::path> ca_file_;
};

}  // namespace velquor::plugins::http
