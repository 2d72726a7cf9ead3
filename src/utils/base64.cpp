/*
 * Turns bytes into Base64 text and back. Encoding packs three bytes into a 24-bit number and cuts
 * it into four 6-bit alphabet indexes; decoding reverses this with a table built at compile time
 * from the same alphabet. Decoding gives all the bytes or an error, never a part.
 */
#include "utils/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace velquor::utils {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, hence the signed entries; '=' is among them and is
  // handled before the lookup.
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecoding = decoding_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended. For "Man" n is
    // 0x4D616E, whose indexes 19, 22, 5 and 46 give "TWFu".
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Two symbols hold 12 bits, so the last four stay zero: "M" gives "TQ==".
    const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Only the last one or two symbols of the last block may be padding.
        if (!last || j < 2 || (j == 2 && text[i + 3] != '='))
          return std::unexpected(fmt::format("invalid padding at offset {}", i + j));
        ++padding;
        // Six zero bits keep the data bytes in the same places as in a full block.
        n <<= 6;
        continue;
      }
      if (padding > 0) return std::unexpected(fmt::format("invalid padding at offset {}", i + j));
      const auto value = kDecoding[static_cast<unsigned char>(c)];
      if (value < 0) return std::unexpected(fmt::format("invalid symbol at offset {}", i + j));
      n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    // Bits past the data must be zero: "QQ==" gives 0x410000 and decodes to "A", while "QR=="
    // gives 0x411000 and is refused at offset 1.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0))
      return std::unexpected(fmt::format("invalid trailing bits at offset {}", i + 3 - padding));
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace velquor::utils
