#pragma once
// Hash-and-displace perfect hashing of paths: the lookup used at run time and the
// construction used when the build generates a table. The generator compiles this file
// too, so both sides compute slots with the same code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "assets/asset_table.hpp"

namespace velquor::assets {

// The three 32-bit parts of a path's SipHash-1-3-128 (k0 = 0, k1 = key): g = upper half of
// h1, f1 = lower half of h1, f2 = lower half of h2.
struct PathHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PathHash hash_path(std::uint64_t key, std::string_view path);

// (d2 + f1 * d1 + f2) modulo 2^32, then modulo entry_count (which must not be 0).
std::size_t displaced_slot(const PathHash& hash, const Displacement& pair, std::size_t entry_count);

// The only slot where `path` can be stored; none for a table without displacement pairs or
// without entries.
std::optional<std::size_t> slot_of(std::uint64_t key, std::span<const Displacement> displacements,
                                   std::size_t entry_count, std::string_view path);

// The entry stored for `path`, compared byte for byte; no other slot is tried.
template <typename Entry>
const Entry* find_entry(const PerfectHashTable<Entry>& table, std::string_view path) {
  const auto slot = slot_of(table.key, table.displacements, table.entries.size(), path);
  if (!slot) return nullptr;
  const Entry& entry = table.entries[*slot];
  return entry.path == path ? &entry : nullptr;
}

struct PerfectHashLayout {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  // slot_to_key[slot] = the index in the input of the path stored in that slot.
  std::vector<std::size_t> slot_to_key;
};

// Arranges distinct paths: one displacement pair per five paths (rounded up), keys drawn
// from a PRNG seeded with `seed` until every path gets a slot of its own. The same input
// and seed always give the same layout. Fails for repeated paths or when `max_keys` keys
// were tried without success.
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> paths, std::uint64_t seed,
                                             int max_keys = 1000);

}  // namespace velquor::assets
