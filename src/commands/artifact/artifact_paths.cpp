/*
 * Turns paths received from callers into canonical paths of existing regular files, and derives
 * lower-cased extension keys from file names. Both validators share one helper and differ just in
 * their error texts, while extension_key works on the text alone, without touching the file
 * system, and passes what follows the last dot to lower_case.
 */
#include "commands/artifact/artifact_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/morvanta/common.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::artifact {
namespace {

Result<std::string> canonical_regular_file(const std::string& path, const char* not_absolute, const char* not_a_file) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string(not_absolute));
  // With a null buffer realpath allocates its result with malloc, so the pointer must release it
  // with std::free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(morvanta::errno_text(errno));
  struct stat st {};
  if (::stat(real.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(not_a_file));
  return std::string(real.get());
}

}  // namespace

Result<std::string> validate_artifact_path(const std::string& path) {
  return canonical_regular_file(path, "Artifact path must be absolute", "Artifact path is not a file");
}

Result<std::string> validate_application_path(const std::string& path) {
  return canonical_regular_file(path, "Application path must be absolute",
                                "Application path is not an executable file");
}

std::optional<std::string> extension_key(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, so ".bashrc" gives none, while "/a.b/Photo.JPG" is
  // first cut to "Photo.JPG" and gives ".jpg".
  if (name == ".." || dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!velquor_config::is_valid_utf8(extension)) return std::nullopt;
  return "." + lower_case(extension);
}

std::string lower_case(std::string_view text) {
  std::string lowered;
  // The root locale keeps keys independent of the user's language; Turkish rules would turn "I"
  // into a dotless i.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

}  // namespace velquor::commands::artifact
