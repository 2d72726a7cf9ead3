/*
 * Computes SipHash with selectable round counts over a private four-word state. Both public
 * functions absorb the message as eight-byte little-endian blocks through absorb_message, then run
 * the finalization rounds and fold the state. The 128-bit one uses other constants and finalizes
 * twice.
 */
#include "assets/siphash.hpp"

#include <bit>

namespace velquor::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  // The block enters v3 before the rounds and v0 after them, so the order of these three steps is
  // part of the hash.
  void absorb(std::uint64_t m, int compression_rounds) {
    v3 ^= m;
    rounds(compression_rounds);
    v0 ^= m;
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  // Byte 4 is shifted by 32, so each byte is widened first; n must not exceed 8.
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

// The state after the whole message; `v1_tweak` is 0xee for the 128-bit output, 0 for 64 bits.
State absorb_message(int compression_rounds, std::uint64_t k0, std::uint64_t k1, std::uint64_t v1_tweak,
                     std::span<const std::uint8_t> message) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ v1_tweak, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // A 19-byte message gives 16 and leaves 3 bytes; a 16-byte one leaves none, yet its length block
  // is still absorbed.
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le64(message.data() + i, 8), compression_rounds);
  // The last block: the remaining bytes with the message length in its top byte.
  const std::uint64_t last =
      load_le64(message.data() + whole, message.size() - whole) | (std::uint64_t{message.size() & 0xff} << 56);
  s.absorb(last, compression_rounds);
  return s;
}

}  // namespace

std::uint64_t siphash_64(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> message) {
  State s = absorb_message(compression_rounds, k0, k1, 0, message);
  s.v2 ^= 0xff;
  s.rounds(finalization_rounds);
  return s.fold();
}

Hash128 siphash_128(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::span<const std::uint8_t> message) {
  State s = absorb_message(compression_rounds, k0, k1, 0xee, message);

  s.v2 ^= 0xee;
  s.rounds(finalization_rounds);
  Hash128 out;
  out.h1 = s.fold();
  // h1 has to be folded before this: the second half continues from the same state.
  s.v1 ^= 0xdd;
  s.rounds(finalization_rounds);
  out.h2 = s.fold();
  return out;
}

}  // namespace velquor::assets
