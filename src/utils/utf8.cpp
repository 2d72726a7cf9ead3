/*
 * Walks text sequence by sequence with one shared classifier, sequence_at. validate stops at the
 * first fault and reports where it is, describe words that report, and lossy goes on past faults,
 * writing a replacement character for each.
 */
#include "utils/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velquor::utils::utf8 {

namespace {

// Length of the well-formed sequence at `i`: > 0 valid, < 0 invalid of -n bytes,
// 0 incomplete at the end of the text.
long sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // The range allowed for the second byte; later ones take 80 to BF. The narrowed cases exclude
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // E2 82 at the end of the text gives 0, since a further byte could still complete it.
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, as it may start a character: E2 82 28 gives -2, and
    // reading resumes at 28.
    if (b < l || b > h) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

Check validate(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII, the bulk of the engine's lines, eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      // A set high bit in one of the eight bytes means non-ASCII. The mask is the same for each
      // byte, so byte order does not matter.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const long n = sequence_at(text, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    // An incomplete end gives n = 0 and so error_len 0, which describe relies on.
    return Check{false, i, static_cast<std::size_t>(-n)};
  }
  return Check{true, text.size(), 0};
}

std::string describe(const Check& check) {
  if (check.error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(check.valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(check.error_len) + " bytes from index " +
         std::to_string(check.valid_up_to);
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const long n = sequence_at(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      // An incomplete end is skipped whole, so it yields a single U+FFFD.
      i += n == 0 ? text.size() - i : static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace velquor::utils::utf8
