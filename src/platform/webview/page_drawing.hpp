#pragma once
// How the page is drawn. With a graphics processor the web process composites the page's layers
// on it; without one the same compositing runs on a software rasteriser, which spends several
// times the work of drawing the page directly and holds frames back for hundreds of
// milliseconds while a long list is wheeled. The page is then drawn without compositing.
#include <optional>
#include <string>

namespace velquor::platform::webview {

// What the choice rests on, read once from the machine and the environment.
struct DrawingFacts {
  // A device node of a graphics processor that this user may render on (/dev/dri/renderD*).
  bool render_node = false;
  // LIBGL_ALWAYS_SOFTWARE as set (the graphics library renders in software unless it is "0").
  std::optional<std::string> always_software;
  // The person chose the web view's compositing themselves (WEBKIT_DISABLE_COMPOSITING_MODE or
  // WEBKIT_FORCE_COMPOSITING_MODE set): their choice stands.
  bool compositing_chosen = false;
};

DrawingFacts read_drawing_facts();

// True when the page is to be drawn without compositing: no graphics processor to composite on,
// and nobody chose otherwise.
bool draws_without_compositing(const DrawingFacts& facts);

}  // namespace velquor::platform::webview
