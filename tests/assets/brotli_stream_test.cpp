#include "assets/brotli_stream.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace velquor::assets {
namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, int quality = 9) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(), data.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// Part text, part noise, so both the input and the output cross many 4,096-byte buffers.
std::vector<std::uint8_t> sample(std::size_t n) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = (i / 1000) % 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("velquor page "[i % 13]);
  return v;
}

TEST(BrotliDecode, DecodesWholeStreams) {
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 4097u, 300000u}) {
    const auto data = sample(n);
    const auto decoded = brotli_decode(compress(data));
    ASSERT_TRUE(decoded.has_value()) << n;
    EXPECT_EQ(*decoded, data) << n;  // an empty file decodes to empty bytes, not to nothing
  }
}

TEST(BrotliDecode, StreamCutShortGivesNothing) {
  const auto data = sample(300000);
  const auto stream = compress(data);
  ASSERT_GT(stream.size(), 8200u);
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                           std::size_t{8192}, stream.size() / 2, stream.size() - 1}) {
    const std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(brotli_decode(cut), std::nullopt) << "kept " << keep << " of " << stream.size();
  }
  // Every prefix of a small stream.
  const auto small = compress(sample(100));
  for (std::size_t keep = 0; keep < small.size(); ++keep)
    EXPECT_EQ(brotli_decode(std::span(small.data(), keep)), std::nullopt) << keep;
}

TEST(BrotliDecode, CorruptOrTrailingDataGivesNothing) {
  // Window bits 16, last meta-block, not empty, nibble count "0" (a metadata block), then a
  // reserved bit that must be zero set to one.
  const std::vector<std::uint8_t> reserved_bit_set = {0x3a, 0x00};
  EXPECT_EQ(brotli_decode(reserved_bit_set), std::nullopt);

  const std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_EQ(brotli_decode(garbage), std::nullopt);

  auto with_tail = compress(sample(5000));
  with_tail.push_back(0x00);
  EXPECT_EQ(brotli_decode(with_tail), std::nullopt);
}

}  // namespace
}  // namespace velquor::assets
