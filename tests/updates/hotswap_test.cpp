/*
 * Exercises the hot-swap of signed page bundles over their whole life: offered, applied,
 * confirmed, rolled back or refused. Calling start() stands for a launch of the program and
 * publish() for putting a bundle on the server, so a later start() works from what an earlier one
 * left on disk. An applied bundle stays pending until notify_ready() confirms it, and launches
 * made before that count towards dropping it. The last test needs no server and checks the file
 * lookup inside a bundle folder by itself.
 */
#include <gtest/gtest.h>

#include "plugins/hotswap/bundle_source.hpp"
#include "updates/hotswap_fixture.hpp"

namespace velquor::plugins::hotswap {
namespace {

namespace fs = std::filesystem;

// Inheriting the fixture lets the tests use start(), publish(), dir and http unqualified.
// GoogleTest builds a new object for each test, so no state passes between tests.
class Hotswap_ : public ::testing::Test, public HotswapFixture {};

TEST_F(Hotswap_, AppliedBundleIsServedFromTheNextLoadAndKeptOnceConfirmed) {
  auto h = start();
  EXPECT_EQ(page(*h), "embedded page");
  // In these tests the first argument is the sequence being served at that moment and the second
  // is the sequence of the bundle on offer.
  publish(1, 2);
  const auto found = h->check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (nlohmann::json{{"available", true}, {"sequence", 2}, {"version", "0.11.2"}}));
  ASSERT_TRUE(h->apply());
  // The running instance switches at once, without a new start(); the bundle is still unconfirmed
  // at this point.
  EXPECT_EQ(page(*h), "bundle 2 page");
  EXPECT_EQ(text_of(h->source().get_asset("/assets/app.js")), "console.log(1)");
  EXPECT_TRUE(h->state().pending_confirmation);

  // Confirm before the next start(): an unconfirmed launch would be counted, and the zero expected
  // below would be one.
  ASSERT_TRUE(h->notify_ready());
  auto next = start();
  EXPECT_EQ(page(*next), "bundle 2 page");
  EXPECT_FALSE(next->state().pending_confirmation);
  EXPECT_EQ(next->state().unconfirmed_launches, 0u);

  nothing_newer(2);
  EXPECT_EQ(*next->check(), (nlohmann::json{{"available", false}}));
}

TEST_F(Hotswap_, BundleNeverConfirmedIsRolledBackToThePreviousAfterTheLaunchLimit) {
  auto h = start();
  publish(1, 2);
  ASSERT_TRUE(h->apply());
  // Bundle 2 has to be confirmed here so that bundle 3 has a working predecessor to fall back to.
  ASSERT_TRUE(h->notify_ready());
  publish(2, 3);
  ASSERT_TRUE(h->apply());
  EXPECT_EQ(page(*h), "bundle 3 page");

  // The page of bundle 3 never confirms: served for the limit of launches, then dropped.
  for (std::uint32_t launch = 1; launch <= kMaxUnconfirmedLaunches; ++launch) {
    // The count is raised at start, so the first launch after the apply already reads 1. The
    // launch that reaches the limit still serves bundle 3; the one after it rolls back.
    auto again = start();
    EXPECT_EQ(page(*again), "bundle 3 page") << launch;
    EXPECT_EQ(again->state().unconfirmed_launches, launch);
  }
  auto rolled = start();
  EXPECT_EQ(page(*rolled), "bundle 2 page");
  // The trailing 3 is the sequence of the dropped bundle. It is still the published one, yet the
  // check below does not offer it.
  EXPECT_EQ(rolled->state(), (HotswapState{2, std::nullopt, false, 0, 3}));
  EXPECT_FALSE(fs::exists(root() / "bundles/3"));
  // The bundle that failed is not offered again; a newer one is.
  EXPECT_EQ(*rolled->check(), (nlohmann::json{{"available", false}}));
  publish(2, 4);
  EXPECT_EQ(rolled->check()->at("available"), true);

  // A first bundle that never confirms falls back to the embedded page.
  HotswapFixture fresh;
  auto first = fresh.start();
  fresh.publish(1, 2);
  ASSERT_TRUE(first->apply());
  // Counting from 0 gives one start more than the limit: with a limit of 3 that is four starts,
  // three that serve the bundle and a fourth that drops it.
  for (std::uint32_t launch = 0; launch <= kMaxUnconfirmedLaunches; ++launch) first = fresh.start();
  EXPECT_EQ(page(*first), "embedded page");
}

TEST_F(Hotswap_, RefusedBundlesLeaveNothingBehindAndTheServedPageStays) {
  // The defaults describe a good publication, and each row spoils one thing about it: the key, the
  // archive entries or the bundle record.
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> extra;
    std::string key = "hotswap";
    bool with_info = true;
    std::string error_part;
  };
  // The mode 0120777 marks a ZIP entry as a symbolic link whose content is the link target.
  const Case cases[] = {
      {"signed with another key", {}, "updater", true, "key id mismatch"},
      {"an entry leaving its folder", {{"../evil.txt", "x"}}, "hotswap", true, "refused archive entry ../evil.txt"},
      {"a nested entry leaving its folder", {{"assets/../../evil.txt", "x"}}, "hotswap", true, "refused archive entry"},
      {"an absolute entry", {{"/tmp/evil.txt", "x"}}, "hotswap", true, "refused archive entry"},
      {"a link", {{"assets/link", "/etc/passwd", 0120777}}, "hotswap", true, "refused archive entry assets/link"},
      {"no bundle record", {}, "hotswap", false, "has no valid bundle.json"},
  };
  auto h = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum program version 0.11.0 lies below the running 0.11.1, so the version cannot be
    // the cause of a refusal.
    publish(1, 2, "0.11.0", c.extra, c.key, c.with_info);
    const auto applied = h->apply();
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().find(c.error_part), std::string::npos) << applied.error();
    EXPECT_EQ(page(*h), "embedded page");
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(root() / "evil.txt"));
    // is_empty() throws when the folder is missing, so bundles/ must exist even though nothing was
    // installed.
    EXPECT_TRUE(fs::is_empty(root() / "bundles")) << "leftovers in bundles/";
    EXPECT_FALSE(fs::exists(root() / "state.json"));
  }
  // A signature made for other bytes.
  publish(1, 2);
  const std::string url = "https://ota.test/bundles/2.zip";
  // Flipping one bit after signing keeps the length and the key id, which leaves the signature
  // itself to reveal the change.
  http->files[url][http->files[url].size() / 2] ^= 0x20;
  const auto tampered = h->apply();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "signature verification failed");
  EXPECT_TRUE(fs::is_empty(root() / "bundles"));
}

TEST_F(Hotswap_, BundleIsServedOnlyWhileNewerThanTheEmbeddedPageAndRunnableByTheProgram) {
  // Applied under program 0.11.1 with embedded sequence 1.
  {
    auto h = start();
    publish(1, 3);
    ASSERT_TRUE(h->apply());
    ASSERT_TRUE(h->notify_ready());
  }
  struct Case {
    const char* name;
    std::uint64_t embedded;
    std::string app;
    bool served;
  };
  const Case cases[] = {
      {"same program", 1, "0.11.1", true},
      {"the program update embeds sequence 3", 3, "0.12.0", false},
      {"the program update embeds a newer page", 4, "0.12.0", false},
      {"a program update with an older embedded page", 2, "0.12.0", true},
      {"a program below the bundle's minimum", 1, "0.10.9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embedded_sequence = c.embedded;
    app_version = c.app;
    // Starting with embedded sequence 3 or higher would delete bundle 3, and the later row with
    // embedded sequence 2 still expects it to be served.
    if (!c.served && c.embedded >= 3) continue;  // checked below: that one drops the bundle
    auto h = start();
    EXPECT_EQ(page(*h), c.served ? "bundle 3 page" : "embedded page");
  }
  // Equal sequences count as overtaken: a bundle has to be strictly newer than the embedded page.
  embedded_sequence = 3;
  app_version = "0.12.0";
  auto overtaken = start();
  EXPECT_EQ(page(*overtaken), "embedded page");
  EXPECT_FALSE(fs::exists(root() / "bundles/3"));
  EXPECT_EQ(overtaken->state(), HotswapState{});

  // A published bundle this program cannot run is not offered.
  app_version = "0.11.1";
  embedded_sequence = 1;
  auto h = start();
  // Sequence 5 is newer than the embedded 1, so it is the minimum version 0.13.0 that rules this
  // bundle out; the next one fails on its sequence, 1 against 1.
  publish(1, 5, "0.13.0");
  EXPECT_EQ(*h->check(), (nlohmann::json{{"available", false}}));
  publish(1, 1);
  EXPECT_EQ(*h->check(), (nlohmann::json{{"available", false}}));
}

TEST(BundleSource, ServesOnlyRegularFilesInsideTheBundleFolder) {
  testing::TempDir dir{"bundle-source"};
  fs::create_directories(dir / "bundle/assets");
  std::ofstream(dir / "bundle/index.html") << "page";
  std::ofstream(dir / "bundle/assets/a.js") << "js";
  std::ofstream(dir / "secret.txt") << "secret";
  // One link points at a file and the other at a folder, so a link is tried both as the last part
  // of a path and in its middle.
  fs::create_symlink(dir / "secret.txt", dir / "bundle/assets/link.txt");
  fs::create_symlink(dir.path(), dir / "bundle/up");
  const fs::path root = dir / "bundle";
  EXPECT_EQ(text_of(read_confined(root, "/index.html")), "page");
  EXPECT_EQ(text_of(read_confined(root, "/assets/a.js")), "js");
  // Some of these, such as //index.html and /./index.html, would resolve to a file that exists
  // inside the folder; they are refused for their spelling, not for where they lead.
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/assets/link.txt", "/up/secret.txt",
                           "/assets", "/", "index.html", "//index.html", "/./index.html", "/assets\\a.js"})
    EXPECT_EQ(read_confined(root, path), std::nullopt) << path;
}

}  // namespace
}  // namespace velquor::plugins::hotswap
