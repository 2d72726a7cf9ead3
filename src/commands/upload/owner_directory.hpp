#pragma once
// Attachment folders: every attachment of an owner (a session, or a staging owner before
// the session exists) lies in
//   <directory>/.velquor/attachments/<owner folder name>
// where the folder name is the owner id with every character other than an ASCII letter,
// an ASCII digit or "-" replaced by one "_". Without an owner id (or with an empty one) the
// owner folder is the attachment root itself.
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::commands::upload {

namespace fs = std::filesystem;

inline constexpr const char* kTarget = "velquor::commands::upload";

// <directory>/.velquor/attachments
fs::path attachments_root(const fs::path& directory);
// The owner id mapped character by character ("abc-XYZ_1.2/é" gives "abc-XYZ_1_2__").
std::string owner_folder_name(std::string_view owner_id);
// The attachment root joined with the owner folder name; the root itself without an owner
// id or with an empty one.
fs::path attachment_owner_directory(const fs::path& directory, const std::optional<std::string>& owner_id);

// Removes the owner folder with everything in it. False when there is none; true after the
// removal; otherwise the failure's text. The folder's canonical parent must be the canonical
// attachment root, so neither the root itself nor an owner folder that is a link to
// somewhere else is ever removed.
Result<bool> delete_attachment_owner_directory(const fs::path& directory, const std::optional<std::string>& owner_id);

}  // namespace velquor::commands::upload
