/*
 * Builds the text of desktop-style key files and puts it on disk. Text from key_file_text is meant
 * to go to write_if_changed, which leaves an identical file untouched and otherwise replaces it as
 * a whole.
 */
#include "platform/desktop_entry/desktop_file.hpp"
#include "platform/glib_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velquor::platform::desktop_entry {

namespace fs = std::filesystem;

std::string exec_quote(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    // The argument 50%$ becomes "50%%\$". GKeyFile then doubles the backslash again when the value
    // is stored, and undoes that when it is read.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Result<fs::path> current_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Failed to find the program's executable: {}", ec.message()));
  return path;
}

Result<bool> write_if_changed(const fs::path& path, std::string_view bytes) {
  g_autofree gchar* current = nullptr;
  gsize length = 0;
  // A file that is missing or cannot be read counts as different and is written.
  if (g_file_get_contents(path.c_str(), &current, &length, nullptr) && std::string_view(current, length) == bytes)
    return false;
  // Mode 0700 applies to folders created here; existing ones keep theirs.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0)
    return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), std::strerror(errno)));
  GError* error = nullptr;
  if (!g_file_set_contents_full(
          path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
          static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0644,
          &error)) {
    return std::unexpected(fmt::format("{}: {}", path.string(), take_error(error)));
  }
  // The rename is a change to the folder, so the folder is flushed too. A failure here is not
  // reported, as the new file is already in place.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::string key_file_text(const std::vector<Group>& groups) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // A key given twice in a group keeps its last value, and a group without entries leaves no
  // header.
  for (const auto& group : groups)
    for (const auto& [key, value] : group.entries)
      g_key_file_set_string(file, group.name.c_str(), key.c_str(), value.c_str());
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  return std::string(data, length);
}

}  // namespace velquor::platform::desktop_entry
