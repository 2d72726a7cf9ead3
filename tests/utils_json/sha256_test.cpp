/*
 * Checks sha256_hex against known digests in lower-case hex, then from several threads at once.
 */
#include "utils/sha256.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velquor {
namespace {

TEST(Sha256Hex, KnownDigests) {
  // The 56-byte input leaves no room for the padding and length in its 64-byte block, so a second
  // block is needed. The last input contains a NUL, hence its explicit length.
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
  }
}

TEST(Sha256Hex, ThreadsDigestAtOnceWithoutMixingTheirInputs) {
  const std::string a(4096, 'a');
  const std::string b = "abc";
  std::vector<std::jthread> threads;
  // Each thread counts in its own element, so the counters need no lock.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (sha256_hex(t % 2 ? a : b) != (t % 2 ? "c93eee2d0db02f10acc7460d9576e122dcf8cd53c4bf8dfcae1b3e74ebcfff5a"
                                                : "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")) {
          ++wrong[t];
        }
      }
    });
  }
  // Destroying a jthread joins it, so the counts are final before they are read.
  threads.clear();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace velquor
