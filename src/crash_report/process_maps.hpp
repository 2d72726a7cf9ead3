#pragma once
// The memory map of a process (/proc/<pid>/maps) and the modules mapped in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::crash_report {

struct MapEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string permissions;  // "r-xp"
  std::uint64_t offset = 0;
  std::uint64_t inode = 0;
  std::string path;  // empty for anonymous memory
};

// The lines of a maps text; malformed lines are left out.
std::vector<MapEntry> parse_maps(std::string_view text);
// The entry that holds the address.
const MapEntry* find_mapping(const std::vector<MapEntry>& maps, std::uint64_t address);

struct ModuleRange {
  std::string path;
  std::uint64_t base = 0;  // where the file's first page (offset 0) is mapped
  std::uint64_t size = 0;  // up to the end of its last mapping
};

// Files mapped from their first page (candidates for loaded images), each once, in the
// order of their base, with the extent of all their mappings that follow it. Deleted files
// and pseudo files ("[stack]", "[vdso]") are left out.
std::vector<ModuleRange> mapped_files(const std::vector<MapEntry>& maps);

}  // namespace velquor::crash_report
