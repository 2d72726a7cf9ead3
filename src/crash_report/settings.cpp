/*
 * Turns the data-source name and the environment into the settings an upload needs. parse_dsn cuts
 * the text from left to right and stops at the first part that breaks a rule, so a Dsn it returns
 * has passed all the checks. intake_url relies on that and joins the parts without escaping.
 * client_settings reads variables only through the Environment function it is given, so a caller
 * can supply its own.
 */
#include "crash_report/settings.hpp"

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

namespace velquor::crash_report {

Result<Dsn> parse_dsn(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  auto bad = [&](std::string_view why) { return std::unexpected(fmt::format("invalid data-source name: {}", why)); };
  if (!text.starts_with(kScheme)) return bad("not an https address");
  text.remove_prefix(kScheme.size());
  const auto at = text.find('@');
  if (at == std::string_view::npos) return bad("no public key");
  Dsn dsn;
  dsn.public_key = text.substr(0, at);
  if (dsn.public_key.size() != 32) return bad("the public key is not 32 hexadecimal digits");
  for (char c : dsn.public_key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return bad("the public key is not 32 hexadecimal digits");
  text.remove_prefix(at + 1);
  // The first slash ends the host: "h:8443/42" gives host "h:8443" and project "42".
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return bad("no host");
  dsn.host = text.substr(0, slash);
  for (char c : dsn.host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return bad("the host has characters a host cannot have");
  dsn.project = text.substr(slash + 1);
  if (dsn.project.empty()) return bad("no project");
  // Digits only, so a second slash, a query or a fragment is refused here and cannot change the
  // path intake_url builds.
  for (char c : dsn.project)
    if (c < '0' || c > '9') return bad("the project is not a number");
  return dsn;
}

std::string intake_url(const Dsn& dsn) { return fmt::format("https://{}/api/{}/crash-reports", dsn.host, dsn.project); }

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ClientSettings client_settings(Dsn dsn, std::string release, const Environment& env) {
  ClientSettings s;
  s.dsn = std::move(dsn);
  s.release = std::move(release);
  // Gives the first variable that is set and not empty. An empty one counts as unset, so the
  // search goes on to the next name.
  auto first = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* n : names)
      if (auto v = env(n); v && !v->empty()) return *v;
    return {};
  };
  if (auto e = first({kEnvironmentVariable}); !e.empty()) s.environment = e;
  s.http_proxy = first({"HTTP_PROXY", "http_proxy"});
  s.https_proxy = first({"HTTPS_PROXY", "https_proxy"});
  if (s.https_proxy.empty()) s.https_proxy = s.http_proxy;
  // An unset variable compares unequal, as do "0" and "False".
  s.insecure_requested = env("SSL_VERIFY") == std::optional<std::string>("false");
#ifdef VELQUOR_DEVELOPMENT
  // Without this macro verify_certificates keeps its default of true, and insecure_requested
  // merely records the wish.
  s.verify_certificates = !s.insecure_requested;
#endif
  return s;
}

}  // namespace velquor::crash_report
