/*
 * Builds perfect-hash layouts from made-up web paths and checks them through the lookup side. A
 * layout's key and displacement pairs go back into slot_of, and slot_to_key says which input path
 * should own the slot that comes out. The last tests skip the builder and hand fixed pairs and
 * hashes straight to the slot functions, so the edge cases do not depend on a found key.
 */
#include "assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace velquor::assets {
namespace {

// The paths must not repeat, since the builder refuses duplicates. 100003 is prime, so i * 7919 %
// 100003 gives a different number for each i below 100003. For example, i = 1 yields
// "/cmaps/7919.js".
std::vector<std::string> page_like_paths(std::size_t n) {
  std::vector<std::string> paths = {"/index.html", "/favicon-16x16.png", "/favicon-32x32.png"};
  for (std::size_t i = 0; paths.size() < n; ++i)
    paths.push_back((i % 3 == 0   ? "/assets/chunk-"
                     : i % 3 == 1 ? "/cmaps/"
                                  : "/standard_fonts/") +
                    std::to_string(i * 7919 % 100003) + (i % 2 ? ".js" : ".bcmap"));
  // For n = 1 or 2 the three starting names are already too many and the loop adds nothing, so
  // this cuts the list.
  paths.resize(n);
  return paths;
}

TEST(PerfectHash, EveryPathGetsItsOwnSlotAndLookupFindsIt) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 11u, 664u, 3000u}) {
    const auto paths = page_like_paths(n);
    const auto layout = build_perfect_hash(paths, 1);
    ASSERT_TRUE(layout) << layout.error();
    // Integer rounding at work: n = 5 gives 9 / 5 = 1 pair, n = 6 gives 10 / 5 = 2.
    EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;  // five paths per pair, rounded up
    ASSERT_EQ(layout->slot_to_key.size(), n);
    std::vector<std::size_t> sorted = layout->slot_to_key;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    EXPECT_EQ(sorted, all) << "every path in exactly one slot, n=" << n;
    for (std::size_t slot = 0; slot < n; ++slot)
      EXPECT_EQ(slot_of(layout->key, layout->displacements, n, paths[layout->slot_to_key[slot]]), slot);
  }
}

TEST(PerfectHash, SameInputAndSeedGiveTheSameLayout) {
  const auto paths = page_like_paths(500);
  const auto a = build_perfect_hash(paths, 7);
  const auto b = build_perfect_hash(paths, 7);
  const auto c = build_perfect_hash(paths, 8);
  // The layouts are dereferenced below, so a failed build has to stop the test here.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->slot_to_key, b->slot_to_key);
  ASSERT_EQ(a->displacements.size(), b->displacements.size());
  for (std::size_t i = 0; i < a->displacements.size(); ++i) {
    EXPECT_EQ(a->displacements[i].d1, b->displacements[i].d1);
    EXPECT_EQ(a->displacements[i].d2, b->displacements[i].d2);
  }
  EXPECT_NE(a->key, c->key);
}

TEST(PerfectHash, RefusesRepeatedPathsAndHandlesNone) {
  const std::vector<std::string> repeated = {"/a.js", "/b.js", "/a.js"};
  const auto bad = build_perfect_hash(repeated, 1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("/a.js"), std::string::npos);

  const auto empty = build_perfect_hash(std::vector<std::string>{}, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->displacements.empty());
  EXPECT_TRUE(empty->slot_to_key.empty());
  EXPECT_EQ(slot_of(empty->key, empty->displacements, 0, "/index.html"), std::nullopt);
}

// The last check uses a pair that was not built from the path, and still gets a slot. A returned
// slot therefore does not prove that the path is in the table; the caller has to compare the path
// stored there.
TEST(PerfectHash, NoPairsOrNoEntriesIsAMiss) {
  const Displacement pairs[] = {{1, 2}};
  EXPECT_EQ(slot_of(5, {}, 3, "/index.html"), std::nullopt);
  EXPECT_EQ(slot_of(5, pairs, 0, "/index.html"), std::nullopt);
  EXPECT_TRUE(slot_of(5, pairs, 3, "/index.html").has_value());
}

TEST(PerfectHash, SlotArithmeticWrapsAt32Bits) {
  // (3 + 0xffffffff * 2 + 5) mod 2^32 = 6, then mod 7 = 6. Without the 32-bit wrap the
  // same numbers give 0x100000006 mod 7 = 3.
  EXPECT_EQ(displaced_slot(PathHash{0, 0xffffffffu, 5}, Displacement{2, 3}, 7), 6u);
  // d2 + f2 overflowing alone wraps too: (0xfffffff0 + 0 + 0x20) mod 2^32 = 0x10.
  EXPECT_EQ(displaced_slot(PathHash{0, 0, 0x20}, Displacement{9, 0xfffffff0u}, 1000), 16u);
}

}  // namespace
}  // namespace velquor::assets
