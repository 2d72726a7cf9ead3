/*
 * Finds the image file behind an application's icon and renders such a file as PNG. IconLookup
 * keeps one icon theme for all its lookups; the path from image_file can later go to
 * render_icon_png, which needs no theme.
 */
#include <gtk/gtk.h>

#include "platform/file_handlers/file_handlers.hpp"
#include "platform/file_handlers/icon_lookup.hpp"

namespace velquor::platform::file_handlers {
namespace {

// The desktop's icon theme when its settings say one; GTK's own default otherwise.
void apply_desktop_theme(GtkIconTheme* theme) {
  // Null when no settings schemas are installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  // g_settings_new aborts the program on a schema that is not installed, and reading an unknown
  // key does too, so both are checked first.
  g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema || !g_settings_schema_has_key(schema, "icon-theme")) return;
  g_autoptr(GSettings) settings = g_settings_new("org.gnome.desktop.interface");
  g_autofree gchar* name = g_settings_get_string(settings, "icon-theme");
  if (name && *name) gtk_icon_theme_set_custom_theme(theme, name);
}

}  // namespace

// A theme object of its own, because GTK does not allow a custom theme name on the screen's shared
// one.
IconLookup::IconLookup() : theme_(adopt_ref(gtk_icon_theme_new())) { apply_desktop_theme(theme_.get()); }

IconLookup::~IconLookup() = default;

std::optional<std::string> IconLookup::image_file(GIcon* icon) {
  if (!icon) return std::nullopt;
  // An icon that is already a file needs no theme; one without a local path gives none.
  if (G_IS_FILE_ICON(icon)) {
    g_autofree gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    if (!path) return std::nullopt;
    return std::string(path);
  }
  g_autoptr(GtkIconInfo) info =
      gtk_icon_theme_lookup_by_gicon(theme_.get(), icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  // An icon can be found and still have no file name, so this is checked apart from the lookup.
  if (const gchar* file = gtk_icon_info_get_filename(info)) return std::string(file);
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> render_icon_png(const std::string& image_file) {
  // Keeps the proportions: a 64x16 image becomes 32x8, not a square.
  g_autoptr(GdkPixbuf) loaded =
      gdk_pixbuf_new_from_file_at_scale(image_file.c_str(), kIconSize, kIconSize, TRUE, nullptr);
  if (!loaded) return std::nullopt;
  // Always RGBA: an opaque image gets an alpha channel of 255.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  if (!rgba) return std::nullopt;
  g_autofree gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(rgba, &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer),
                                   reinterpret_cast<const std::uint8_t*>(buffer) + size);
}

}  // namespace velquor::platform::file_handlers
