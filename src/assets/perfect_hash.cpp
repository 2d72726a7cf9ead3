/*
 * Gives each path of a fixed set its own slot in a table with exactly as many slots as paths. A
 * keyed hash of the path selects a displacement pair, and that pair turns the rest of the hash
 * into a slot. Building and lookup share these steps, so a layout works only with the key, pair
 * count and entry count it was built for. An unknown path gets a slot as well, so the path stored
 * there must still be compared.
 */
#include "assets/perfect_hash.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_set>

#include "assets/siphash.hpp"

namespace velquor::assets {

// Three of the four 32-bit halves are used; the upper half of h2 is dropped. Another split would
// make tables that are already built unreadable.
PathHash hash_path(std::uint64_t key, std::string_view path) {
  const Hash128 h = siphash13_128(0, key, path);
  return PathHash{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                  static_cast<std::uint32_t>(h.h2)};
}

// With f1 = 7, f2 = 5, the pair (2, 3) and 10 entries, the sum is 3 + 14 + 5 = 22, which gives
// slot 2. entry_count must not be zero.
std::size_t displaced_slot(const PathHash& hash, const Displacement& pair, std::size_t entry_count) {
  const std::uint32_t mixed = pair.d2 + hash.f1 * pair.d1 + hash.f2;  // wraps modulo 2^32
  return mixed % entry_count;
}

std::optional<std::size_t> slot_of(std::uint64_t key, std::span<const Displacement> displacements,
                                   std::size_t entry_count, std::string_view path) {
  // An empty table has no slot, and either count being zero would mean a modulo by zero below.
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const PathHash hash = hash_path(key, path);
  const auto pair_count = static_cast<std::uint32_t>(displacements.size());
  return displaced_slot(hash, displacements[hash.g % pair_count], entry_count);
}

namespace {

constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();

// One attempt with a given key; nothing when some bucket finds no displacement.
std::optional<PerfectHashLayout> try_key(std::uint64_t key, std::span<const std::string> paths) {
  const std::size_t n = paths.size();
  // One pair per five paths, rounded up: 11 paths give 15 / 5 = 3 pairs.
  const std::size_t pair_count = (n + 4) / 5;
  std::vector<PathHash> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = hash_path(key, paths[i]);
    buckets[hashes[i].g % pair_count].push_back(i);
  }
  // Largest buckets first, while most slots are free.
  std::vector<std::size_t> bucket_order(pair_count);
  std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHashLayout layout{key, std::vector<Displacement>(pair_count), std::vector<std::size_t>(n, kFree)};
  // Each trial has its own number, counted from 1, so marks of a failed trial go stale without
  // being cleared. They catch two paths of one bucket landing on the same slot.
  std::vector<std::uint64_t> tried_in(n, 0);  // marks slots taken by the current trial
  std::uint64_t trial = 0;
  std::vector<std::size_t> slots;
  for (const std::size_t b : bucket_order) {
    const auto& bucket = buckets[b];
    // The buckets are sorted by size, so all that follow are empty too and keep the pair (0, 0).
    if (bucket.empty()) break;
    bool placed = false;
    for (std::uint64_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint64_t d2 = 0; d2 < n && !placed; ++d2) {
        const Displacement pair{static_cast<std::uint32_t>(d1), static_cast<std::uint32_t>(d2)};
        ++trial;
        slots.clear();
        bool fits = true;
        for (const std::size_t k : bucket) {
          const std::size_t slot = displaced_slot(hashes[k], pair, n);
          if (layout.slot_to_key[slot] != kFree || tried_in[slot] == trial) {
            fits = false;
            break;
          }
          tried_in[slot] = trial;
          slots.push_back(slot);
        }
        if (!fits) continue;
        // Slots are claimed only once the whole bucket fits, so a failed trial leaves the layout
        // untouched.
        for (std::size_t i = 0; i < bucket.size(); ++i) layout.slot_to_key[slots[i]] = bucket[i];
        layout.displacements[b] = pair;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

// Equal paths hash alike under every key and could never be separated, so they are refused before
// the search. The same paths in the same order with the same seed try the same keys and give the
// same layout.
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> paths, std::uint64_t seed, int max_keys) {
  std::unordered_set<std::string_view> seen;
  for (const auto& p : paths)
    if (!seen.insert(p).second) return std::unexpected("repeated path " + p);
  if (paths.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("too many paths"));

  std::mt19937_64 keys(seed);
  for (int attempt = 0; attempt < max_keys; ++attempt) {
    const std::uint64_t key = keys();
    if (paths.empty()) return PerfectHashLayout{key, {}, {}};
    if (auto layout = try_key(key, paths)) return std::move(*layout);
  }
  return std::unexpected("no perfect hash found after " + std::to_string(max_keys) + " keys");
}

}  // namespace velquor::assets
