/*
 * Walks a folder tree and collects its regular files under their keys, along with the folders it
 * visits. Each relative path must pass the UTF-8 check before its entry is classified. An entry
 * that is refused ends the scan with an error, not a partial result.
 */
#include "scan.hpp"

#include <algorithm>
#include <system_error>

namespace velquor::assetgen {
namespace {

namespace fs = std::filesystem;

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the string, or the loop below would read past it.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by extra, this rejects overlong forms: C0 80 decodes to 0, below 0x80.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::expected<Scan, std::string> scan_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());
  Scan scan;
  // The iterator does not yield its starting folder.
  scan.directories.push_back(root);
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    const fs::path& p = it->path();
    const std::string relative = p.lexically_relative(root).generic_string();
    if (!valid_utf8(relative)) return std::unexpected("file name is not UTF-8: " + p.string());
    // Links are not followed here, so a link to a folder falls through to the status call below,
    // which follows it and refuses it.
    const fs::file_status link_status = it->symlink_status(ec);
    if (ec) return std::unexpected("cannot read " + p.string() + ": " + ec.message());
    if (fs::is_directory(link_status)) {
      scan.directories.push_back(p);
      continue;
    }
    if (!fs::is_regular_file(it->status(ec)) || ec) return std::unexpected("not a regular file: " + p.string());
    scan.files.push_back({"/" + relative, p});
  }
  // Listing order is unspecified, so sorting keeps results repeatable.
  std::sort(scan.files.begin(), scan.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  std::sort(scan.directories.begin(), scan.directories.end());
  return scan;
}

}  // namespace velquor::assetgen
