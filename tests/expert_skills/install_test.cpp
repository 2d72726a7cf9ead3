// Catalogue installation: the three roads, package reuse, the limits and the failures of
// one expert, with packages served from memory.
#include "experts/install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/manifest.hpp"
#include "fault_ops.hpp"
#include "skill_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/refusing_thread_starter.hpp"
#include "support/temp_dir.hpp"

namespace velquor::expert_skills {
namespace {

using experts::Expert;
using testing::FaultOps;
using testing::make_expert;
using testing::PackageShelf;
using testing::read_file;
using testing::skill_archive;
using testing::snapshot;
using testing::url_of;
using testing::build_zip;
using testing::write_file;
using testing::ZipEntry;
using velquor::testing::LogCapture;
using velquor::testing::TempDir;

// Installs expert catalogues into a temporary home, with packages served from a shelf in memory,
// and checks what is live, what is recorded and what was fetched. Many tests install once, clear
// the fetch list, change the catalogue or the disk, and install again; the fetch list then tells
// whether stored packages were reused. The in-memory state belongs to the fixture, so a second
// install in the same test sees what the first one left. A FaultOps with no fault set serves as a
// counter of disk changes.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelf_.put("pdf", skill_archive("pdf", {{"scripts/fill.py", "print(1)\n"}}));
    // The same Skill with the same bytes as pdf under another package name, so two experts can
    // ship both without a conflict. The next package, pdf-other, keeps the Skill name but changes
    // the script, which makes it clash.
    shelf_.put("pdf-copy", skill_archive("pdf", {{"scripts/fill.py", "print(1)\n"}}));
    shelf_.put("pdf-other", skill_archive("pdf", {{"scripts/fill.py", "print(2)\n"}}));
    shelf_.put("xlsx", skill_archive("xlsx"));
    // Built entry by entry to include an explicit directory entry, "pptx/", beside the files.
    shelf_.put("pptx", build_zip({{"pptx/", ""}, {"pptx/SKILL.md", testing::skill_md("pptx")}, {"pptx/t.json", "{}"}}));
    shelf_.put("dotted", skill_archive("dotted", {{"docs/./guide.md", "guide"}}));
  }
  fs::path home() const { return tmp_ / "home"; }
  fs::path shared() const { return home() / "skills"; }

  // Four URLs but three Skills: pdf and pdf-copy both hold the Skill pdf. That is why a first
  // install fetches four packages and leaves three Skill directories.
  std::vector<Expert> catalog() const {
    return {make_expert("writer", "1.0", {url_of("pdf"), url_of("xlsx")}),
            make_expert("designer", "1.0", {url_of("pdf-copy"), url_of("pptx")})};
  }
  experts::InstallEnvironment env(SkillFileOps* ops = &SkillFileOps::system()) {
    experts::InstallEnvironment e;
    e.fetchers = shelf_.factory();
    // Runs the job on the calling thread, so it is done when the call returns and no pool is
    // needed.
    e.run_blocking = [](const std::function<void()>& job) { job(); };
    e.ops = ops;
    return e;
  }
  Result<> install(const std::vector<Expert>& list, SkillFileOps* ops = &SkillFileOps::system()) {
    return experts::install_expert_catalog(list, skills_, home(), env(ops));
  }
  // Lists hidden entries too, so the manifest and the catalogue record appear in the expected sets
  // beside the Skills.
  std::set<std::string> live_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(shared())) names.insert(e.path().filename().string());
    return names;
  }

  TempDir tmp_;
  PackageShelf shelf_;
  ExpertSkillsState skills_;
};

TEST_F(InstallTest, InstallsOnceAndThenTakesTheUnchangedRoad) {
  ASSERT_TRUE(install(catalog()).has_value());
  EXPECT_EQ(live_names(),
            (std::set<std::string>{".velquor-experts.catalog.json", ".velquor-experts.json", "pdf", "pptx", "xlsx"}));
  EXPECT_EQ(read_file(shared() / "pdf/scripts/fill.py"), "print(1)\n");
  EXPECT_EQ(read_file(shared() / "pptx/t.json"), "{}");
  ASSERT_TRUE(skills_.lock()->has_value());
  EXPECT_EQ(**skills_.lock(), catalog());
  auto installed = load_installed_catalog(home());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->experts, catalog());
  EXPECT_EQ(installed->manifest.fingerprint, catalog_fingerprint(catalog()));
  // pdf-copy is fetched although its content equals pdf.
  EXPECT_EQ(shelf_.fetched.size(), 4u);

  // The same list again: nothing fetched, nothing on disk changed.
  shelf_.fetched.clear();
  FaultOps counting;
  ASSERT_TRUE(install(catalog(), &counting).has_value());
  EXPECT_TRUE(shelf_.fetched.empty());
  // The list must be empty, yet front() is harmless here: gtest evaluates the streamed message
  // only when the expectation fails.
  EXPECT_TRUE(counting.changes.empty()) << counting.changes.front().path;
}

TEST_F(InstallTest, AChangedExpertIsTheOnlyOneDownloadedAgain) {
  ASSERT_TRUE(install(catalog()).has_value());
  shelf_.fetched.clear();
  auto changed = catalog();
  // Only the designer changes, and it drops pptx, which no other expert ships. The writer's
  // definition stays as it was, so its stored package can be used again.
  changed[1].description = "A new description";
  changed[1].skill_package_urls = {url_of("pdf-copy")};
  ASSERT_TRUE(install(changed).has_value());
  EXPECT_EQ(shelf_.fetched, std::vector<std::string>{url_of("pdf-copy")});
  EXPECT_FALSE(fs::exists(shared() / "pptx")) << "a Skill the catalogue no longer ships is gone";
  // Package directories are named by the expert's fingerprint, so the changed designer gets a new
  // directory beside the old one. Calling catalog() again gives the unchanged definition needed
  // for the old name.
  EXPECT_TRUE(fs::exists(home() / "expert-packages" / experts::expert_fingerprint(catalog()[1])))
      << "the old package stays";
  EXPECT_EQ(load_installed_catalog(home())->experts, changed);
}

TEST_F(InstallTest, AMissingRecordIsCommittedAloneWithoutDownloads) {
  ASSERT_TRUE(install(catalog()).has_value());
  const auto skills_before = snapshot(shared() / "pdf");
  // Removes only the catalogue record; the manifest and the Skills stay, so the next install has
  // just the record to restore.
  fs::remove(shared() / ".velquor-experts.catalog.json");
  shelf_.fetched.clear();
  ASSERT_TRUE(install(catalog()).has_value());
  EXPECT_TRUE(shelf_.fetched.empty());
  EXPECT_TRUE(load_installed_catalog(home()).has_value());
  EXPECT_EQ(snapshot(shared() / "pdf"), skills_before);
}

TEST_F(InstallTest, ADamagedManifestIsRebuiltFromTheInstalledCatalogue) {
  ASSERT_TRUE(install(catalog()).has_value());
  // Text that is not valid JSON, with the catalogue record left intact: the reverse of the test
  // before.
  write_file(shared() / ".velquor-experts.json", "{broken");
  LogCapture log;
  // The damage must not fail the install; it leaves one log line and a manifest that can be read
  // again.
  ASSERT_TRUE(install(catalog()).has_value());
  EXPECT_EQ(log.count("[expert] rebuilding damaged shared Skills manifest: "), 1u);
  EXPECT_TRUE(read_ready_manifest(shared(), ".velquor-experts.json").has_value());
}

TEST_F(InstallTest, AnArchivePathWithDotSegmentsInstallsAndIsRecognisedAgain) {
  const std::vector<Expert> list{make_expert("docs", "1", {url_of("dotted")})};
  ASSERT_TRUE(install(list).has_value());
  // The "." segment is gone on disk: docs/./guide.md lands at docs/guide.md. The second install
  // below must still match the recorded files with the disk; otherwise it would fetch or write
  // again.
  EXPECT_EQ(read_file(shared() / "dotted/docs/guide.md"), "guide");
  shelf_.fetched.clear();
  FaultOps counting;
  ASSERT_TRUE(install(list, &counting).has_value());
  EXPECT_TRUE(shelf_.fetched.empty());
  EXPECT_TRUE(counting.changes.empty());
}

TEST_F(InstallTest, RefusesAnInvalidCatalogueBeforeTouchingAnything) {
  std::vector<Expert> too_many;
  for (int i = 0; i < 129; ++i) too_many.push_back(make_expert("e" + std::to_string(i), "1", {}));
  // One broken rule per list: 129 experts, an id used twice even though the versions differ, a
  // capital letter in an id, an id starting with a dash, and a space in a version.
  const std::vector<std::vector<Expert>> invalid = {
      too_many,
      {make_expert("same", "1", {}), make_expert("same", "2", {})},
      {make_expert("Upper", "1", {})},
      {make_expert("-dash", "1", {})},
      {make_expert("ok", "1 0", {})},
  };
  for (const auto& list : invalid) {
    EXPECT_EQ(install(list).error(), "Invalid expert catalog");
    // Not even the home directory exists, so the refusal comes before the first write. This holds
    // only while no earlier install in the test has succeeded.
    EXPECT_FALSE(fs::exists(home()));
  }
  // Cuts the list from 129 to 127, so the expert added next makes exactly 128, the largest
  // accepted count. Its version shows that capitals, dots, underscores and dashes are allowed
  // there, although a capital is refused in an id.
  too_many.resize(127);
  too_many.push_back(make_expert("last", "V1.2_rc-3", {}));
  EXPECT_TRUE(install(too_many).has_value()) << "128 experts with valid loose versions";
}

TEST_F(InstallTest, FailuresOfOneExpertNameTheExpertAndLeaveNoStage) {
  std::vector<std::string> many(65, url_of("xlsx"));
  Expert obsolete = make_expert("old", "1", {});
  // An absent URL list marks the obsolete format; an empty list is valid and means an expert
  // without Skills.
  obsolete.skill_package_urls.reset();
  struct Case {
    Expert expert;
    std::string error;
    std::size_t fetched;
  };
  // The fetch count shows how far each expert got. A bad URL in third place is noticed after two
  // downloads, so URLs are checked as they are reached, not all up front. A duplicate Skill name
  // needs both packages, because the name comes from their content. The 404 counts as one fetch.
  const std::vector<Case> cases = {
      {make_expert("many", "1", many), "Unable to prepare expert many: Invalid expert definition", 0},
      {obsolete, "Unable to prepare expert old: Expert uses an obsolete package format; refresh the expert list", 0},
      {make_expert("plain", "1", {"http://packages.test/skills/pdf.zip"}),
       "Unable to prepare expert plain: Unsafe skill URL", 0},
      {make_expert("user", "1", {"https://me@packages.test/skills/pdf.zip"}),
       "Unable to prepare expert user: Unsafe skill URL", 0},
      {make_expert("hash", "1", {"https://packages.test/skills/pdf.zip#"}),
       "Unable to prepare expert hash: Unsafe skill URL", 0},
      {make_expert("third", "1", {url_of("pdf"), url_of("xlsx"), "https://[::1/x.zip"}),
       "Unable to prepare expert third: Invalid skill URL", 2},
      {make_expert("twice", "1", {url_of("pdf"), url_of("pdf-copy")}),
       "Unable to prepare expert twice: Duplicate expert skill name", 2},
      {make_expert("missing", "1", {url_of("nothing")}),
       "Unable to prepare expert missing: Skill download returned HTTP 404", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expert.id);
    shelf_.fetched.clear();
    EXPECT_EQ(install({c.expert}).error(), c.error);
    EXPECT_EQ(shelf_.fetched.size(), c.fetched);
    // is_empty throws for a path that does not exist, so this also requires the staging directory
    // itself to remain.
    EXPECT_TRUE(fs::is_empty(home() / "expert-staging")) << "the failed stage is removed";
    // The state is shared by all cases, so one wrongly recorded catalogue would show in the later
    // cases too.
    EXPECT_FALSE(skills_.lock()->has_value());
  }
}

TEST_F(InstallTest, IdenticalSharedSkillsMergeAndDifferentOnesConflict) {
  ASSERT_TRUE(install(catalog()).has_value());
  const auto before = snapshot(shared());
  auto conflicting = catalog();
  // The writer still ships pdf with print(1) while the designer now brings print(2) under the same
  // Skill name. The error names the Skill, not the package or the expert.
  conflicting[1].skill_package_urls = {url_of("pdf-other"), url_of("pptx")};
  EXPECT_EQ(install(conflicting).error(), "Conflicting shared Skill packages: pdf");
  // The conflict must be found before anything is published: the live Skills are still those of
  // the first install.
  EXPECT_EQ(snapshot(shared()), before);
  EXPECT_TRUE(fs::is_empty(home() / "expert-staging"));
}

TEST_F(InstallTest, WarnsWhenAPackageIsNamedOtherwiseThanItsSkill) {
  LogCapture log;
  ASSERT_TRUE(install({make_expert("copy", "1", {url_of("pdf-copy")})}).has_value());
  // The mismatch is only a warning, given once; the install itself succeeds.
  EXPECT_EQ(log.count("[expert] skill package name does not match the skill name: package=pdf-copy skill=pdf"), 1u);
}

TEST_F(InstallTest, ADamagedPackageIsPreparedAgain) {
  ASSERT_TRUE(install(catalog()).has_value());
  const fs::path package = home() / "expert-packages" / experts::expert_fingerprint(catalog()[0]);
  write_file(package / "skills/pdf/extra.txt", "not listed");
  fs::remove(shared() / "xlsx/SKILL.md");  // so the shared Skills no longer match either
  shelf_.fetched.clear();
  ASSERT_TRUE(install(catalog()).has_value());
  // Only the writer's two packages are fetched again; the designer's stored package is undamaged
  // and gets reused.
  EXPECT_EQ(shelf_.fetched, (std::vector<std::string>{url_of("pdf"), url_of("xlsx")}));
  EXPECT_FALSE(fs::exists(package / "skills/pdf/extra.txt"));
  EXPECT_TRUE(fs::exists(shared() / "xlsx/SKILL.md"));
}

TEST_F(InstallTest, ALegacyDirectoryServesAsThePackageAndIsRetired) {
  const auto list = catalog();
  // The legacy layout: every Skill of the catalogue in one managed directory.
  const fs::path legacy = shared() / "velquor-experts";
  write_file(legacy / "skills/legacy-skill/SKILL.md", testing::skill_md("legacy-skill"));
  // The manifest carries the fingerprint of this very catalogue, which ties the legacy directory
  // to it. Its only Skill, legacy-skill, comes from none of the catalogue's URLs, so finding it
  // live below proves that the content came from the legacy directory.
  ReadyManifest manifest{catalog_fingerprint(list),
                         {{"skills/legacy-skill/SKILL.md", sha256_hex(testing::skill_md("legacy-skill"))}}};
  ASSERT_TRUE(write_ready_manifest(legacy / ".ready.json", manifest).has_value());
  ASSERT_TRUE(install(list).has_value());
  EXPECT_TRUE(shelf_.fetched.empty());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(shared() / "legacy-skill/SKILL.md"));

  // Creates the directory again, this time without a .ready.json. Nothing shows that it is
  // managed, so the install must refuse instead of retiring it.
  write_file(legacy / "SKILL.md", "unmanaged");
  EXPECT_EQ(install(list).error(), "Unmanaged legacy expert directory");
}

TEST_F(InstallTest, AnEmptyCatalogueIsInstalledLikeAnyOther) {
  ASSERT_TRUE(install(catalog()).has_value());
  ASSERT_TRUE(install({}).has_value());
  // The three Skills are gone, but the manifest and the record stay and describe an empty
  // catalogue.
  EXPECT_EQ(live_names(), (std::set<std::string>{".velquor-experts.catalog.json", ".velquor-experts.json"}));
  // The fingerprint of an empty catalogue is the hash of the two characters "[]", an empty JSON
  // list.
  EXPECT_EQ(load_installed_catalog(home())->manifest.fingerprint, sha256_hex("[]"));
}

TEST_F(InstallTest, ExtractedContentOfOneExpertIsBounded) {
  // Four packages of 2,048 files each reach the limit exactly; a fifth file is one too many.
  std::vector<std::string> urls;
  for (int p = 0; p < 5; ++p) {
    std::vector<ZipEntry> files;
    // 2,047 extra files plus SKILL.md make 2,048 for each of the first four packages, 8,192
    // together. The fifth adds no extra files, so its SKILL.md is number 8,193. The extra files
    // hold one byte each, so the number of files is what reaches the limit.
    for (int i = 0; i < (p < 4 ? 2047 : 0); ++i) files.push_back({"f" + std::to_string(i), "x"});
    const std::string name = "many" + std::to_string(p);
    shelf_.put(name, skill_archive(name, std::move(files)));
    urls.push_back(url_of(name));
  }
  EXPECT_EQ(install({make_expert("bulk", "1", urls)}).error(),
            "Unable to prepare expert bulk: Expert extracted content exceeds size limit");
}

TEST_F(InstallTest, AnInspectionThatGetsNoThreadFailsTheExpertAndLeavesNoStagingFolder) {
  // The blocking pool's one thread is busy; the inspection needs another, which the system
  // refuses.
  runtime::TaskPool pool("refusing-blocking", 4, velquor::testing::refusing_thread_starter(1));
  // Frees the busy thread, at the latest when the test ends.
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void now() {
      // Setting a promise twice throws, and the destructor calls this again after the explicit
      // release, so the flag lets only the first call through.
      if (!std::exchange(done, true)) promise.set_value();
    }
    // Declared after the pool and therefore destroyed before it: a failed ASSERT that leaves the
    // test early still frees the waiting thread before the pool goes.
    ~Release() { now(); }
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  std::promise<void> busy;
  pool.spawn([&busy, released] {
    busy.set_value();
    released.wait();
  });
  // Waits until the job is really running. Without this the pool's one thread might still be free
  // when the install asks for it, and the refusal would not be tested.
  busy.get_future().wait();

  auto environment = env();
  // The fixture's inline runner would do the work on this thread and never touch the pool, so it
  // is cleared.
  environment.run_blocking = nullptr;
  environment.blocking_pool = &pool;
  const auto installed =
      experts::install_expert_catalog({make_expert("writer", "1.0", {url_of("pdf")})}, skills_, home(), environment);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "Unable to prepare expert writer: Skill extraction failed");
  EXPECT_TRUE(fs::is_empty(home() / "expert-staging")) << "the staging folder of the failed expert is removed";
  // Neither a stage nor a finished package remains, so a later install cannot mistake the failed
  // attempt for a prepared one.
  EXPECT_TRUE(fs::is_empty(home() / "expert-packages"));
  EXPECT_FALSE(skills_.lock()->has_value());

  // Once the pool's thread is free it takes what is queued: nothing of the refused
  // inspection, whose caller's frame is gone, may be among it.
  release.now();
  std::promise<void> later;
  velquor::testing::spawn_on_a_free_thread(pool, [&later] { later.set_value(); });
  // The wait is bounded so that a pool that never runs the job fails the test instead of hanging
  // it.
  ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Still one thread: the late job ran on the one that was freed, not on a new one.
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace velquor::expert_skills
