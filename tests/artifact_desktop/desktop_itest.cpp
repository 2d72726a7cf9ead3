// The artifact commands against a stand-in desktop (support/desktop_fixture.hpp): which
// applications open a file type, their icons as the page loads them, opening with a chosen
// or the default application, and revealing a file in the file manager.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "assets/embedded_asset_provider.hpp"
#include "commands/artifact/applications.hpp"
#include "commands/artifact/icon_cache.hpp"
#include "context/access_authority.hpp"
#include "context/app_context.hpp"
#include "platform/folders.hpp"
#include "platform/webview/asset_protocol.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "support/desktop_fixture.hpp"
#include "support/fake_file_manager.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::artifact {
namespace {

namespace fs = std::filesystem;
using testing::DesktopFixture;

// The tests run the artifact commands and the opener against one fixture desktop shared by the
// whole process, and judge them by returned lists, files in the icon cache, recorded launches and
// callback results. Each test gets its own work folder holding four one-byte files. The launch
// record belongs to the shared fixture, so it is cleared before each test. Icon checks read PNG
// header bytes directly, without an image library. Launcher calls report through a callback, so
// those tests turn the GLib main context until the callback has stored its result.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads fields at the fixed offsets of a PNG file: the 8-byte signature, a 4-byte length, the name
// IHDR at 12, width at 16, height at 20, then single bytes at 24, 25 and 28. The last of these is
// why 29 bytes are the minimum. Shorter input or another start gives nullopt; checksums and
// picture data are not looked at.
std::optional<PngHeader> png_header(const std::string& bytes) {
  if (bytes.size() < 29 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  // PNG stores integers high byte first, so the bytes 00 00 00 20 give 32. The cast to an unsigned
  // byte keeps a negative char from filling the upper bits with ones.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  return PngHeader{be32(16), be32(20), static_cast<std::uint8_t>(bytes[24]), static_cast<std::uint8_t>(bytes[25]),
                   static_cast<std::uint8_t>(bytes[28])};
}

// Runs the main context until `done` or the limit.
template <typename Done>
bool iterate_until(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The iterations do not block, so the loop keeps checking this deadline even when no event ever
  // arrives. The steady clock keeps a change of the system time from moving it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Asks once more, so a result delivered by the last iteration counts even if the limit has
  // passed by then.
  return done();
}

class ArtifactDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture outlives a single test, so launches left by an earlier one would otherwise be
    // counted here.
    desktop().clear_launches();
    fs::create_directories(work_ / "w");
    for (const char* name : {"Report.DOCX", "report.pdf", "notes", "data.unknownext"})
      std::ofstream(work_ / "w" / name) << "x";
  }
  static DesktopFixture& desktop() { return DesktopFixture::get(); }
  // Resolves links, so the text can be compared exactly. canonical throws for a file that does not
  // exist, so this suits only the names SetUp creates.
  std::string artifact(const std::string& name) const { return fs::canonical(work_ / "w" / name).string(); }
  std::string entry(const std::string& id) const { return fs::canonical(desktop().desktop_entry(id)).string(); }

  testing::TempDir work_{"velquor-artifacts"};
  // Not under work_: this is the application's own cache folder, which the configured asset scope
  // has to admit in the asset scheme test.
  fs::path cache_ = platform::folders::artifact_icon_cache_dir();
};

TEST_F(ArtifactDesktopTest, ListsTheApplicationsOfADocxDefaultFirstWithPngIcons) {
  // The upper-case extension is part of the test: the type must be found without regard to case.
  const auto apps = list_compatible_applications(artifact("Report.DOCX"), cache_);
  ASSERT_EQ(apps.size(), 3u);
  // Writer is the default although its name sorts last; then apple before Banana.
  EXPECT_EQ(apps[0].name, "Writer");
  EXPECT_TRUE(apps[0].is_default);
  EXPECT_EQ(apps[0].path, entry("fixture-writer.desktop"));
  EXPECT_EQ(apps[1].name, "apple editor");
  EXPECT_EQ(apps[1].path, entry("fixture-editor.desktop"));
  EXPECT_EQ(apps[2].name, "Banana");
  EXPECT_FALSE(apps[1].is_default || apps[2].is_default);

  // A themed icon and a file icon both become 32-pixel RGBA PNG files in the cache; an
  // icon the theme does not have gives none.
  for (const auto* app : {&apps[0], &apps[1]}) {
    // Stops the test here if there is no icon, because the next lines dereference the path.
    ASSERT_TRUE(app->icon_path) << app->name;
    EXPECT_EQ(fs::path(*app->icon_path).parent_path(), cache_);
    auto header = png_header(read_all(*app->icon_path));
    ASSERT_TRUE(header) << app->name;
    EXPECT_EQ(header->width, 32u);
    EXPECT_EQ(header->height, 32u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->colour_type, 6);  // RGBA
    EXPECT_EQ(header->interlace, 0);
  }
  EXPECT_FALSE(apps[2].icon_path);
  // With a shared cache file, one application would show the other's icon.
  EXPECT_NE(*apps[0].icon_path, *apps[1].icon_path);

  // A second request reuses the files as they are.
  struct stat before {};
  ASSERT_EQ(::stat(apps[0].icon_path->c_str(), &before), 0);
  const auto again = list_compatible_applications(artifact("Report.DOCX"), cache_);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].icon_path, apps[0].icon_path);
  struct stat after {};
  ASSERT_EQ(::stat(again[0].icon_path->c_str(), &after), 0);
  // An equal path alone would not show reuse. A new file moved into place under the same name
  // would normally have another inode number; rewriting the file in place would not be noticed
  // here.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Compared as text, so the order of the keys counts too, and a missing icon must appear as null
  // instead of the key being left out.
  const auto json = to_json(apps[2]).dump();
  EXPECT_EQ(json, R"({"name":"Banana","path":")" + entry("fixture-banana.desktop") +
                      R"(","iconPath":null,"isDefault":false})");
}

TEST_F(ArtifactDesktopTest, FilesWithoutAKnownTypeHaveNoApplications) {
  // Two different cases: a name without any extension, and an extension that no type claims.
  for (const char* name : {"notes", "data.unknownext"})
    EXPECT_TRUE(list_compatible_applications(artifact(name), cache_).empty()) << name;
  const auto pdf = list_compatible_applications(artifact("report.pdf"), cache_);
  ASSERT_EQ(pdf.size(), 1u);
  EXPECT_EQ(pdf[0].name, "Viewer");
  EXPECT_TRUE(pdf[0].is_default);
  EXPECT_FALSE(pdf[0].icon_path);  // its entry names no icon
}

TEST_F(ArtifactDesktopTest, CachedIconsLoadThroughTheAssetSchemeAndPlantedLinksDoNot) {
  // The scope comes from the application's own configuration, not from a list made for the test,
  // so the statuses below reflect the rules real pages get.
  const auto context = context::build_app_context(assets::embedded_provider());
  const auto& configured = context.config.asset_protocol_scope;
  const platform::webview::AssetScope scope(configured.allow, configured.deny, context::folder_variables());
  auto address = [](const std::string& path) {
    gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string uri = std::string("asset://localhost/") + escaped;
    g_free(escaped);
    return uri;
  };

  const auto apps = list_compatible_applications(artifact("Report.DOCX"), cache_);
  ASSERT_TRUE(!apps.empty() && apps[0].icon_path);
  const std::string icon = *apps[0].icon_path;
  EXPECT_EQ(platform::webview::asset_response(scope, address(icon)).status, 200);

  // A link planted in the cache leads nowhere the page may read.
  const fs::path secret = work_ / "secret.png";
  // The target starts with the PNG signature, so it cannot be turned away merely for not looking
  // like a picture.
  std::ofstream(secret) << "\x89PNG\r\n\x1a\nsecret";
  fs::create_symlink(secret, cache_ / "0123456789abcdef.png");
  EXPECT_EQ(platform::webview::asset_response(scope, address((cache_ / "0123456789abcdef.png").string())).status, 403);

  // A link planted under an icon's own name is not taken for the icon: it is replaced by
  // a real file, which loads.
  fs::remove(icon);
  // create_symlink throws if the name is taken, so the real icon has to be removed first.
  fs::create_symlink(secret, icon);
  const auto relisted = list_compatible_applications(artifact("Report.DOCX"), cache_);
  ASSERT_EQ(relisted[0].icon_path, icon);
  // is_symlink looks at the name itself without following it, so a link to a valid picture would
  // still fail here.
  EXPECT_FALSE(fs::is_symlink(icon));
  EXPECT_TRUE(is_usable_png(icon));
  EXPECT_EQ(platform::webview::asset_response(scope, address(icon)).status, 200);
}

TEST_F(ArtifactDesktopTest, OpensTheArtifactWithTheChosenApplication) {
  const std::string docx = artifact("Report.DOCX");
  ASSERT_TRUE(open_with_application(docx, entry("fixture-editor.desktop")));
  // The record holds the application's name and the plain artifact path, separated by a space.
  EXPECT_EQ(desktop().launches(1), (std::vector<std::string>{"fixture-editor " + docx}));

  struct Case {
    std::string path;
    std::string application;
    std::string error;
  };
  // The rows also fix the order of the checks. In the fifth both paths are relative and the
  // artifact's error is the one reported, so the artifact is examined before the application. In
  // the first, the viewer is a real application, but one registered for PDF and not for DOCX.
  const Case cases[] = {
      {docx, entry("fixture-viewer.desktop"), "Application is not registered for this file type"},
      {artifact("notes"), entry("fixture-editor.desktop"), "Artifact does not have a file extension"},
      {docx, "fixture-editor.desktop", "Application path must be absolute"},
      {docx, desktop().root().string(), "Application path is not an executable file"},
      {"Report.DOCX", "relative.desktop", "Artifact path must be absolute"},
      {(work_ / "w").string(), entry("fixture-editor.desktop"), "Artifact path is not a file"},
      {(work_ / "missing.docx").string(), entry("fixture-editor.desktop"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto opened = open_with_application(c.path, c.application);
    ASSERT_FALSE(opened) << c.path << " with " << c.application;
    EXPECT_EQ(opened.error(), c.error) << c.path << " with " << c.application;
  }
  // The one launch is the successful open above. Asking for two with a 300 ms limit gives a
  // wrongly started application time to show up.
  EXPECT_EQ(desktop().launches(2, std::chrono::milliseconds(300)).size(), 1u);  // nothing else started
}

TEST_F(ArtifactDesktopTest, TheDefaultApplicationOpensAPdf) {
  const std::string pdf = artifact("report.pdf");
  auto launcher = plugins::opener::desktop_launcher();
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  // The outer optional is empty until the callback has run; the expected inside it tells success
  // from failure.
  std::optional<std::expected<void, std::string>> result;
  // The callback writes to a local by reference, so the test must wait for it before the local
  // goes out of scope.
  launcher->open_uri(uri, [&](std::expected<void, std::string> r) { result = std::move(r); });
  g_free(uri);
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(desktop().launches(1), (std::vector<std::string>{"fixture-viewer " + pdf}));
}

TEST_F(ArtifactDesktopTest, RevealShowsTheFileInTheFileManager) {
  const std::string pdf = artifact("report.pdf");
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  const std::string pdf_uri = uri;
  g_free(uri);
  auto launcher = plugins::opener::desktop_launcher();
  {
    // Lives only to the end of this block, so the second request below finds no file manager.
    testing::FakeFileManager files;
    ASSERT_TRUE(files.name_owned());
    std::optional<std::expected<void, std::string>> result;
    launcher->show_items({pdf}, [&](std::expected<void, std::string> r) { result = std::move(r); });
    ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << result->error();
    // One request carrying one item, given as a URI although the launcher was passed a path.
    EXPECT_EQ(files.shown(), (std::vector<std::vector<std::string>>{{pdf_uri}}));
  }
  // Without a file manager on the bus the folder opens with the folder application.
  std::optional<std::expected<void, std::string>> result;
  launcher->show_items({pdf}, [&](std::expected<void, std::string> r) { result = std::move(r); });
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
  ASSERT_TRUE(*result) << result->error();
  gchar* folder = g_filename_to_uri((work_ / "w").c_str(), nullptr, nullptr);
  const auto launches = desktop().launches(1);
  ASSERT_EQ(launches.size(), 1u);
  // The folder may be recorded as a URI or as a resolved path, and either form is accepted.
  EXPECT_TRUE(launches[0] == std::string("fixture-files ") + folder ||
              launches[0] == "fixture-files " + fs::canonical(work_ / "w").string())
      << launches[0];
  g_free(folder);
}

}  // namespace
}  // namespace velquor::commands::artifact

// The fixture desktop must be in place before anything asks the desktop about applications.
namespace {
// Exists only for its side effect during static initialisation: the comma operator drops what
// get() returns and yields true.
const bool fixture_ready = (velquor::testing::DesktopFixture::get(), true);
}
