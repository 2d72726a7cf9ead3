#pragma once
// Reading, hashing and brotli-compressing the page's files, on all cores, with a cache of
// earlier results so that an unchanged file is not compressed again.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scan.hpp"

namespace velquor::assetgen {

struct CompressionSettings {
  int quality;
  int window;         // log2 of the window size
  bool text = false;  // UTF-8 text: tells the encoder what to expect
};

// High effort for text and other compressible files, low effort for formats that are
// compressed already (fonts, images, archives): brotli cannot shrink those much.
CompressionSettings settings_for(std::string_view key);

struct PreparedFile {
  std::vector<std::uint8_t> content;
  std::array<std::uint8_t, 32> sha256{};
  std::vector<std::uint8_t> stream;  // one complete brotli stream of `content`
};

// One result per file, in the order of `files`. Every stream is decoded again and compared
// with the file before it is accepted. `cache_dir` keeps compressed streams by content
// hash and settings; entries that this run did not use are removed.
std::expected<std::vector<PreparedFile>, std::string> prepare_files(const std::vector<SourceFile>& files,
                                                                    const std::filesystem::path& cache_dir,
                                                                    unsigned jobs);

}  // namespace velquor::assetgen
