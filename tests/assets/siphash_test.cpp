/*
 * Checks the shared SipHash code in two ways. The 2-4 variants are compared with published values,
 * while 1-3 with 128-bit output is compared with a second implementation written here, which
 * shares no code with the first. That second implementation then serves as the yardstick for how
 * hash_path cuts the 128-bit result into its three 32-bit parts.
 */
#include "assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace velquor::assets {
namespace {

// Byte i holds i modulo 256. The lengths used here stay at 65 or below, so no value repeats within
// a message and a swapped or skipped byte changes the input.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// The 16 output bytes: each half little-endian, first half first.
std::string to_hex(const Hash128& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint64_t half : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) {
      // Shifting by 8 * i takes the lowest byte first, and within a byte the high digit comes
      // first. A half whose lowest byte is 0xa3 therefore starts with "a3".
      const auto b = static_cast<std::uint8_t>(half >> (8 * i));
      s.push_back(kDigits[b >> 4]);
      s.push_back(kDigits[b & 15]);
    }
  return s;
}

// Published SipHash-2-4 128-bit reference values: key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(SipHash128, MatchesPublishedTwoFourVectors) {
  struct Case {
    std::size_t length;
    const char* hex;
  };
  // The lengths sit on both sides of the 8-byte block borders, such as 7 and 8 or 15 and 16, where
  // the handling of the last partial block changes.
  const Case cases[] = {
      {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
      {2, "8177228da4a45dc7fca38bdef60affe4"},  {3, "9c70b60c5267a94e5f33b6b02985ed51"},
      {4, "f88164c12d9c8faf7d0f6e7c7bcd5579"},  {5, "1368875980776f8854527a07690e9627"},
      {6, "14eeca338b208613485ea0308fd7a15e"},  {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
      {8, "3b62a9ba6258f5610f83e264f31497b4"},  {9, "264499060ad9baabc47f8b02bb6d71ed"},
      {10, "00110dc378146956c95447d3f3d0fbba"}, {11, "0151c568386b6677a2b4dc6f81e5dc18"},
      {12, "d626b266905ef35882634df68532c125"}, {13, "9869e247e9c08b10d029934fc4b952f7"},
      {14, "31fcefac66d7de9c7ec7485fe4494902"}, {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
      {16, "6ee2a4ca67b054bbfd3315bf85230577"}, {17, "473d06e8738db89854c066c47ae47740"},
      {31, "2939b0183223fafc1723de4f52c43d35"}, {32, "7c3956ca5eeafc3e363e9d556546eb68"},
      {63, "5150d1772f50834a503e069a973fbd7c"},
  };
  // The key bytes 00 to 0f read as two little-endian words, so byte 00 is the lowest byte of k0
  // and byte 08 the lowest of k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const Case& c : cases) {
    const auto message = counting_bytes(c.length);
    EXPECT_EQ(to_hex(siphash24_128(k0, k1, message)), c.hex) << "length " << c.length;
  }
}

// An independent SipHash-1-3-128, written from the algorithm's description: a byte-wise
// message schedule instead of the shared code's word loads.
Hash128 reference_siphash13_128(std::uint64_t k0, std::uint64_t k1, const std::vector<std::uint8_t>& m) {
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  // This constant, together with the 0xee before the final rounds, selects the 128-bit form. The
  // 64-bit form leaves v[1] alone here and uses 0xff at the end.
  v[1] ^= 0xee;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto sipround = [&] {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
  };
  // Zeros fill up to seven bytes past a block border and the length byte completes the block. An
  // empty message becomes one block, and an 8-byte message grows to 15 and then 16 bytes, so two
  // blocks.
  std::vector<std::uint8_t> padded = m;
  while (padded.size() % 8 != 7) padded.push_back(0);
  // The cast keeps the length modulo 256, as the algorithm asks.
  padded.push_back(static_cast<std::uint8_t>(m.size()));
  for (std::size_t block = 0; block < padded.size(); block += 8) {
    std::uint64_t word = 0;
    // Counting down leaves the first byte of the block in the lowest position, which is a
    // little-endian load on a machine of either byte order.
    for (int i = 7; i >= 0; --i) word = (word << 8) | padded[block + i];
    v[3] ^= word;
    // One round per block is the "1" of 1-3; the three rounds in each loop below are the "3".
    sipround();
    v[0] ^= word;
  }
  v[2] ^= 0xee;
  for (int i = 0; i < 3; ++i) sipround();
  // The first half has to be taken before v[1] changes, because the second half comes from the
  // same state after three more rounds.
  const std::uint64_t first = v[0] ^ v[1] ^ v[2] ^ v[3];
  v[1] ^= 0xdd;
  for (int i = 0; i < 3; ++i) sipround();
  return {first, v[0] ^ v[1] ^ v[2] ^ v[3]};
}

// Lengths 0 to 65 cover each remainder modulo 8 and run past eight full blocks. The keys include a
// zero word in either position, so mixing up k0 and k1 shows.
TEST(SipHash128, OneThreeAgreesWithIndependentImplementation) {
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 3> keys = {{
      {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL},
      {0, 0x22eb92502318fa4eULL},  // the asset tables' form: k0 = 0
      {0xffffffffffffffffULL, 0},
  }};
  for (const auto& [k0, k1] : keys)
    for (std::size_t n = 0; n <= 65; ++n) {
      const auto message = counting_bytes(n);
      EXPECT_EQ(siphash13_128(k0, k1, message), reference_siphash13_128(k0, k1, message))
          << "length " << n << " k1 " << k1;
    }
  // 1-3 and 2-4 are different functions.
  EXPECT_NE(siphash13_128(1, 2, counting_bytes(8)), siphash24_128(1, 2, counting_bytes(8)));
}

TEST(SipHash128, PathHashSplitsTheTwoHalves) {
  const std::string path = "/assets/index-3f2a.js";
  const auto bytes = std::vector<std::uint8_t>(path.begin(), path.end());
  const Hash128 h = reference_siphash13_128(0, 0x1234, bytes);
  // The single key goes in as k1 with k0 = 0, matching the reference call above. The upper 32 bits
  // of h2 enter none of the three parts.
  const PathHash ph = hash_path(0x1234, path);
  EXPECT_EQ(ph.g, static_cast<std::uint32_t>(h.h1 >> 32));
  EXPECT_EQ(ph.f1, static_cast<std::uint32_t>(h.h1));
  EXPECT_EQ(ph.f2, static_cast<std::uint32_t>(h.h2));
}

}  // namespace
}  // namespace velquor::assets

namespace velquor::assets {
namespace {

// Published SipHash-2-4 64-bit reference values: key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(SipHash64, MatchesPublishedTwoFourVectors) {
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 0x726fdb47dd0e0e31ULL},
                                                         {1, 0x74f839c593dc67fdULL},
                                                         {2, 0x0d6c8009d9a94f5aULL},
                                                         {3, 0x85676696d7fb7e2dULL},
                                                         {15, 0xa129ca6149be45e5ULL}};
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The first two arguments of siphash_64 are the round counts, per block and at the end, so (2,
  // 4) is the published variant.
  for (const auto& [length, expected] : cases)
    EXPECT_EQ(siphash_64(2, 4, k0, k1, counting_bytes(length)), expected) << "length " << length;
  EXPECT_NE(siphash13_64(0, 0, counting_bytes(8)), siphash_64(2, 4, 0, 0, counting_bytes(8)));
}

}  // namespace
}  // namespace velquor::assets
