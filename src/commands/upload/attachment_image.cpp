/*
 * Turns an image file on disk into a data URL for a preview. The file is opened once, and its kind
 * and size are checked on that descriptor before any content is read. The MIME type comes from the
 * extension alone, not from the bytes. Paths that don't lead to a regular file share one "does not
 * exist" answer.
 */
#include "commands/upload/attachment_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/morvanta/common.hpp"
#include "utils/base64.hpp"
#include "utils/unique_fd.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::upload {
namespace {

using velquor::commands::morvanta::errno_text;

}  // namespace

// Only ASCII letters are lowered, so "PNG" matches whatever the locale is. The returned views
// point at string literals and stay valid after the local copy is gone.
std::optional<std::string_view> image_mime_type(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  if (lower == "bmp") return "image/bmp";
  if (lower == "svg") return "image/svg+xml";
  if (lower == "ico" || lower == "x-icon") return "image/x-icon";
  if (lower == "tif" || lower == "tiff") return "image/tiff";
  return std::nullopt;
}

Result<std::string> attachment_image_data_url(std::string_view file_path) {
  const std::string missing = "Attachment image does not exist";
  const std::string text = morvanta::trimmed(file_path);
  if (text.find('\0') != std::string::npos) return std::unexpected(missing);
  const std::filesystem::path path(text);
  // A relative path would depend on the process's working directory, so it is answered as missing.
  if (!path.is_absolute()) return std::unexpected(missing);
  // Opened once; type and size are read from the descriptor that is then read.
  utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::unexpected(missing);
    struct stat probe {};
    // The file could not be opened: only a regular file that is there, for example one without
    // read permission, reports the system's error.
    if (::stat(path.c_str(), &probe) != 0 || !S_ISREG(probe.st_mode)) return std::unexpected(missing);
    return std::unexpected(errno_text(errno));
  }
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
  // A read-only open also succeeds on a folder, and O_NONBLOCK keeps a FIFO from waiting for a
  // writer, so both get as far as this test and are refused.
  if (!S_ISREG(info.st_mode)) return std::unexpected(missing);
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A "." at the start names a hidden file and begins no extension, so ".png" is unsupported while
  // "a.png" passes.
  if (dot == std::string::npos || dot == 0) return std::unexpected(std::string("Unsupported attachment image format"));
  const std::string extension = name.substr(dot + 1);
  const auto mime = velquor_config::is_valid_utf8(extension) ? image_mime_type(extension) : std::nullopt;
  if (!mime) return std::unexpected(std::string("Unsupported attachment image format"));
  // Checked before the buffer is allocated, so the limit also bounds the memory used. It applies
  // to the raw bytes; base64 makes the URL about a third longer.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPreviewImageBytes)
    return std::unexpected(std::string("Attachment image is too large to preview"));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // read may return less than asked, so the loop goes on until the size seen by fstat is filled.
  // Bytes appended after that are not read.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;  // shrank meanwhile
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail, which would otherwise be encoded as zero bytes.
  bytes.resize(filled);
  std::string url = "data:";
  url += *mime;
  url += ";base64,";
  url += utils::encode_base64(bytes);
  return url;
}

}  // namespace velquor::commands::upload
