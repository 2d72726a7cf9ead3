#pragma once
// Writing a generated asset table: <prefix>.bin (the brotli streams in slot order),
// <prefix>_blob.S (incbins the .bin), <prefix>_table.cpp (the table as constant data) and
// <prefix>_accessor.cpp (defines velquor::assets::embedded_asset_table()).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/perfect_hash.hpp"
#include "compress.hpp"
#include "scan.hpp"

namespace velquor::assetgen {

struct TableOutput {
  std::filesystem::path out_dir;
  std::string prefix;  // a C identifier; names every symbol of the table
};

// "'sha256-<base64>'" of every .js and .mjs file, in key order.
std::vector<std::string> script_hash_values(const std::vector<SourceFile>& files,
                                            const std::vector<PreparedFile>& prepared);

std::expected<void, std::string> write_table(const TableOutput& output, const std::vector<SourceFile>& files,
                                             const std::vector<PreparedFile>& prepared,
                                             const assets::PerfectHashLayout& layout,
                                             const std::vector<std::string>& script_hashes);

// A make-style dependency file naming `target` and every file and folder that was read.
std::expected<void, std::string> write_depfile(const std::filesystem::path& depfile,
                                               const std::filesystem::path& target, const Scan& scan);

std::filesystem::path table_source(const TableOutput& output);

// A text for a C++ string literal: printable ASCII as it is, everything else escaped.
std::string cpp_string_literal(std::string_view text);

}  // namespace velquor::assetgen
