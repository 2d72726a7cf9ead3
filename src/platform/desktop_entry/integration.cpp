/*
 * Installs the program for the current user by writing a desktop entry, a D-Bus service file and
 * the scheme's association. ensure_desktop_integration builds the first two texts and passes them
 * to write_if_changed, then register_scheme_handler edits the shared mimeapps.list in place. The
 * three belong together: the association names the entry by its file name, and the entry's D-Bus
 * activation relies on the service file.
 */
#include "platform/desktop_entry/integration.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "platform/desktop_entry/desktop_file.hpp"
#include "platform/folders.hpp"
#include "platform/glib_error.hpp"

namespace velquor::platform::desktop_entry {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";

// A D-Bus service file's Exec is split like a shell command line.
std::string service_quote(std::string_view argument) {
  // Unlike exec_quote this leaves % alone, because a service file has no field codes: /opt/a%b
  // keeps its single %.
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Compares whole items between semicolons, so "cn.velquor.desktop" is found in
// "a.desktop;cn.velquor.desktop;" but not in "xcn.velquor.desktop;".
bool list_contains(const std::string& list, std::string_view item) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto sep = rest.find(';');
    // For the last item sep is npos, and substr then takes all that remains.
    if (rest.substr(0, sep) == item) return true;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return false;
}

// A missing file entry, group or key reads as "", the same as an empty value.
std::string string_or_empty(GKeyFile* file, const char* group, const char* key) {
  g_autofree gchar* value = g_key_file_get_string(file, group, key, nullptr);
  return value != nullptr ? value : "";
}

}  // namespace

// The " %u" stays outside the quotes, since a quoted field code would not be replaced by the
// address.
std::string application_entry_text(const Integration& integration) {
  Group entry{"Desktop Entry", {}};
  entry.entries = {
      {"Type", "Application"},
      {"Name", "Velquor"},
      {"Exec", exec_quote(integration.executable.string()) + " %u"},
  };
  // Without an icon the key is left out rather than written empty.
  if (integration.icon) entry.entries.emplace_back("Icon", integration.icon->string());
  entry.entries.insert(entry.entries.end(), {
                                                {"Terminal", "false"},
                                                {"Categories", "Office;"},
                                                {"MimeType", std::string(kSchemeMimeType) + ";"},
                                                {"DBusActivatable", "true"},
                                                {"StartupNotify", "true"},
                                            });
  return key_file_text({entry});
}

// The name must equal the desktop entry's file name without ".desktop", as D-Bus activation
// derives the bus name from it.
std::string dbus_service_text(const fs::path& executable) {
  return key_file_text({{"D-BUS Service", {{"Name", "cn.velquor"}, {"Exec", service_quote(executable.string())}}}});
}

std::optional<fs::path> application_entry_path() {
  if (auto d = folders::roaming_data_dir()) return *d / "applications" / kDesktopFileName;
  return std::nullopt;
}

std::optional<fs::path> dbus_service_path() {
  if (auto d = folders::roaming_data_dir()) return *d / "dbus-1" / "services" / "cn.velquor.service";
  return std::nullopt;
}

std::optional<fs::path> mimeapps_path() {
  if (auto d = folders::config_dir()) return *d / "mimeapps.list";
  return std::nullopt;
}

Result<bool> register_scheme_handler() {
  const auto path = mimeapps_path();
  if (!path) return std::unexpected(std::string("Could not determine the configuration folder"));
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_file(file, path->c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &error)) {
    // A missing file is an ordinary first run and starts from an empty key file. After any other
    // failure, writing would replace the user's associations with ours alone, so it stops here.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      return std::unexpected(fmt::format("{}: {}", path->string(), error_text(error)));
  }
  bool changed = false;
  // The whole value is compared, so even "cn.velquor.desktop;" counts as different and is replaced
  // by the bare name.
  if (string_or_empty(file, kDefaultGroup, kSchemeMimeType) != kDesktopFileName) {
    g_key_file_set_string(file, kDefaultGroup, kSchemeMimeType, kDesktopFileName);
    changed = true;
  }
  const std::string added = string_or_empty(file, kAddedGroup, kSchemeMimeType);
  if (!list_contains(added, kDesktopFileName)) {
    // Our entry goes in front and the others stay: "a.desktop;" becomes
    // "cn.velquor.desktop;a.desktop;", and an empty list becomes "cn.velquor.desktop;".
    std::string list = std::string(kDesktopFileName) + ";" + added;
    g_key_file_set_string(file, kAddedGroup, kSchemeMimeType, list.c_str());
    changed = true;
  }
  // Returning before serialising keeps a file that is already right from being rewritten just
  // because GKeyFile would format it differently.
  if (!changed) return false;
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  return write_if_changed(*path, std::string_view(data, length));
}

Result<bool> ensure_desktop_integration(const Integration& integration) {
  const auto entry = application_entry_path();
  const auto service = dbus_service_path();
  if (!entry || !service) return std::unexpected(std::string("Could not determine the data folder"));
  bool changed = false;
  for (auto [path, text] : {std::pair{*entry, application_entry_text(integration)},
                            std::pair{*service, dbus_service_text(integration.executable)}}) {
    auto written = write_if_changed(path, text);
    // Stops at the first failure; a file written before it stays, and the next run finds it
    // unchanged.
    if (!written) return written;
    changed = changed || *written;
  }
  auto registered = register_scheme_handler();
  if (!registered) return registered;
  return changed || *registered;
}

}  // namespace velquor::platform::desktop_entry
