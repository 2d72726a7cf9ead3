/*
 * Moves what lies directly in the application data directory into its ".morvanta" subfolder,
 * except for a few names that stay. The top-level function lists the directory, and
 * move_legacy_entry either renames an entry whole or, when both sides are directories, merges them
 * recursively. All file access goes through the MigrationFs passed in. An error ends the run with
 * a warning; nothing is rolled back, and because moved entries are gone from the source, a later
 * run goes on with what is left.
 */
#include "velquor_config/migration.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "velquor_config/config_io.hpp"
#include "velquor_config/config_text.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::velquor_config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMigrationTarget = "velquor::velquor_config";

// Must be called straight after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Links are reported only for data from lstat, since stat follows them and describes their target.
MigrationFs::Kind kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return MigrationFs::Kind::directory;
  if (S_ISLNK(st.st_mode)) return MigrationFs::Kind::symlink;
  return MigrationFs::Kind::other;
}

std::string error_text(std::error_code ec) { return os_error_text(ec.value()); }

// Entries that stay in the application data directory, compared byte for byte.
bool stays(const std::string& name) {
  // ".morvanta" is the migration's own target and cannot be moved into itself.
  if (name == ".morvanta" || name == "tmp-uploads" || name == "expert-history" || name == "expert-sessions")
    return true;
  // A name that is not valid UTF-8 is moved even when it begins with this prefix.
  return is_valid_utf8(name) && name.starts_with(".dev-secret-");
}

}  // namespace

MigrationFs& MigrationFs::system() {
  static MigrationFs instance;
  return instance;
}

std::error_code MigrationFs::stat(const fs::path& path, Kind& kind) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  kind = kind_of(st);
  return {};
}

std::error_code MigrationFs::lstat(const fs::path& path, Kind& kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  kind = kind_of(st);
  return {};
}

std::error_code MigrationFs::list(const fs::path& path, std::vector<Entry>& entries) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return last_error();
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it is cleared before each call to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // The error travels as an extra entry with an empty name while list itself reports success,
      // so callers must check each entry's error before using its name.
      if (errno != 0) entries.push_back({{}, last_error()});
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({name, {}});
  }
  return {};
}

std::error_code MigrationFs::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code MigrationFs::create_directories(const fs::path& path) {
  // New folders are private: the engine's data holds conversations and its API key.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::file_exists);
  if (path.has_parent_path() && path.parent_path() != path)
    if (auto ec = create_directories(path.parent_path())) return ec;
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return last_error();
}

std::error_code MigrationFs::remove_directory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

// Returns the number of renames, not of files: a folder moved whole counts as 1 whatever it
// contains, and an entry left in place counts as 0.
Result<std::uint32_t> move_legacy_entry(const fs::path& source, const fs::path& destination, MigrationFs& mfs) {
  MigrationFs::Kind dest_kind{};
  // An error code is true on failure, so this branch runs when the destination cannot be found,
  // and one rename carries the whole entry over.
  if (mfs.stat(destination, dest_kind)) {
    if (auto ec = mfs.rename(source, destination))
      return std::unexpected(
          fmt::format("Failed to move {} -> {}: {}", source.string(), destination.string(), error_text(ec)));
    return 1;
  }
  MigrationFs::Kind source_own{}, dest_own{};
  // lstat looks at the entries themselves, so a link to a directory is not merged through and the
  // files behind it stay where they are.
  if (auto ec = mfs.lstat(source, source_own))
    return std::unexpected(fmt::format("Failed to inspect {}: {}", source.string(), error_text(ec)));
  if (auto ec = mfs.lstat(destination, dest_own))
    return std::unexpected(fmt::format("Failed to inspect {}: {}", destination.string(), error_text(ec)));

  if (source_own != MigrationFs::Kind::directory || dest_own != MigrationFs::Kind::directory) {
    log::warn(kMigrationTarget,
              "[velquor_config] Keeping legacy Morvanta data because destination already exists: {} -> {}",
              source.string(), destination.string());
    return 0;
  }

  std::vector<MigrationFs::Entry> entries;
  if (auto ec = mfs.list(source, entries))
    return std::unexpected(fmt::format("Failed to read {}: {}", source.string(), error_text(ec)));
  std::uint32_t moved = 0;
  // Suppose the source folder holds x and y and the destination already has a file y. Then x is
  // renamed and counts 1, y stays and counts 0, and the result is 1 with the source folder kept.
  for (const auto& entry : entries) {
    if (entry.error)
      return std::unexpected(fmt::format("Failed to read entry in {}: {}", source.string(), error_text(entry.error)));
    auto count = move_legacy_entry(source / entry.name, destination / entry.name, mfs);
    if (!count) return count;
    moved += *count;
  }
  std::vector<MigrationFs::Entry> left;
  // Listed again because entries with a conflict stay behind and rmdir removes only an empty
  // folder. A read error also adds an entry here, which keeps the folder.
  if (auto ec = mfs.list(source, left))
    return std::unexpected(fmt::format("Failed to read {}: {}", source.string(), error_text(ec)));
  if (left.empty()) {
    if (auto ec = mfs.remove_directory(source))
      return std::unexpected(fmt::format("Failed to remove {}: {}", source.string(), error_text(ec)));
  }
  return moved;
}

void migrate_legacy_engine_data() { migrate_legacy_engine_data(MigrationFs::system()); }

void migrate_legacy_engine_data(MigrationFs& mfs) {
  const auto root = app_data_dir();
  if (!root) return;
  MigrationFs::Kind root_kind{};
  // Without a data directory there is nothing to move, and none is created.
  if (mfs.stat(*root, root_kind)) return;
  const fs::path target = *root / ".morvanta";

  auto run = [&]() -> Result<std::uint32_t> {
    std::vector<MigrationFs::Entry> entries;
    if (auto ec = mfs.list(*root, entries))
      return std::unexpected(fmt::format("Failed to read {}: {}", root->string(), error_text(ec)));
    // Every entry is checked before the first move, so a listing that broke off moves nothing.
    for (const auto& entry : entries) {
      if (entry.error)
        return std::unexpected(fmt::format("Failed to read entry in {}: {}", root->string(), error_text(entry.error)));
    }
    std::uint32_t moved = 0;
    for (const auto& entry : entries) {
      if (stays(entry.name)) continue;
      // Done inside the loop so that the target folder appears only when something has to move;
      // once it exists, the call changes nothing.
      if (auto ec = mfs.create_directories(target))
        return std::unexpected(
            fmt::format("Failed to create Morvanta data directory {}: {}", target.string(), error_text(ec)));
      auto count = move_legacy_entry(*root / entry.name, target / entry.name, mfs);
      // The first failure ends the run, and entries already moved stay in their new place.
      if (!count) return count;
      moved += *count;
    }
    return moved;
  };

  auto moved = run();
  if (!moved) {
    log::warn(kMigrationTarget, "[velquor_config] Failed to migrate Morvanta data into {}: {}", target.string(),
              moved.error());
    return;
  }
  // A run that moved nothing writes no message, as is usual once the data has been migrated.
  if (*moved > 0)
    log::info(kMigrationTarget, "[velquor_config] Migrated {} Morvanta data item(s) into {}", *moved, target.string());
}

}  // namespace velquor::velquor_config
