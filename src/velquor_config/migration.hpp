#pragma once
// Legacy data migration: engine data that an earlier version kept directly in the
// application data directory (~/.velquor) is moved into the engine's data directory
// (~/.velquor/.morvanta) at every start, merging directories that exist on both sides and
// leaving in place whatever it must not overwrite. The outcome is only logged.
#include <cstdint>
#include "utils/result.hpp"
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velquor::velquor_config {

// The file-system calls the migration makes, so tests can fail one of them.
class MigrationFs {
 public:
  struct Entry {
    std::string name;
    std::error_code error;  // set when this entry could not be read
  };
  enum class Kind { missing, directory, symlink, other };

  virtual ~MigrationFs() = default;
  static MigrationFs& system();

  // Metadata following links (stat) or not (lstat).
  virtual std::error_code stat(const std::filesystem::path& path, Kind& kind);
  virtual std::error_code lstat(const std::filesystem::path& path, Kind& kind);
  virtual std::error_code list(const std::filesystem::path& path, std::vector<Entry>& entries);
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::error_code create_directories(const std::filesystem::path& path);
  virtual std::error_code remove_directory(const std::filesystem::path& path);
};

// Moves one entry; the number of entries renamed, or an error text. Directories present on
// both sides are merged entry by entry; the source directory is removed once empty.
Result<std::uint32_t> move_legacy_entry(const std::filesystem::path& source, const std::filesystem::path& destination,
                                        MigrationFs& fs = MigrationFs::system());

// Run once by the set-up step on the main thread; never fails the start.
void migrate_legacy_engine_data();
void migrate_legacy_engine_data(MigrationFs& fs);

}  // namespace velquor::velquor_config
