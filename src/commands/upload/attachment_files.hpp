#pragma once
// The attachment files of the composer: pasted data written into an owner folder, staged
// attachments copied into a session's owner folder, single files deleted, paths checked,
// and the staging root with its clean-up of stale owners.
//
// Every file is created inside its owner folder through descriptors: the folders
// ".velquor", "attachments" and the owner folder are opened one below the other without
// following links, and a file is created with O_CREAT|O_EXCL|O_NOFOLLOW, so nothing planted
// in the folder (a link, a dangling link) can make a write land outside it. An existing
// entry is never written through: a name that is taken gets a numbered name instead.
#include <cstdint>
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::commands::upload {

namespace fs = std::filesystem;

// Pasted data above this size is refused before it is decoded.
inline constexpr std::uint64_t kMaxPastedBytes = 64ull * 1024 * 1024;
// A staging owner folder this old (seconds since its last modification) is removed.
inline constexpr std::int64_t kStaleStagingSeconds = 604800;

// Every space, "/" and "\" replaced by "_"; nothing else changes.
std::string sanitize_upload_file_name(std::string_view name);

// Stem and extension: the extension follows the last "." unless that "." starts the name;
// a stem that comes out empty is "upload".
struct FileNameParts {
  std::string stem;
  std::optional<std::string> extension;
};
FileNameParts split_file_name(std::string_view name);
// The longest file name (in bytes) that the file systems we write to accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// "stem-n.ext" or "stem-n"; the name itself for n = 1. A result over kMaxFileNameBytes has its
// stem shortened on a character boundary, keeping the number and the extension (the whole
// name is cut when the extension is longer than half the limit).
std::string numbered_file_name(std::string_view name, unsigned number);

// True when the canonical file lies at or below the canonical directory (component by
// component).
Result<bool> is_inside_directory(const fs::path& file, const fs::path& directory);

// The same bytes in both files.
Result<bool> files_identical(const fs::path& a, const fs::path& b);

// <app data>/tmp-uploads, created; stale staging owners below it are removed.
Result<std::string> prepare_staging_root(const std::optional<fs::path>& app_data);

// Writes the decoded `file_data` as "<now_ms>_<sanitised name>" into the owner folder; when
// that name is taken (two pastes in one millisecond), as "<now_ms>_<stem>-2.<ext>" and so on.
Result<std::string> save_paste_file(std::string_view directory, std::string_view file_name, std::string_view file_data,
                                    std::string_view owner_id, std::uint64_t now_ms);

// Copies an attachment file into the owner folder (or answers its path when it lies there
// already); an identical file of the same or a numbered name is reused.
Result<std::string> copy_file_to_directory(std::string_view directory, std::string_view file_path,
                                           std::string_view owner_id);

// Deletes one file of the owner folder (of any owner without an owner id).
Result<void> delete_upload_file(std::string_view directory, std::string_view file_path,
                                const std::optional<std::string>& owner_id);

enum class AttachmentPathStatus { Available, Missing, Unreadable };
std::string_view status_text(AttachmentPathStatus status);
AttachmentPathStatus check_attachment_path(std::string_view path);

}  // namespace velquor::commands::upload
