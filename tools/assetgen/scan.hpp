#pragma once
// Walking a built page folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velquor::assetgen {

struct SourceFile {
  std::string key;                 // "/" + the path below the folder, with '/' separators
  std::filesystem::path location;  // where the file is on disk
};

struct Scan {
  std::vector<SourceFile> files;                   // sorted by key, byte order
  std::vector<std::filesystem::path> directories;  // the folder and every folder below it
};

// Every regular file below `root` (links to files are followed, links to folders are not
// entered). Anything else, and names that are not UTF-8, are refused with an error.
std::expected<Scan, std::string> scan_folder(const std::filesystem::path& root);

}  // namespace velquor::assetgen
