// The provider over the table the build generated from tests/fixtures/dist.
#include "assets/embedded_asset_provider.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets/brotli_stream.hpp"
#include "assets/perfect_hash.hpp"
#include "support/build_paths.hpp"

namespace velquor::assets {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Compares what the embedded provider hands out with the same page folder read from disk, so the
// expected keys and bytes do not depend on the generated table. The disk copy is read once and
// shared, while each test has its own provider. get_asset is checked for decoded content; the
// table and its entries are checked directly for their stored brotli streams and for the slot each
// path hashes to. Script hashes are computed afresh from the disk copy.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixture page as the test reads it from disk: key -> content.
const std::map<std::string, Bytes>& fixture_files() {
  // Filled on the first call and kept for the process, so the returned reference stays valid. Keys
  // are paths below the root with a slash in front: dist/assets/app.js becomes /assets/app.js.
  static const std::map<std::string, Bytes> files = [] {
    std::map<std::string, Bytes> out;
    const fs::path root = fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/dist";
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out["/" + e.path().lexically_relative(root).generic_string()] = read_bytes(e.path());
    return out;
  }();
  return files;
}

std::string script_hash_of(const Bytes& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, content.data(), content.size());
  // The 32 digest bytes become 44 base64 characters, padding included, and the buffer has one more
  // byte for the ending zero. The quotes added below belong to the value, as a content security
  // policy writes it.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

class EmbeddedAssetProviderTest : public ::testing::Test {
 protected:
  EmbeddedAssetProvider provider = embedded_provider();
};

TEST_F(EmbeddedAssetProviderTest, FixtureCoversTheCasesThatMatter) {
  // Guards the other tests: loops over the files would still pass if one of these were dropped,
  // but would no longer cover its case.
  const auto& files = fixture_files();
  EXPECT_TRUE(files.contains("/index.html"));
  EXPECT_TRUE(files.contains("/assets/.hidden.json"));                  // name starting with a dot
  EXPECT_TRUE(files.contains("/cmaps/nested/Fixture-H.bcmap"));         // nested folder, binary
  EXPECT_TRUE(files.contains("/assets/\xE5\x90\x8D\xE5\xAD\x97.txt"));  // non-ASCII name
  EXPECT_TRUE(files.at("/assets/empty.txt").empty());
}

TEST_F(EmbeddedAssetProviderTest, ExactPathsYieldTheFileContent) {
  // Only this test calls setup(); the others use the provider as constructed, so lookups must work
  // either way.
  provider.setup();
  for (const auto& [key, content] : fixture_files()) {
    const auto got = provider.get_asset(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, content) << key;
  }
}

TEST_F(EmbeddedAssetProviderTest, PathsAreComparedByteForByte) {
  // Nothing is normalised on the way in: no case folding, no joining of slashes, no resolving of
  // dots, and "/" does not stand for the index page.
  for (std::string_view miss :
       {"index.html", "/INDEX.HTML", "/Index.html", "//index.html", "/index.html/", "/./index.html",
        "/assets/../index.html", "/assets//app.js", "", "/", "/index.htm", "/index.html ", "/assets", "/assets/"}) {
    EXPECT_EQ(provider.get_asset(miss), std::nullopt) << "'" << miss << "'";
  }
  // The length of 12 takes in the zero byte after the 11 characters. Code that treated the path as
  // a C string would stop at the zero and find the page.
  EXPECT_EQ(provider.get_asset(std::string_view("/index.html\0", 12)), std::nullopt);
}

TEST_F(EmbeddedAssetProviderTest, PathLandingOnAnotherPathsSlotIsAMiss) {
  const auto& table = provider.table().assets;
  const std::string target = "/index.html";
  // Every path hashes to some slot, known or not, so a lookup must also compare the stored path.
  // This test finds an unknown path for which only that comparison can give a miss.
  const auto target_slot = slot_of(table.key, table.displacements, table.entries.size(), target);
  ASSERT_TRUE(target_slot);
  ASSERT_EQ(table.entries[*target_slot].path, target);
  // A path of the same length that hashes to the same slot: only the bytes differ.
  std::string twin;
  for (int i = 0; twin.empty() && i < 1'000'000; ++i) {
    std::string candidate = "/x" + std::to_string(i);
    // Pads to the target's 11 bytes: 42 gives /x42qqqqqqq. The longest candidate, /x999999, has 8
    // bytes, so nothing is ever cut off and all candidates differ.
    candidate.resize(target.size(), 'q');
    if (slot_of(table.key, table.displacements, table.entries.size(), candidate) == target_slot) twin = candidate;
  }
  ASSERT_FALSE(twin.empty());
  EXPECT_EQ(provider.get_asset(twin), std::nullopt) << twin;
  EXPECT_TRUE(provider.get_asset(target).has_value());
}

TEST_F(EmbeddedAssetProviderTest, IterationYieldsEveryFileInSlotOrderWithItsStoredBytes) {
  const auto& files = fixture_files();
  const auto entries = provider.iter_assets();
  ASSERT_EQ(entries.size(), files.size());
  const auto& table = provider.table().assets;
  // One displacement for every five files, rounded up: 11 files would need (11 + 4) / 5 = 3.
  EXPECT_EQ(table.displacements.size(), (files.size() + 4) / 5);
  std::set<std::string> seen;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    const AssetEntry& e = entries[slot];
    const std::string key(e.path);
    ASSERT_TRUE(files.contains(key)) << key;
    // insert reports false for a repeated path. With the equal sizes checked above, no repeats
    // means that no file is missing.
    EXPECT_TRUE(seen.insert(key).second) << key;
    // An entry in any other slot would be listed here but never found by a lookup.
    EXPECT_EQ(slot_of(table.key, table.displacements, entries.size(), e.path), slot) << key;
    // Stored bytes are the brotli stream, not the content.
    const auto decoded = brotli_decode(e.data);
    ASSERT_TRUE(decoded) << key;
    EXPECT_EQ(*decoded, files.at(key)) << key;
  }
  EXPECT_NE(Bytes(entries[0].data.begin(), entries[0].data.end()), files.at(std::string(entries[0].path)));
}

TEST_F(EmbeddedAssetProviderTest, ScriptHashesListEachScriptOnce) {
  // sodium_init returns 1 if the library was already initialised and a negative number on failure,
  // so 0 and 1 are both fine.
  ASSERT_GE(sodium_init(), 0);
  // A multiset keeps duplicates, so a hash listed twice would make the comparison fail.
  std::multiset<std::string> expected;
  for (const auto& [key, content] : fixture_files())
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.insert(script_hash_of(content));
  ASSERT_EQ(expected.size(), 2u);

  // A page, a script and a path that does not exist all get the same full list.
  for (std::string_view page : {"/index.html", "/assets/app.js", "/nothing.html"}) {
    const auto hashes = provider.script_hashes(page);
    std::multiset<std::string> got;
    for (const ScriptHash& h : hashes) {
      EXPECT_EQ(h.kind, ScriptHashKind::Script);
      got.insert(std::string(h.value));
    }
    EXPECT_EQ(got, expected) << page;
  }
  // The per-page table is empty and shares the asset table's key.
  EXPECT_TRUE(provider.table().page_script_hashes.entries.empty());
  EXPECT_TRUE(provider.table().page_script_hashes.displacements.empty());
  EXPECT_EQ(provider.table().page_script_hashes.key, provider.table().assets.key);
}

TEST_F(EmbeddedAssetProviderTest, ServesSeveralThreadsAtOnce) {
  const auto& files = fixture_files();
  // Counted atomically and checked once at the end, so the threads themselves make no test
  // assertions. A miss counts as wrong too, because an empty optional never equals the content.
  std::atomic<int> wrong{0};
  {
    // jthread joins when destroyed, so leaving this block waits for all eight threads before the
    // count is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round)
          for (const auto& [key, content] : files)
            if (provider.get_asset(key) != content) ++wrong;
      });
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(EmbeddedAssetProviderTest, ServesThroughTheAssetSourceInterface) {
  // Calls through a const reference to the base, the way code that knows only the interface would.
  const AssetSource& source = provider;
  EXPECT_EQ(source.get_asset("/assets/app.js"), fixture_files().at("/assets/app.js"));
  EXPECT_EQ(source.get_asset("/assets/missing.js"), std::nullopt);
}

}  // namespace
}  // namespace velquor::assets
