/*
 * Checks minisign signatures against fixture files, and the parsing of public keys. Each signature
 * case runs along two routes, one reading the message from a file and one taking parsed key,
 * parsed signature and bytes in memory, and both must end in the same result. The failing cases
 * are made by altering a good signature or message in one place, so each error text can be tied to
 * one cause. The key test feeds the same key in several forms and expects equal parts.
 */
#include "utils/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/update_packages.hpp"
#include "utils/base64.hpp"

namespace velquor::utils::minisign {
namespace {

namespace fs = std::filesystem;
const fs::path kKeys = fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/minisign";

using testing::second_line;
std::string read_text(const fs::path& p) { return testing::read_file_text(p); }

// Replaces the `index`th line (0-based) of a signature file.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // getline drops the newline and the loop puts one back after each line, so the result ends in a
  // newline even if the input did not. An index past the last line changes nothing.
  std::istringstream in(sig);
  std::string out, current;
  for (int i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
  return out;
}

TEST(Minisign, VerifiesOnlyWhatTheKeySignedUnchanged) {
  const std::string message = read_text(kKeys / "message.txt");
  const std::string good = read_text(kKeys / "message.txt.minisig");
  const std::string hotswap_pub = read_text(kKeys / "hotswap.pub");
  std::string flipped = message;
  // Flips the lowest bit of the first byte; the length stays the same, so only the content can
  // give the change away.
  flipped[0] ^= 0x01;
  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    std::string error;  // empty: verified
  };
  // The trusted comment at index 2 has a signature of its own, so changing it leaves the message
  // signature valid and gives a separate error. The truncated row keeps everything up to the
  // second newline, which removes the trusted comment and its signature.
  const Case cases[] = {
      {"hashed signature", good, message, ""},
      {"legacy signature", read_text(kKeys / "message.txt.legacy.minisig"), message, ""},
      {"one byte of the file changed", good, flipped, "signature verification failed"},
      {"signature by another key", read_text(kKeys / "message.txt.updater.minisig"), message, "key id mismatch"},
      {"trusted comment changed", with_line(good, 2, "trusted comment: timestamp:1800000000\tfile:message.txt"),
       message, "trusted comment verification failed"},
      {"truncated after two lines", good.substr(0, good.find('\n', good.find('\n') + 1) + 1), message,
       "malformed signature"},
      {"signature line cut short", with_line(good, 1, second_line(good).substr(0, 60)), message, "malformed signature"},
      {"empty signature file", "", message, "malformed signature"},
  };
  const auto key = parse_public_key(second_line(hotswap_pub));
  ASSERT_TRUE(key) << key.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir{"minisign"};
    const fs::path file = dir / "message";
    std::ofstream(file, std::ios::binary) << c.message;
    const auto from_file = verify_file(second_line(hotswap_pub), c.signature, file);
    const auto sig = parse_signature(c.signature);
    // A signature that fails to parse never reaches verify; its error is wrapped as Result<void>
    // so that both routes can be compared with the same expected text.
    const auto in_memory =
        sig ? verify(*key, *sig, std::span(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size()))
            : Result<void>(std::unexpected(sig.error()));
    if (c.error.empty()) {
      EXPECT_TRUE(from_file) << from_file.error();
      EXPECT_TRUE(in_memory) << in_memory.error();
    } else {
      ASSERT_FALSE(from_file);
      EXPECT_EQ(from_file.error(), c.error);
      ASSERT_FALSE(in_memory);
      EXPECT_EQ(in_memory.error(), c.error);
    }
  }
}

TEST(Minisign, ReadsThePublicKeyInEachOfItsForms) {
  const std::string file = read_text(kKeys / "hotswap.pub");
  const auto line = parse_public_key(second_line(file));
  const auto text = parse_public_key(file);
  // Here the whole key file, comment line included, is wrapped in another layer of base64.
  const auto base64 = parse_public_key(encode_base64(file));
  ASSERT_TRUE(line && text && base64);
  EXPECT_EQ(line->key_id, text->key_id);
  EXPECT_EQ(line->key, base64->key);
  // The key id is stored little-endian: the comment shows it as a big-endian number.
  EXPECT_EQ(line->key_id[0], 0xE1);
  // Bytes 0 and 7 are the two ends of the id, so a reversed byte order would fail here.
  EXPECT_EQ(line->key_id[7], 0x97);
  // The bad inputs are nothing at all, base64 too short for a key, a comment with no key line, a
  // key file cut by five characters, and valid base64 around text that holds no key. All share one
  // error text.
  for (const std::string& bad : std::vector<std::string>{
           "", "RWQ=", "untrusted comment: x\n", file.substr(0, file.size() - 5), encode_base64("not a key file")}) {
    SCOPED_TRACE(bad);
    const auto key = parse_public_key(bad);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "malformed public key");
  }
}

}  // namespace
}  // namespace velquor::utils::minisign
