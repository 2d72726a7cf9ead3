#pragma once
// The crash-report client's settings: the intake named by the built-in data-source name,
// the release, and what the environment may set (the environment name, the proxies and
// the certificate switch).
#include "utils/result.hpp"
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::crash_report {

// "https://<public key: 32 lower-case hex digits>@<host[:port]>/<project>"
struct Dsn {
  std::string public_key;
  std::string host;  // with the port when one is given
  std::string project;
};
Result<Dsn> parse_dsn(std::string_view text);
// The intake's address for reports of the data-source name's project.
std::string intake_url(const Dsn& dsn);

// The variable that names the environment reports are filed under.
inline constexpr const char* kEnvironmentVariable = "VELQUOR_CRASH_REPORT_ENVIRONMENT";

struct ClientSettings {
  Dsn dsn;
  std::string release;
  std::string environment = "production";
  std::string http_proxy;   // empty: none
  std::string https_proxy;  // empty: none
  // False only when the environment asked for it and this build honours the switch.
  bool verify_certificates = true;
  // The environment asked to skip certificate checks (SSL_VERIFY=false).
  bool insecure_requested = false;
  std::optional<std::filesystem::path> ca_file;  // trusted besides the system's
};

using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The environment name (default "production"); the HTTP proxy from HTTP_PROXY, else
// http_proxy; the HTTPS proxy from HTTPS_PROXY, else https_proxy, else the HTTP proxy;
// SSL_VERIFY exactly "false" asks to accept invalid certificates, which only development
// builds do: dumps carry process memory, so release builds keep the checks.
ClientSettings client_settings(Dsn dsn, std::string release, const Environment& env = process_environment);

}  // namespace velquor::crash_report
