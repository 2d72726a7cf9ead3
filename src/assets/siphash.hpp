#pragma once
// SipHash with a 128-bit or 64-bit output. The asset tables hash their paths with the 1-3 variant;
// the 2-4 variant is here so the shared code can be checked against published values.
// Needs nothing but the standard library: the build-time table generator compiles it too.
#include <cstdint>
#include <span>
#include <string_view>

namespace velquor::assets {

struct Hash128 {
  std::uint64_t h1 = 0;  // the first 64-bit half of the output
  std::uint64_t h2 = 0;  // the second half
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// SipHash-c-d with 128-bit output; k0 and k1 are the key's two little-endian halves.
Hash128 siphash_128(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::span<const std::uint8_t> message);

// SipHash-c-d with 64-bit output.
std::uint64_t siphash_64(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> message);

inline std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
  return siphash_64(1, 3, k0, k1, message);
}

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
  return siphash_128(1, 3, k0, k1, message);
}
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  return siphash13_128(k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}
inline Hash128 siphash24_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
  return siphash_128(2, 4, k0, k1, message);
}

}  // namespace velquor::assets
