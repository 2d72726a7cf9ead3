/*
 * Builds the page's Content-Security-Policy value and the hashes that let inline scripts run under
 * it. `inline_script_hashes` walks the document with a small tag scanner and passes each inline
 * body through newline normalisation to `script_hash`; `content_security_policy` then joins those
 * hashes with the configured sources. The joining does no checking of its own, so a policy has to
 * pass `validate_policy` first.
 */
#include "platform/webview/content_policy.hpp"

#include <glib.h>

#include <cctype>
#include <regex>

#include <fmt/format.h>

namespace velquor::platform::webview {
namespace {

// The cast matters: tolower is undefined for negative values, which bytes above 127 become where
// char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Case-insensitive search of an ASCII needle (given in lower case).
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `pos` (just after the tag name). Returns the
// position after '>' and whether a "src" attribute is present; npos when unterminated.
std::size_t scan_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return pos + 1;
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
    std::string name;
    // The whole name is collected before comparing, so "SRC" counts as src while "data-src" does
    // not.
    for (std::size_t i = name_start; i < pos; ++i) name.push_back(lower(html[i]));
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const char quote = html[pos];
        // A quoted value is skipped up to its matching quote, so the '>' in data-a="x>y" does not
        // end the tag.
        const std::size_t close = html.find(quote, pos + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        pos = close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return std::string_view::npos;
}

std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR always yields one LF and swallows an LF right after it: "a\r\nb\rc" becomes "a\nb\nc".
    // Without this the hash would differ from the one the browser computes.
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Each source brings its own leading space, so a list can follow a directive name or another
// source directly, and an empty list leaves the text unchanged.
void append_sources(std::string& out, const std::vector<std::string>& sources) {
  for (const auto& s : sources) {
    out.push_back(' ');
    out += s;
  }
}

}  // namespace

Result<void> validate_policy(const PagePolicy& policy) {
  static const std::regex kOrigin(R"(^[a-z][a-z0-9+.-]*://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)");
  // The single quotes are part of the value, as CSP requires around a hash source.
  static const std::regex kHash(R"(^'sha(256|384|512)-[A-Za-z0-9+/]+={0,2}'$)");
  for (const auto* list : {&policy.captcha_origins, &policy.payment_origins, &policy.service_origins}) {
    for (const auto& origin : *list) {
      if (!std::regex_match(origin, kOrigin))
        return std::unexpected(fmt::format("invalid origin in page policy: {:?}", origin));
    }
  }
  for (const auto& hash : policy.script_hashes) {
    if (!std::regex_match(hash, kHash))
      return std::unexpected(fmt::format("invalid script hash in page policy: {:?}", hash));
  }
  return {};
}

std::string script_hash(std::string_view text) {
  guint8 digest[32];
  // In-out argument: the buffer's capacity goes in and the number of bytes written comes out, 32
  // for SHA-256, which encode to 44 base64 characters.
  gsize length = sizeof digest;
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  g_checksum_get_digest(checksum, digest, &length);
  g_autofree gchar* encoded = g_base64_encode(digest, length);
  return fmt::format("'sha256-{}'", encoded);
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t tag = find_ci(html, "<script", pos);
    const std::size_t comment = html.find("<!--", pos);
    if (tag == std::string_view::npos) break;
    // A comment that opens before the next tag is skipped whole, so a script that is commented out
    // gets no hash. An unterminated one ends the scan, keeping the hashes found so far.
    if (comment != std::string_view::npos && comment < tag) {
      const std::size_t end = html.find("-->", comment + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    // 7 is the length of "<script"; the next character tells whether the tag name really ends
    // there.
    std::size_t after = tag + 7;
    if (after < html.size() && !is_space(html[after]) && html[after] != '>' && html[after] != '/') {
      pos = after;  // another element, such as <scripts>
      continue;
    }
    bool has_src = false;
    const std::size_t body = scan_attributes(html, after, has_src);
    if (body == std::string_view::npos) break;
    // The body ends at the first "</script" in any letter case, even inside a string literal, as
    // it does for an HTML parser.
    const std::size_t close = find_ci(html, "</script", body);
    if (close == std::string_view::npos) break;
    // A script with src gets no hash, but its body is still stepped over so that its text is not
    // searched for tags.
    if (!has_src) hashes.push_back(script_hash(normalise_newlines(html.substr(body, close - body))));
    pos = close + 8;
  }
  return hashes;
}

std::string content_security_policy(const PagePolicy& policy, const std::vector<std::string>& document_hashes) {
  // WebAssembly may be compiled (the page's formula engine is one), never text evaluated as script.
  std::string csp = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
  append_sources(csp, document_hashes);
  append_sources(csp, policy.script_hashes);
  csp += "; style-src 'self' 'unsafe-inline'";
  csp += "; img-src 'self' data: blob: asset: https:; font-src 'self' data:; connect-src 'self'";
  // The service origins extend connect-src only because that directive stands last in the text so
  // far; adding another directive after it would move them there.
  append_sources(csp, policy.service_origins);
  csp += "; frame-src";
  // 'none' is valid only as the sole source, so it is written just when both origin lists are
  // empty.
  if (policy.captcha_origins.empty() && policy.payment_origins.empty()) {
    csp += " 'none'";
  } else {
    append_sources(csp, policy.captcha_origins);
    append_sources(csp, policy.payment_origins);
  }
  csp += "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'";
  return csp;
}

}  // namespace velquor::platform::webview
