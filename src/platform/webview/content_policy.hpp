#pragma once
// The Content-Security-Policy header of the page's responses.
//
// Scripts run only from the page's own origin and as the inline scripts of the served
// document whose hashes the policy lists; no eval. The CAPTCHA widget is outside code and
// runs only inside its sandboxed frame: its origin is admitted as a frame source, never as a
// script, style or connection source. Frames only from the CAPTCHA and payment origins;
// connections to the page's origin and the service origins; images from the page, data:,
// blob:, the asset scheme (local files) and https; workers from the page and blob:.
#include "utils/result.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace velquor::platform::webview {

struct PagePolicy {
  std::vector<std::string> captcha_origins;  // origins of the CAPTCHA frame, e.g. "https://captcha.example"
  std::vector<std::string> payment_origins;
  std::vector<std::string> service_origins;
  // Extra script hashes in the CSP form "'sha256-<base64>'" (for instance from the asset
  // provider's script hash list).
  std::vector<std::string> script_hashes;
};

// Checks every origin ("scheme://host[:port]", nothing else) and hash of the policy, so a
// deployment value cannot add directives or wildcards. The error names the bad value.
Result<void> validate_policy(const PagePolicy& policy);

// "'sha256-<base64 of the SHA-256 of text>'".
std::string script_hash(std::string_view text);

// The hashes of the inline (no src attribute) scripts of an HTML document, in document
// order, computed over the script text as the HTML parser sees it (CR LF and lone CR read
// as LF). Meant for the program's own built documents, not for arbitrary markup.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The header value. `document_hashes` are the served document's inline script hashes.
std::string content_security_policy(const PagePolicy& policy, const std::vector<std::string>& document_hashes);

}  // namespace velquor::platform::webview
