#pragma once
// The layout of an embedded asset table. The build generates one table from a built page
// folder (tools/assetgen); the table is plain static data referring to one incbin'd blob of
// brotli streams, so it needs no initialisation at run time.
#include <cstdint>
#include <span>
#include <string_view>

namespace velquor::assets {

// One displacement pair of a hash-and-displace table.
struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// A file of the page: its path ("/index.html", "/assets/x.js") and its content as one
// complete brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

enum class ScriptHashKind : std::uint8_t { Script, Style };

// A content-security hash: "'sha256-<base64>'", the quotes included.
struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::Script;
  std::string_view value;
  friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// The inline-script hashes of one HTML page.
struct PageScriptHashes {
  std::string_view path;
  std::span<const ScriptHash> hashes;
};

// A perfect-hash map: `entries` in slot order, one displacement pair per five entries
// (rounded up). Lookup: perfect_hash.hpp.
template <typename Entry>
struct PerfectHashTable {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
};

struct AssetTable {
  PerfectHashTable<AssetEntry> assets;
  // One record for every .js and .mjs file of the page.
  std::span<const ScriptHash> script_hashes;
  // Per HTML page, the hashes of its inline scripts; same key as `assets`.
  PerfectHashTable<PageScriptHashes> page_script_hashes;
};

// The table linked into the running executable: the page's in the program, the test
// fixture's in test executables. Each generated table library defines it; an executable
// links exactly one of them.
const AssetTable& embedded_asset_table();

}  // namespace velquor::assets
