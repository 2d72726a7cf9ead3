#pragma once
// Answering a request of the page's custom scheme.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <webkit2/webkit2.h>

#include "invocation.hpp"

namespace velquor::platform::webview {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::variant<std::string, Bytes> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Finishes `request` with `response` (main thread only). The body is handed over without
// a copy.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

// A status with a plain text body.
SchemeResponse text_response(int status, std::string text);

}  // namespace velquor::platform::webview
