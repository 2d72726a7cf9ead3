#pragma once
// A service with a private certificate authority (the stand-in) names its own certificate:
// WebKit accepts exactly that certificate for the hosts of the given addresses, so the
// page's own requests reach it without any check turned off.
#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "utils/result.hpp"

namespace velquor::platform::webview {

// Fails when the certificate cannot be read; addresses without a host are skipped.
Result<void> trust_certificate_for_hosts(WebKitWebContext* context, const std::filesystem::path& certificate,
                                         const std::vector<std::string>& addresses);

}  // namespace velquor::platform::webview
