/*
 * Loads one certificate and allows it in the context for each distinct host among the addresses.
 * The certificate is read first, so a failure leaves the context unchanged.
 */
#include "platform/webview/service_certificate.hpp"

#include <algorithm>

#include "platform/glib_error.hpp"

namespace velquor::platform::webview {

Result<void> trust_certificate_for_hosts(WebKitWebContext* context, const std::filesystem::path& certificate,
                                         const std::vector<std::string>& addresses) {
  GError* error = nullptr;
  g_autoptr(GTlsCertificate) tls = g_tls_certificate_new_from_file(certificate.c_str(), &error);
  if (!tls) return std::unexpected(take_error(error));
  std::vector<std::string> hosts;
  for (const auto& address : addresses) {
    g_autoptr(GUri) parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) continue;
    if (const char* host = g_uri_get_host(parsed); host && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.emplace_back(host);
  }
  for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(context, tls, host.c_str());
  return {};
}

}  // namespace velquor::platform::webview
