/*
 * Walks the text one sequence at a time. shape_of turns the lead byte into a length and a range
 * for the second byte, then the bytes after it are tested in order. The first failure ends the
 * walk with a message built from a count and an index.
 */
#include "platform/secrets/utf8_check.hpp"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

namespace velquor::platform::secrets {
namespace {

struct Range {
  std::uint8_t low;
  std::uint8_t high;
};

// The byte ranges of a well-formed sequence that starts with `lead`; size 0 for a byte
// that cannot start one.
struct Shape {
  std::size_t size = 0;
  Range second{0x80, 0xBF};
};

Shape shape_of(std::uint8_t lead) {
  if (lead <= 0x7F) return {1, {}};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, {0x80, 0xBF}};
  if (lead == 0xE0) return {3, {0xA0, 0xBF}};
  if (lead == 0xED) return {3, {0x80, 0x9F}};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, {0x80, 0xBF}};
  if (lead == 0xF0) return {4, {0x90, 0xBF}};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, {0x80, 0xBF}};
  if (lead == 0xF4) return {4, {0x80, 0x8F}};  // nothing above U+10FFFF
  return {};
}

}  // namespace

std::optional<std::string> describe_invalid_utf8(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Shape shape = shape_of(at(i));
    if (shape.size == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (std::size_t k = 1; k < shape.size; ++k) {
      // Tested per byte, so a wrong byte before the end wins: E0 80 is invalid, E0 A0 is
      // incomplete.
      if (i + k >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const Range range = k == 1 ? shape.second : Range{0x80, 0xBF};
      const std::uint8_t b = at(i + k);
      if (b < range.low || b > range.high) {
        // k counts the bytes accepted before the bad one: E2 82 41 stops at k = 2 and reports 2
        // bytes.
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      }
    }
    i += shape.size;
  }
  return std::nullopt;
}

}  // namespace velquor::platform::secrets
