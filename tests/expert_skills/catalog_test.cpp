// The installed catalogue record: its fingerprint, reading, limits and recovery.
#include "expert_skills/installed_catalog.hpp"

#include <gtest/gtest.h>

#include "expert_skills/limits.hpp"
#include "expert_skills/manifest.hpp"
#include "skill_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace velquor::expert_skills {
namespace {

using testing::make_expert;
using testing::read_file;
using testing::write_file;
using velquor::testing::TempDir;

// Sets up a home in which everything agrees: the Skill file on disk, its digest in the manifest,
// and the fingerprint taken from the experts. Each test then breaks one of these links. The
// catalogue record itself is not written here.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home() / "skills/pdf/SKILL.md", "pdf");
    experts_ = {make_expert("writer", "1", {"https://a.test/pdf.zip"})};
    // Needs experts_ to be filled first, as the fingerprint is computed from it. The digest is
    // that of the text written to SKILL.md above.
    catalog_ = InstalledCatalog{
        experts_, ReadyManifest{catalog_fingerprint(experts_), {{"skills/pdf/SKILL.md", sha256_hex("pdf")}}}};
  }
  fs::path home() const { return tmp_ / "home"; }
  fs::path record() const { return home() / "skills/.velquor-experts.catalog.json"; }
  // Kept out of SetUp because only recovery compares against this separate manifest file; loading
  // succeeds without it.
  void write_manifest() {
    ASSERT_TRUE(write_ready_manifest(home() / "skills/.velquor-experts.json", catalog_.manifest).has_value());
  }
  TempDir tmp_;
  std::vector<experts::Expert> experts_;
  InstalledCatalog catalog_;
};

TEST_F(CatalogTest, FingerprintIsTakenOverTheWrittenForm) {
  EXPECT_EQ(catalog_fingerprint({}), sha256_hex("[]"));
  auto text = experts_json_array(experts_);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(catalog_fingerprint(experts_), sha256_hex(*text));
  // Pins the order of the keys. The fingerprint is a hash of this exact text, so moving a key
  // would change it and installed records would stop matching.
  EXPECT_TRUE(text->starts_with(R"([{"skill_package_urls":["https://a.test/pdf.zip"],"id":"writer",)"));
}

TEST_F(CatalogTest, LoadsOnlyWhenTheRecordMatchesTheInstalledSkills) {
  ASSERT_TRUE(write_catalog_file(record(), catalog_).has_value());
  auto loaded = load_installed_catalog(home());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, catalog_);

  // Another key order, whitespace and unknown keys: the same catalogue.
  const std::string original = read_file(record());
  // nlohmann::json sorts object keys by default, so parsing and dumping alone changes their order;
  // dump(2) adds the whitespace.
  auto value = nlohmann::json::parse(original);
  value["extra"] = {1, 2};
  value["experts"][0]["unknown"] = true;
  write_file(record(), value.dump(2));
  EXPECT_TRUE(load_installed_catalog(home()).has_value());

  // One character of the instructions edited by hand.
  auto edited = nlohmann::json::parse(original);
  // The stored fingerprint stays as it was, so it no longer fits the experts it stands beside.
  edited["experts"][0]["role_instructions"] = "You are Writer.";
  write_file(record(), edited.dump());
  EXPECT_EQ(load_installed_catalog(home()).error(), std::string(kCatalogMismatch));

  // A changed Skill file.
  write_file(record(), original);
  // The same length as before, so only the digest can reveal the change. The record was restored
  // first to keep the earlier edit out of this check.
  write_file(home() / "skills/pdf/SKILL.md", "PDF");
  EXPECT_EQ(load_installed_catalog(home()).error(), std::string(kCatalogMismatch));

  // Damaged text: the JSON reader's message.
  write_file(record(), original + "x");
  EXPECT_NE(load_installed_catalog(home()).error().find("expected end of input"), std::string::npos);
}

TEST_F(CatalogTest, IsReadUpToItsLimitAndNeverWrittenBeyondIt) {
  const std::string body = *to_compact_json(catalog_);
  // Trailing spaces are valid JSON, so the padded record differs from a good one only in size:
  // exactly the limit here, one byte more in the next write.
  write_file(record(), body + std::string(kMaxCatalogRecordBytes - body.size(), ' '));
  EXPECT_TRUE(load_installed_catalog(home()).has_value());
  write_file(record(), body + std::string(kMaxCatalogRecordBytes - body.size() + 1, ' '));
  EXPECT_EQ(load_installed_catalog(home()).error(), "Invalid cached file size or type");

  InstalledCatalog huge = catalog_;
  for (int i = 0; i < 3; ++i) {
    auto e = make_expert("big" + std::to_string(i), "1", {});
    // Three experts with 12 MiB of instructions each give a record of more than 36 MiB.
    e.role_instructions = std::string(12 * 1024 * 1024, 'x');
    huge.experts.push_back(e);
  }
  EXPECT_EQ(write_catalog_file(tmp_ / "huge.json", huge).error(), "Installed expert catalog exceeds size limit");
  EXPECT_FALSE(fs::exists(tmp_ / "huge.json"));
}

TEST_F(CatalogTest, RecoversAMissingRecordFromALeftStagingDirectory) {
  write_manifest();
  const std::string good = *to_compact_json(catalog_);
  auto other = catalog_;
  other.experts[0].version = "2";
  // Recomputed so that this catalogue is consistent in itself; the only thing against it is that
  // it differs from the live manifest.
  other.manifest.fingerprint = catalog_fingerprint(other.experts);
  // Names that are no staging directory of the record write, and a file named like one.
  for (const auto* name : {"stage-x-1", "stage--1", "stage-1-", "stage-1-2-3", "stage-4294967296-1"}) {
    // Each directory holds a usable candidate, so only its name can keep it from being recovered.
    // 4294967296 is 2^32, one too many for a 32-bit number.
    write_file(home() / "skills" / name / "previous.json", good);
  }
  write_file(home() / "skills/stage-5-5", good);
  // Finding nothing to recover counts as success; the record merely stays absent.
  ASSERT_TRUE(recover_installed_catalog(home(), home() / "expert-skills-transaction").has_value());
  EXPECT_FALSE(fs::exists(record()));

  // previous.json does not match the live manifest, data.json does.
  write_file(home() / "skills/stage-+12-7/previous.json", *to_compact_json(other));
  write_file(home() / "skills/stage-+12-7/data.json", good);
  ASSERT_TRUE(recover_installed_catalog(home(), home() / "expert-skills-transaction").has_value());
  auto loaded = load_installed_catalog(home());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, catalog_);
  EXPECT_TRUE(fs::exists(home() / "skills/stage-+12-7/data.json")) << "candidates are left in place";
  EXPECT_FALSE(fs::exists(home() / "expert-skills-transaction"));
}

TEST_F(CatalogTest, RecoveryLeavesADamagedRecordOrAMissingManifestAlone) {
  // The candidate is good and its directory name fits, which leaves the missing manifest as the
  // only obstacle.
  write_file(home() / "skills/stage-1-1/previous.json", *to_compact_json(catalog_));
  ASSERT_TRUE(recover_installed_catalog(home(), home() / "expert-skills-transaction").has_value());
  EXPECT_FALSE(fs::exists(record())) << "no manifest: nothing to match against";
  EXPECT_EQ(load_installed_catalog(home()).error(), "No such file or directory (os error 2)");

  write_manifest();
  // Manifest and candidate would now allow a recovery, but it only fills in for an absent record.
  // One that exists is kept as it is, even when it cannot be parsed.
  write_file(record(), "{damaged");
  ASSERT_TRUE(recover_installed_catalog(home(), home() / "expert-skills-transaction").has_value());
  EXPECT_EQ(read_file(record()), "{damaged");
}

TEST(RecordStagingNames, FollowTheStagingNamePattern) {
  // The first number must fit in 32 bits and the second in 64, and the last name holds both
  // maxima. A plus sign and leading zeros are accepted.
  for (const auto* yes : {"stage-12-7", "stage-+12-+7", "stage-007-0", "stage-4294967295-18446744073709551615"}) {
    EXPECT_TRUE(is_record_staging_name(yes)) << yes;
  }
  // Both limits are exceeded by one in turn. The others have an empty or non-numeric part, a plus
  // sign without digits, one number too many or too few, or the wrong prefix.
  for (const auto* no : {"stage-x-1", "stage--1", "stage-1-", "stage-1-2-3", "stage-4294967296-1",
                         "stage-1-18446744073709551616", "stage-+-1", "stage-1", "stag-1-1"}) {
    EXPECT_FALSE(is_record_staging_name(no)) << no;
  }
}

}  // namespace
}  // namespace velquor::expert_skills
