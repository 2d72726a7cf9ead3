/*
 * Builds a small tree of real files, links and a FIFO, then checks which of them an AssetScope
 * will open. The later tests go outward from there: paths picked at run time, deny patterns,
 * parsing of asset URIs, and finally asset_response, which joins parsing and scope into an
 * HTTP-like answer. The fixture's scope() supplies the same patterns to most of the file tests, so
 * the expected refusals depend on the tree made in SetUp.
 */
#include "platform/webview/asset_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/webview/asset_protocol.hpp"
#include "support/temp_dir.hpp"

namespace velquor::platform::webview {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a test opens it.
void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One read of up to 64 bytes is enough for the few bytes each fixture file holds. A failed read
// gives an empty string, which then differs from the expected content.
std::string read_fd(int fd) {
  std::string out(64, '\0');
  const ssize_t n = ::read(fd, out.data(), out.size());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// A workspace with an attachment folder, an icon cache, and things around them that must
// stay out of reach.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(attachments() / "a.png", "png");
    write(attachments() / ".hidden.png", "dot");
    write(attachments() / "sub" / "b.png", "deep");
    write(cache() / "artifact-application-icons" / "app.png", "icon");
    write(cache() / "other" / "x.png", "x");
    write(dir_ / "secret.txt", "secret");
    // The two links cross the border in opposite directions: out.png lies in the scope but points
    // outside, and in.png lies outside but points in. Judging by the link's own path would get
    // both wrong.
    fs::create_symlink(dir_ / "secret.txt", attachments() / "out.png");
    fs::create_symlink(attachments() / "a.png", dir_ / "in.png");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a scope
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((attachments() / "pipe.png").c_str(), 0600), 0);
  }

  fs::path attachments() const { return dir_ / "w" / ".velquor" / "attachments"; }
  fs::path cache() const { return dir_ / "cache"; }

  AssetScope scope() const {
    // The second list holds the deny patterns, empty here. The function supplies the value of a
    // $NAME in a pattern and returns nothing for names it does not know. It captures the cache
    // path by value, so the returned scope does not depend on the fixture for it.
    return AssetScope({"**/.velquor/attachments/**", "$APPCACHE/artifact-application-icons/**"}, {},
                      [cache = cache()](std::string_view name) -> std::optional<std::string> {
                        if (name == "APPCACHE") return cache.string();
                        return std::nullopt;
                      });
  }

  testing::TempDir dir_{"velquor-asset-scope"};
};

TEST_F(AssetScopeTest, ServesRegularFilesWhoseCanonicalPathIsInScope) {
  struct Case {
    std::string path;
    std::optional<std::string> content;  // none: refused with `refusal`
    AssetRefusal refusal = AssetRefusal::OutOfScope;
  };
  const std::string a = attachments().string();
  // A ".." is refused as BadPath even where it would stay inside, as in "/sub/../a.png". Three
  // levels up from attachments really is the folder with secret.txt, so that row names an existing
  // file. The explicit length 8 keeps the NUL and the "x" after the six characters of "/a.png".
  const Case cases[] = {
      {a + "/a.png", "png"},
      {a + "/.hidden.png", "dot"},  // wildcards match dot names
      {a + "/sub/b.png", "deep"},
      {a + "//sub/./b.png", "deep"},  // lexical noise is normalised
      {(cache() / "artifact-application-icons/app.png").string(), "icon"},
      {(dir_ / "in.png").string(), "png"},  // a link leading into the scope
      {(cache() / "other/x.png").string(), std::nullopt},
      {(dir_ / "secret.txt").string(), std::nullopt},
      {a + "/out.png", std::nullopt},  // a link leading out
      {a + "/../../../secret.txt", std::nullopt, AssetRefusal::BadPath},
      {a + "/sub/../a.png", std::nullopt, AssetRefusal::BadPath},
      {"relative/.velquor/attachments/a.png", std::nullopt, AssetRefusal::BadPath},
      {a + std::string("/a.png\0x", 8), std::nullopt, AssetRefusal::BadPath},
      {a + "/pipe.png", std::nullopt, AssetRefusal::NotRegular},
      {a + "/sub", std::nullopt, AssetRefusal::NotRegular},
      {a + "/missing.png", std::nullopt, AssetRefusal::Missing},
  };
  const AssetScope s = scope();
  for (const Case& c : cases) {
    auto opened = s.open(c.path);
    if (c.content) {
      ASSERT_TRUE(opened.has_value()) << c.path << ": " << describe(opened.error());
      EXPECT_EQ(read_fd(opened->fd), *c.content) << c.path;
      // The size travels beside the descriptor and must match the content. The caller owns the
      // descriptor and closes it.
      EXPECT_EQ(opened->size, c.content->size()) << c.path;
      ::close(opened->fd);
    } else {
      ASSERT_FALSE(opened.has_value()) << c.path;
      EXPECT_EQ(opened.error(), c.refusal) << c.path << ": " << describe(opened.error());
    }
  }
}

TEST_F(AssetScopeTest, PickedFilesAndFoldersWidenTheScopeForTheRun) {
  write(dir_ / "picked" / "one.png", "one");
  write(dir_ / "picked" / "deeper" / "two.png", "two");
  write(dir_ / "picked-sibling" / "x.png", "x");
  write(dir_ / "single.png", "single");
  write(dir_ / "single.png.bak", "bak");
  // Not const, because allow_path widens this very object.
  AssetScope s = scope();
  // Shows that the file is refused before it is picked, so the later success is due to allow_path.
  EXPECT_EQ(s.open((dir_ / "single.png").string()).error(), AssetRefusal::OutOfScope);

  ASSERT_TRUE(s.allow_path(dir_ / "single.png").has_value());
  ASSERT_TRUE(s.allow_path(dir_ / "picked").has_value());
  EXPECT_FALSE(s.allow_path("relative/file.png").has_value());
  // Two steps up from "picked" is the parent of the whole temporary directory; admitting it would
  // open everything the test expects to stay closed.
  EXPECT_FALSE(s.allow_path(dir_ / "picked" / ".." / "..").has_value());

  // two.png lies a level further down, so a picked folder has to admit its whole subtree.
  for (const fs::path& inside : {dir_ / "single.png", dir_ / "picked" / "one.png", dir_ / "picked/deeper/two.png"}) {
    auto opened = s.open(inside.string());
    ASSERT_TRUE(opened.has_value()) << inside;
    ::close(opened->fd);
  }
  // A picked file admits itself only; a picked folder admits nothing beside it.
  EXPECT_EQ(s.open((dir_ / "single.png.bak").string()).error(), AssetRefusal::OutOfScope);
  // The name begins with "picked", so comparing paths as bare text prefixes would let it in.
  EXPECT_EQ(s.open((dir_ / "picked-sibling/x.png").string()).error(), AssetRefusal::OutOfScope);
  EXPECT_EQ(s.open((dir_ / "secret.txt").string()).error(), AssetRefusal::OutOfScope);
}

TEST_F(AssetScopeTest, DenyPatternsWinOverAllowPatterns) {
  // sub/b.png matches both lists, and the deny list has to win. No pattern contains a $NAME, so
  // the lookup function is left empty.
  const AssetScope s({"**/.velquor/attachments/**"}, {"**/sub/**"}, {});
  auto allowed = s.open((attachments() / "a.png").string());
  ASSERT_TRUE(allowed.has_value());
  ::close(allowed->fd);
  EXPECT_EQ(s.open((attachments() / "sub/b.png").string()).error(), AssetRefusal::OutOfScope);
}

TEST(AssetAddress, NamesOneLocalPathOnTheAssetHost) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // The part after the host's slash is decoded into the full path. In the second row "?v=2" is
  // dropped as a query, while the encoded %23 stays in the name as "#". Another host, a port, a
  // user or another scheme each make the URI unusable.
  const Case cases[] = {
      {"asset://localhost/%2Fhome%2Fu%2F.velquor%2Fattachments%2Fa.png", "/home/u/.velquor/attachments/a.png"},
      {"asset://localhost/%2Fw%2F%E5%9B%BE%20%231.png?v=2", "/w/\xE5\x9B\xBE #1.png"},
      {"asset://localhost/%252Fetc", "%2Fetc"},  // decoded once only
      {"asset://localhost/%zz", std::nullopt},
      {"asset://elsewhere/%2Fa.png", std::nullopt},
      {"asset://localhost:81/%2Fa.png", std::nullopt},
      {"asset://u@localhost/%2Fa.png", std::nullopt},
      {"app://localhost/%2Fa.png", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_path_from_uri(c.uri), c.path) << c.uri;
}

TEST_F(AssetScopeTest, AnswersCarryTheFileOrTheRefusalStatus) {
  const AssetScope s = scope();
  auto encoded = [](const fs::path& p) {
    // With no extra characters allowed, "/" becomes %2F and the whole path fits in one segment;
    // FALSE escapes bytes outside ASCII too. The result belongs to the caller, so it is copied
    // before g_free.
    gchar* e = g_uri_escape_string(p.c_str(), nullptr, FALSE);
    std::string out = std::string("asset://localhost/") + e;
    g_free(e);
    return out;
  };
  const auto ok = asset_response(s, encoded(attachments() / "a.png"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "image/png");
  ASSERT_TRUE(std::holds_alternative<StreamBody>(ok.body));
  // Three bytes, the length of the text "png" written in SetUp.
  EXPECT_EQ(std::get<StreamBody>(ok.body).size, 3);
  // Refusals map to statuses: out of scope and not a regular file give 403, a missing file 404,
  // and a bad path or an unusable URI 400. The "%2Fa%2F..%2Fb" below decodes to "/a/../b", hence
  // its 400.
  EXPECT_EQ(asset_response(s, encoded(dir_ / "secret.txt")).status, 403);
  EXPECT_EQ(asset_response(s, encoded(attachments() / "pipe.png")).status, 403);
  EXPECT_EQ(asset_response(s, encoded(attachments() / "missing.png")).status, 404);
  EXPECT_EQ(asset_response(s, "asset://localhost/%2Fa%2F..%2Fb").status, 400);
  EXPECT_EQ(asset_response(s, "asset://other/%2Fa").status, 400);
}

}  // namespace
}  // namespace velquor::platform::webview
