#include <gtk/gtk.h>

#include "platform/file_handlers/file_handlers.hpp"
#include "platform/file_handlers/icon_lookup.hpp"

namespace velquor::platform::file_handlers {
namespace {

// The desktop's icon theme when its settings say one; GTK's own default otherwise.
void apply_desktop_theme(GtkIconTheme* theme) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return;
  const bool has_key = g_settings_schema_has_key(schema, "icon-theme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* name = g_settings_get_string(settings, "icon-theme");
  if (name && *name) gtk_icon_theme_set_custom_theme(theme, name);
  g_free(name);
  g_object_unref(settings);
}

}  // namespace

IconLookup::IconLookup() : theme_(gtk_icon_theme_new()) { apply_desktop_theme(theme_); }

IconLookup::~IconLookup() { g_object_unref(theme_); }

std::optional<std::string> IconLookup::image_file(GIcon* icon) {
  if (!icon) return std::nullopt;
  if (G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    if (!path) return std::nullopt;
    std::string out = path;
    g_free(path);
    return out;
  }
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme_, icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  std::optional<std::string> out;
  if (const gchar* file = gtk_icon_info_get_filename(info)) out = file;
  g_object_unref(info);
  return out;
}

std::optional<std::vector<std::uint8_t>> render_icon_png(const std::string& image_file) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(image_file.c_str(), kIconSize, kIconSize, TRUE, &error);
  if (!loaded) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // Always RGBA: an opaque image gets an alpha channel of 255.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (!rgba) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(rgba, &buffer, &size, "png", &error, nullptr);
  g_object_unref(rgba);
  if (!saved) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(buffer),
                                reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

}  // namespace velquor::platform::file_handlers
