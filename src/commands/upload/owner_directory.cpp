/*
 * Maps an owner id to a folder under the attachment root and removes that folder on request.
 * Deletion builds its path with the same function that answers lookups, then compares canonical
 * paths before it removes anything.
 */
#include "commands/upload/owner_directory.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "expert_history/file_ops.hpp"
#include "utils/remove_tree.hpp"

namespace velquor::commands::upload {

using expert_history::io_error_text;

fs::path attachments_root(const fs::path& directory) { return directory / ".velquor" / "attachments"; }

std::string owner_folder_name(std::string_view owner_id) {
  std::string out;
  out.reserve(owner_id.size());
  for (std::size_t i = 0; i < owner_id.size();) {
    const auto byte = static_cast<unsigned char>(owner_id[i]);
    const bool keep =
        (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
    if (keep) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" per character: skip the continuation bytes of a multi-byte character.
    std::size_t length = 1;
    // The lead byte tells how long the character should be: "é" is C3 A9, so length is 2 and the
    // pair gives one "_".
    if (byte >= 0xC0 && byte < 0xE0)
      length = 2;
    else if (byte >= 0xE0 && byte < 0xF0)
      length = 3;
    else if (byte >= 0xF0 && byte < 0xF8)
      length = 4;
    // Stops at the first byte that is not a continuation byte, so a cut-off sequence does not
    // swallow its neighbour: C3 followed by "a" gives "_a".
    std::size_t j = 1;
    while (j < length && i + j < owner_id.size() && (static_cast<unsigned char>(owner_id[i + j]) & 0xC0) == 0x80) ++j;
    i += j;
  }
  return out;
}

fs::path attachment_owner_directory(const fs::path& directory, const std::optional<std::string>& owner_id) {
  auto root = attachments_root(directory);
  if (!owner_id || owner_id->empty()) return root;
  return root / owner_folder_name(*owner_id);
}

Result<bool> delete_attachment_owner_directory(const fs::path& directory, const std::optional<std::string>& owner_id) {
  const auto owner_dir = attachment_owner_directory(directory, owner_id);
  struct stat info {};
  // A folder that is already gone ends here with false, before canonical, which needs an existing
  // path.
  if (::stat(owner_dir.c_str(), &info) != 0) return false;
  std::error_code ec;
  const auto root = fs::canonical(attachments_root(directory), ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve attachments root: {}", io_error_text(ec)));
  const auto canonical_owner = fs::canonical(owner_dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve attachment owner directory: {}", io_error_text(ec)));
  // Without an owner id the folder is the root itself, whose parent differs from the root, so the
  // call is refused.
  if (canonical_owner.parent_path() != root || canonical_owner == root) {
    return std::unexpected(std::string("Refusing to delete an invalid attachment owner directory"));
  }
  ec = utils::remove_tree(canonical_owner);
  if (ec) return std::unexpected(fmt::format("Failed to delete attachment owner directory: {}", io_error_text(ec)));
  return true;
}

}  // namespace velquor::commands::upload
