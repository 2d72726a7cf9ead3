#include "platform/file_handlers/file_handlers.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/file_handlers/icon_lookup.hpp"
#include "platform/glib_error.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::platform::file_handlers {
namespace {

struct AppList {
  GList* list;
  explicit AppList(GList* l) : list(l) {}
  AppList(const AppList&) = delete;
  AppList& operator=(const AppList&) = delete;
  ~AppList() { g_list_free_full(list, g_object_unref); }
};

// The type a file of that name has by its name alone; none when the name says nothing.
std::optional<std::string> content_type_of(const std::string& file_name) {
  gboolean uncertain = FALSE;
  g_autofree gchar* type = g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain);
  if (!type) return std::nullopt;
  if (uncertain && g_content_type_is_unknown(type)) return std::nullopt;
  return std::string(type);
}

// The canonical path of the application's desktop entry; none for an application that
// has no entry on disk.
std::optional<std::string> application_key(GAppInfo* app) {
  if (!app || !G_IS_DESKTOP_APP_INFO(app)) return std::nullopt;
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
  if (!file) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(file, nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool blank(std::string_view text) { return velquor_config::trim(text).empty(); }

// The file name without its extension (a leading dot starts no extension).
std::string stem(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name != "..") name = name.substr(0, dot);
  return std::string(name);
}

// The display name when it is not blank (kept as written), else the executable's stem
// when that is valid text and not blank, else "Application".
std::string display_name(GAppInfo* app) {
  if (const char* name = g_app_info_get_display_name(app); name && !blank(name)) return name;
  if (const char* exe = g_app_info_get_executable(app)) {
    const std::string s = stem(exe);
    if (velquor_config::is_valid_utf8(s) && !blank(s)) return s;
  }
  return "Application";
}

}  // namespace

std::optional<std::vector<FileHandler>> handlers_for(const std::string& file_name) {
  const auto type = content_type_of(file_name);
  if (!type) return std::nullopt;

  std::optional<std::string> default_key;
  if (g_autoptr(GAppInfo) def = g_app_info_get_default_for_type(type->c_str(), FALSE))
    default_key = application_key(def);

  IconLookup icons;
  std::vector<FileHandler> out;
  AppList apps(g_app_info_get_all_for_type(type->c_str()));
  for (GList* l = apps.list; l; l = l->next) {
    auto* app = static_cast<GAppInfo*>(l->data);
    auto key = application_key(app);
    if (!key) continue;
    bool seen = false;
    for (const auto& h : out) seen = seen || h.key == *key;
    if (seen) continue;  // the first entry of an application wins
    FileHandler handler;
    handler.is_default = default_key && *default_key == *key;
    handler.key = std::move(*key);
    handler.name = display_name(app);
    handler.icon_file = icons.image_file(g_app_info_get_icon(app));
    out.push_back(std::move(handler));
  }
  return out;
}

Result<void, LaunchError> launch_handler(const std::string& file, const std::string& key) {
  const auto type = content_type_of(file);
  const LaunchError not_registered{LaunchFailure::NotRegistered, "Application is not registered for this file type"};
  if (!type) return std::unexpected(not_registered);
  AppList apps(g_app_info_get_all_for_type(type->c_str()));
  for (GList* l = apps.list; l; l = l->next) {
    auto* app = static_cast<GAppInfo*>(l->data);
    if (application_key(app) != key) continue;
    // The first match is used, whatever its launch gives.
    g_autoptr(GFile) target = g_file_new_for_path(file.c_str());
    g_autoptr(GList) files = g_list_append(nullptr, target);
    GError* error = nullptr;
    if (!g_app_info_launch(app, files, nullptr, &error))
      return std::unexpected(LaunchError{LaunchFailure::Failed, take_error(error)});
    return {};
  }
  return std::unexpected(not_registered);
}

}  // namespace velquor::platform::file_handlers
