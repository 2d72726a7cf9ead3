/*
 * Reads the render node and a few environment variables into DrawingFacts, then decides from those
 * facts alone, so the decision can be tried with made-up values.
 */
#include "platform/webview/page_drawing.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velquor::platform::webview {

namespace {

bool has_render_node() {
  std::error_code error;
  // With the error code overload a missing /dev/dri gives an empty loop, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

DrawingFacts read_drawing_facts() {
  DrawingFacts facts;
  facts.render_node = has_render_node();
  if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE")) facts.always_software = value;
  // Being set is enough, even to an empty value.
  facts.compositing_chosen = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr ||
                             std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
  return facts;
}

bool draws_without_compositing(const DrawingFacts& facts) {
  if (facts.compositing_chosen) return false;
  // Unset, "" and "0" do not count as software; "1" does, even when a render node exists.
  const bool software = facts.always_software && !facts.always_software->empty() && *facts.always_software != "0";
  return software || !facts.render_node;
}

}  // namespace velquor::platform::webview
