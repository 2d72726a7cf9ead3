#pragma once
// Turning the path of a page request into the key of an embedded asset, and the
// content type of the answer.
#include "utils/result.hpp"
#include <string>
#include <string_view>

namespace velquor::platform::webview {

enum class PathRefusal {
  BadEncoding,  // a '%' not followed by two hex digits
  Forbidden,    // a NUL byte, a backslash or a ".." segment after decoding
};

// `raw_path` is the path of the request URI as sent (still percent-encoded, without
// query or fragment). It is decoded exactly once; "/" and "" name "/index.html".
Result<std::string, PathRefusal> asset_key_for_path(std::string_view raw_path);

// Percent-decodes once; none on a malformed escape.
Result<std::string, PathRefusal> percent_decode(std::string_view text);

// The content type by the extension of the asset's path (case-insensitive).
std::string_view mime_type_for_path(std::string_view path);

}  // namespace velquor::platform::webview
