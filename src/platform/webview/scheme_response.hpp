#pragma once
// Answering a request of the page's custom scheme.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <webkit2/webkit2.h>

#include "invocation.hpp"

namespace velquor::platform::webview {

// A body read from an open stream of a known length (a local file).
struct StreamBody {
  std::shared_ptr<GInputStream> stream;
  std::int64_t size = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::variant<std::string, Bytes, StreamBody> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Finishes `request` with `response` (main thread only). The body is handed over without
// a copy.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

// A status with a plain text body.
SchemeResponse text_response(int status, std::string text);

}  // namespace velquor::platform::webview
