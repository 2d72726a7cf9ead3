/*
 * Drives the updater plugin through its commands check, download and install, with an in-memory
 * fake in place of the network. Each command goes through call(), which waits for the asynchronous
 * reply and returns it as a plain Answer, while download progress arrives separately as events of
 * the fake app. The commands are chained by ids: check answers a rid, download takes it and
 * answers another, and install needs both. The shared http object holds what the server would
 * send, so a test can change it after the plugin is built.
 */
#include "plugins/updater/updater_plugin.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "plugins/updater/installation.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "support/update_packages.hpp"

namespace velquor::plugins::updater {
namespace {

namespace fs = std::filesystem;

// When ok is true the value counts, otherwise the error does. The name hides velquor::Answer in
// this namespace, which is why the sink below spells that one out.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

// Turns a reply into a future. A promise can be fulfilled once, so a command that replied twice
// would make the second set_value throw.
class PromiseSink final : public ReplySink {
 public:
  std::promise<Answer> promise;
  void resolve(velquor::Answer answer) override { promise.set_value({true, std::get<Json>(answer), ""}); }
  void reject(std::string error) override { promise.set_value({false, nullptr, std::move(error)}); }
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  static constexpr const char* kManifest = "https://release.test/stable/latest.json";
  static constexpr const char* kPackage = "https://release.test/artifacts/velquor-0.12.0-linux-x86_64.zip";

  // Declared first and so destroyed last: the folder outlives the other members of the fixture.
  testing::TempDir dir{"updater"};
  std::shared_ptr<testing::FakeUpdateHttp> http = std::make_shared<testing::FakeUpdateHttp>();
  testing::FakeApp app{ManagedStates{}};

  // The version 0.11.1 given here is what the manifests in the tests are compared with.
  UpdaterPlugin plugin() {
    return UpdaterPlugin(UpdaterOptions{.app_version = "0.11.1",
                                        .endpoint = kManifest,
                                        .public_key = testing::test_public_key("updater"),
                                        .http = http,
                                        .download_dir = dir / "downloads",
                                        .install_root = dir / "Velquor"});
  }

  Answer call(UpdaterPlugin& p, const std::string& command, Json args) {
    auto sink = std::make_shared<PromiseSink>();
    auto answer = sink->promise.get_future();
    Invocation inv{"plugin:updater|" + command, std::move(args), "main", &app, ReplyChannel(sink)};
    EXPECT_TRUE(p.handle(command, inv, {}));
    // EXPECT is used because ASSERT needs a function returning void. The wait also keeps inv, a
    // local object, alive until the reply is there.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  }

  // Publishes version 0.12.0; `tamper` changes the package after it was signed.
  void publish(bool tamper = false) {
    const fs::path zip = dir / "package.zip";
    testing::write_zip(zip, {{"velquor", "#!/bin/sh\necho 0.12.0\n", 0100755},
                             {"morvanta", "#!/bin/sh\n", 0100755},
                             {kDesktopModuleName, "module"}});
    // The signature covers the untouched file; tampering happens afterwards on the copy in memory,
    // so size and manifest still match.
    const std::string signature = testing::sign_file("updater", zip);
    std::string bytes = testing::read_file_text(zip);
    if (tamper) bytes.back() ^= 0x01;
    http->files[kPackage] = bytes;
    http->answers[kManifest] = {200,
                                Json{{"version", "0.12.0"},
                                     {"notes", "new things"},
                                     {"pub_date", "2026-03-01T00:00:00Z"},
                                     {"platforms", {{"linux-x86_64", {{"url", kPackage}, {"signature", signature}}}}}}
                                    .dump()};
  }
};

TEST_F(UpdaterPluginTest, CheckAnswersANewerVersionOnly) {
  auto p = plugin();
  // A server error has to surface as a failed command and must not look like "no update".
  http->answers[kManifest] = {500, "oops"};
  const Answer failed = call(p, "check", {{"timeout", 8000u}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "update check answered HTTP 500");

  // The same version, a pre-release of it, an older one and unreadable text all count as nothing
  // new: the command succeeds with null, even though the platforms object is empty.
  for (const char* version : {"0.11.1", "0.11.1-beta.2", "0.10.0", "not a version"}) {
    http->answers[kManifest] = {200, Json{{"version", version}, {"platforms", Json::object()}}.dump()};
    const Answer same = call(p, "check", {{"timeout", 8000u}});
    EXPECT_TRUE(same.ok) << version << ": " << same.error;
    EXPECT_EQ(same.value, nullptr) << version;
  }

  publish();
  const Answer found = call(p, "check", {{"timeout", 8000u}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value["currentVersion"], "0.11.1");
  EXPECT_EQ(found.value["version"], "0.12.0");
  EXPECT_EQ(found.value["date"], "2026-03-01T00:00:00Z");
  EXPECT_EQ(found.value["body"], "new things");
  EXPECT_TRUE(found.value["rid"].is_number_unsigned());
}

TEST_F(UpdaterPluginTest, DownloadReportsProgressAndRefusesATamperedPackage) {
  auto p = plugin();
  publish(/*tamper=*/true);
  // The check succeeds for the tampered package too, since the manifest is intact; the damage
  // shows once the bytes are downloaded.
  const Json update = call(p, "check", {{"timeout", 8000u}}).value;
  const Answer refused = call(p, "download", {{"onEvent", 4u}, {"rid", update["rid"]}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "signature verification failed");
  EXPECT_TRUE(fs::is_empty(dir / "downloads")) << "a refused download is deleted";
  // Finished must not be announced for a package that failed verification.
  for (const auto& [event, payload] : app.events()) EXPECT_NE(payload["message"]["event"], "Finished");

  publish();
  const Json fresh = call(p, "check", {{"timeout", 8000u}}).value;
  const Answer before = call(p, "install", {{"updateRid", fresh["rid"]}});
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.error, "Update.install called before Update.download");

  // Events pile up in the fake app, so those of the refused download are skipped by remembering
  // how many there were.
  const std::size_t seen = app.events().size();
  // The onEvent number comes back as the channel of each progress event; 7 differs from the 4 used
  // before, so the two downloads can be told apart.
  const Answer bytes = call(p, "download", {{"onEvent", 7u}, {"rid", fresh["rid"]}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  std::vector<std::string> sequence;
  const auto events = app.events();
  for (std::size_t i = seen; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, kDownloadProgressEvent);
    EXPECT_EQ(events[i].second["channel"], 7);
    sequence.push_back(events[i].second["message"]["event"]);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(events[seen].second["message"]["data"]["contentLength"], http->files[kPackage].size());

  // Installed into the installation folder: `current` switches, the old version stays.
  fs::create_directories(dir / "Velquor/versions/0.11.1");
  // The link text is relative and resolves from the folder that holds it. The check after the
  // install compares the text itself, so the new link must be relative as well.
  fs::create_symlink("versions/0.11.1", dir / "Velquor/current");
  const Answer installed = call(p, "install", {{"updateRid", fresh["rid"]}, {"bytesRid", bytes.value}});
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(fs::read_symlink(dir / "Velquor/current"), fs::path("versions/0.12.0"));
  EXPECT_TRUE(fs::exists(dir / "Velquor/versions/0.11.1"));
}

}  // namespace
}  // namespace velquor::plugins::updater
