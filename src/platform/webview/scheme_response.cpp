/*
 * Turns a SchemeResponse into WebKit's own response and finishes the request with it. Text and
 * byte bodies are wrapped in a memory stream that keeps them alive; an open stream is passed on as
 * it is.
 */
#include "platform/webview/scheme_response.hpp"

#include <libsoup/soup.h>

#include "platform/object_ref.hpp"

namespace velquor::platform::webview {
namespace {

using Body = std::variant<std::string, Bytes>;

void free_body(gpointer data) { delete static_cast<Body*>(data); }

// A stream over the body, and its length.
std::pair<GObjectRef<GInputStream>, gint64> body_stream(std::variant<std::string, Bytes, StreamBody>&& content) {
  // The extra reference lets WebKit go on reading after the response's shared_ptr is gone.
  if (auto* streamed = std::get_if<StreamBody>(&content)) return {take_ref(streamed->stream.get()), streamed->size};
  // The body moves to the heap before its address is taken: a short std::string holds its
  // characters inside the object, so a pointer taken before the move would dangle.
  auto* body = std::holds_alternative<Bytes>(content) ? new Body(std::move(std::get<Bytes>(content)))
                                                      : new Body(std::move(std::get<std::string>(content)));
  const void* data = nullptr;
  gsize size = 0;
  std::visit(
      [&](const auto& b) {
        data = b.data();
        size = b.size();
      },
      *body);
  // From here the GBytes owns the body and calls free_body once its last reference, the stream's
  // included, is dropped.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(data, size, free_body, body);
  return {adopt_ref(g_memory_input_stream_new_from_bytes(bytes)), static_cast<gint64>(size)};
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto [stream, size] = body_stream(std::move(response.body));
  g_autoptr(WebKitURISchemeResponse) reply = webkit_uri_scheme_response_new(stream.get(), size);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  // Appending keeps repeated names as separate headers.
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
}

SchemeResponse text_response(int status, std::string text) {
  return SchemeResponse{status, "text/plain; charset=utf-8", std::move(text), {}};
}

}  // namespace velquor::platform::webview
