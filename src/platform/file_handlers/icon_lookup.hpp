#pragma once
// Resolving an application's icon to an image file, with a private icon theme so the
// lookup needs neither the main thread nor a display. One object per request: the theme
// scans its folders once.
#include <optional>
#include <string>

#include "platform/object_ref.hpp"

typedef struct _GIcon GIcon;
typedef struct _GtkIconTheme GtkIconTheme;

namespace velquor::platform::file_handlers {

class IconLookup {
 public:
  IconLookup();
  ~IconLookup();
  IconLookup(const IconLookup&) = delete;
  IconLookup& operator=(const IconLookup&) = delete;

  // The image file of a file icon or a themed icon at kIconSize; none when there is none.
  std::optional<std::string> image_file(GIcon* icon);

 private:
  GObjectRef<GtkIconTheme> theme_;
};

}  // namespace velquor::platform::file_handlers
