#include "platform/global_shortcut/key_grabs.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace velquor::platform::global_shortcut {
namespace {

using Pressed = std::function<void()>;

void on_pressed(const char*, void* data) { (*static_cast<Pressed*>(data))(); }

}  // namespace

bool is_key_name(const std::string& name) {
  const guint keyval = gdk_keyval_from_name(name.c_str());
  return keyval != GDK_KEY_VoidSymbol && keyval != 0;
}

Result<void> ensure_supported() {
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    // Match the keys as pressed: with "cooked" matching a Shift combination never fires,
    // because Shift is taken as part of the key's symbol.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised = true;
  }
  if (!keybinder_supported()) return std::unexpected(std::string("Global shortcuts need an X11 display"));
  return {};
}

bool grab(const std::string& accelerator, std::function<void()> pressed) {
  return keybinder_bind_full(accelerator.c_str(), on_pressed, new Pressed(std::move(pressed)),
                             [](gpointer p) { delete static_cast<Pressed*>(p); });
}

void release(const std::string& accelerator) { keybinder_unbind(accelerator.c_str(), on_pressed); }

}  // namespace velquor::platform::global_shortcut
