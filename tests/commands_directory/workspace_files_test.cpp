/*
 * Drives the listing and reading of files below a workspace folder, on real files, links, pipes
 * and devices. Both calls take the workspace and a path, trim them, resolve links and then refuse
 * whatever ends up outside. Listing returns a JSON array of one folder level; reading returns text
 * or a marker for binary content, up to a size limit. The fixture puts reachable files in "w" and
 * forbidden ones beside it, so an escape would find something real.
 */
#include "commands/directory/workspace_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velquor::commands::directory {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first. The bytes go out by length, so embedded NULs are written
// too.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Sets the length without writing data, so large files cost almost no disk space and read back as
// zeros. A failed assertion leaves only this helper and not the calling test.
void sized(const fs::path& file, off_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A workspace "w" beside files that must stay out of reach.
class WorkspaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(ws() / "a.txt", "alpha");
    write(ws() / "B.txt", "beta");
    write(ws() / "src" / "sub" / "main.rs", "fn main() {}");
    fs::create_directories(ws() / "Zeta");
    write(dir_ / "secret.txt", "secret");
    fs::create_directories(dir_ / "outside");
    write(dir_ / "outside" / "x.txt", "x");
  }
  fs::path ws() const { return dir_ / "w"; }
  std::string wss() const { return ws().string(); }

  // Returns names in the order listed. A failed listing fails the test and gives an empty vector,
  // so callers need no check of their own.
  std::vector<std::string> names(const std::string& path = "") {
    auto listed = list_workspace_directory(wss(), path);
    EXPECT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> out;
    if (listed)
      for (const auto& e : *listed) out.push_back(e["name"].get<std::string>());
    return out;
  }

  testing::TempDir dir_{"velquor-workspace"};
};

TEST_F(WorkspaceFilesTest, ListsOneLevelFoldersFirstThenByCodePoint) {
  // Within each group upper case comes first: "Z" is 0x5A and "s" is 0x73, just as "B" comes
  // before "a".
  EXPECT_EQ(names(), (std::vector<std::string>{"Zeta", "src", "B.txt", "a.txt"}));
  // A blank path means the workspace itself.
  EXPECT_EQ(names("  \n"), names());
  auto listed = list_workspace_directory(" " + wss() + "\t", std::string());
  ASSERT_TRUE(listed) << listed.error();
  // Comparing the dumped text also fixes the order of the members in each entry.
  EXPECT_EQ(listed->dump(), R"([{"name":"Zeta","path":"Zeta","type":"directory","ignored":false},)"
                            R"({"name":"src","path":"src","type":"directory","ignored":false},)"
                            R"({"name":"B.txt","path":"B.txt","type":"file","ignored":false},)"
                            R"({"name":"a.txt","path":"a.txt","type":"file","ignored":false}])");
}

TEST_F(WorkspaceFilesTest, EntriesCarryTheirPathBelowTheWorkspace) {
  // A trailing slash or outer whitespace in the request must not show up in the returned paths.
  for (const char* arg : {"src/sub", "src/sub/", " src/sub\n"}) {
    auto listed = list_workspace_directory(wss(), arg);
    ASSERT_TRUE(listed) << arg << ": " << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["path"], "src/sub/main.rs") << arg;
  }
  // An absolute path is accepted when it lies inside the workspace, yet the entries still carry
  // relative paths.
  auto absolute = list_workspace_directory(wss(), (ws() / "src").string());
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ((*absolute)[0]["path"], "src/sub");
}

TEST_F(WorkspaceFilesTest, MarksIgnoredNamesWithoutLeavingThemOut) {
  for (const char* n : {".gitignore", "node_modules", "dist", "build", "Node_modules", "distribution", "my.git"})
    write(ws() / "ig" / n, "");
  // A byte that is not valid UTF-8, which Linux allows in file names but JSON text cannot carry.
  const std::string bad_name = "bad\xff";
  write(ws() / "ig" / bad_name, "");
  auto listed = list_workspace_directory(wss(), "ig");
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, bool> ignored;
  for (const auto& e : *listed) ignored[e["path"].get<std::string>()] = e["ignored"].get<bool>();
  // Names match whole and by case, so "Node_modules", "distribution" and "my.git" are not ignored.
  // In the path the bad byte becomes the replacement character U+FFFD.
  const std::map<std::string, bool> expected = {
      {"ig/.gitignore", true},    {"ig/node_modules", true},  {"ig/dist", true},    {"ig/build", true},
      {"ig/Node_modules", false}, {"ig/distribution", false}, {"ig/my.git", false}, {"ig/bad\xEF\xBF\xBD", false}};
  EXPECT_EQ(ignored, expected);
  for (const auto& e : *listed) {
    if (e["path"] == "ig/bad\xEF\xBF\xBD") {
      // Unlike the path, the name of such an entry is left empty.
      EXPECT_EQ(e["name"], "");
    }
  }
}

TEST_F(WorkspaceFilesTest, ListingFollowsLinksInsideAndRefusesEverythingOutside) {
  fs::create_directory_symlink(ws() / "src", ws() / "to-src");
  fs::create_directory_symlink(dir_ / "outside", ws() / "to-outside");
  fs::create_symlink(dir_ / "nowhere", ws() / "dangling");
  auto top = list_workspace_directory(wss(), "");
  ASSERT_TRUE(top) << top.error();
  std::map<std::string, std::string> types;
  for (const auto& e : *top) types[e["name"].get<std::string>()] = e["type"].get<std::string>();
  EXPECT_EQ(types["to-src"], "directory");
  EXPECT_EQ(types["to-outside"], "directory");  // listed, but not enterable
  // The target cannot be looked up, so the link is shown as a file.
  EXPECT_EQ(types["dangling"], "file");

  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: an empty list
  };
  // The check applies to the resolved path, so leaving through "..", an absolute path or a link
  // gives the same error. A missing path or a dangling link counts as an empty folder.
  const Case cases[] = {
      {"..", "Path is outside the workspace directory"},
      {"../outside", "Path is outside the workspace directory"},
      {(dir_ / "outside").string(), "Path is outside the workspace directory"},
      {"to-outside", "Path is outside the workspace directory"},
      {"src/../../outside", "Path is outside the workspace directory"},
      {"a.txt", "Path is not a directory"},
      {"missing", std::nullopt},
      {"dangling", std::nullopt},
  };
  for (const auto& c : cases) {
    auto listed = list_workspace_directory(wss(), c.path);
    if (c.error) {
      ASSERT_FALSE(listed) << c.path;
      EXPECT_EQ(listed.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(listed) << c.path << ": " << listed.error();
      EXPECT_TRUE(listed->empty()) << c.path;
    }
  }
  // A link whose target stays inside may be entered.
  EXPECT_EQ(names("to-src"), (std::vector<std::string>{"sub"}));
}

TEST_F(WorkspaceFilesTest, ReadsTextOrTheBinaryMarker) {
  write(ws() / "empty.txt", "");
  write(ws() / "bom.txt", "\xEF\xBB\xBFhi");
  // The length is given because the literal would otherwise end at the NUL.
  write(ws() / "nul.txt", std::string("a\0b", 3));
  write(ws() / "latin1.txt", "caf\xE9");
  write(ws() / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  struct Case {
    std::string path;
    std::string type;
    std::string content;
  };
  // Valid UTF-8 decides what is text: a NUL byte is allowed and a byte order mark is kept in the
  // content. A lone 0xE9 or the bytes 0xFF 0xFE are not valid UTF-8, so those files give the
  // marker.
  const Case cases[] = {
      {"a.txt", "text", "alpha"},
      {" src/sub/main.rs\n", "text", "fn main() {}"},
      {(ws() / "B.txt").string(), "text", "beta"},
      {"empty.txt", "text", ""},
      {"bom.txt", "text", "\xEF\xBB\xBFhi"},
      {"nul.txt", "text", std::string("a\0b", 3)},
      {"latin1.txt", "binary", "[Binary file]"},
      {"utf16.txt", "binary", "[Binary file]"},
  };
  for (const auto& c : cases) {
    auto read = read_workspace_file(" " + wss(), c.path);
    ASSERT_TRUE(read) << c.path << ": " << read.error();
    EXPECT_EQ(read->dump(), OrderedJson({{"type", c.type}, {"content", c.content}}).dump()) << c.path;
  }
}

TEST_F(WorkspaceFilesTest, ReadingRefusesWhatIsNotAFileInsideTheWorkspace) {
  fs::create_symlink(dir_ / "secret.txt", ws() / "leak.txt");
  fs::create_directory_symlink(dir_ / "outside", ws() / "out");
  fs::create_symlink("/dev/null", ws() / "null-link");
  // Opening a pipe for reading normally blocks until a writer appears, so the type must be known
  // before such an open.
  ASSERT_EQ(::mkfifo((ws() / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  // The location is judged on the link's target: "null-link" sits in the workspace but resolves to
  // /dev/null, so it is reported as outside and not as a wrong type.
  const Case cases[] = {
      {"", "Path is not a file"},
      {"src", "Path is not a file"},
      {"pipe", "Path is not a file"},  // must answer at once, not wait for a writer
      {"missing.txt", "File not found"},
      {"../secret.txt", "Path is outside the workspace directory"},
      {(dir_ / "secret.txt").string(), "Path is outside the workspace directory"},
      {"leak.txt", "Path is outside the workspace directory"},
      {"out/x.txt", "Path is outside the workspace directory"},
      {"null-link", "Path is outside the workspace directory"},
      {"/dev/null", "Path is outside the workspace directory"},
      {"/etc/passwd", "Path is outside the workspace directory"},
  };
  for (const auto& c : cases) {
    auto read = read_workspace_file(wss(), c.path);
    // Stops at the first path that could be read. The dump in the message is evaluated only then,
    // when a value exists.
    ASSERT_FALSE(read) << c.path << " was read: " << read->dump();
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
}

TEST_F(WorkspaceFilesTest, ADeviceNodeInsideTheWorkspaceIsNeverOpened) {
  // On Linux these numbers are the zero device, which never reaches an end when read. Making a
  // node needs privileges, so an ordinary user skips this test.
  if (::mknod((ws() / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
    GTEST_SKIP() << "cannot create a device node here";
  auto read = read_workspace_file(wss(), "zero");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Path is not a file");
}

TEST_F(WorkspaceFilesTest, RefusesFilesAboveThePreviewLimitBeforeReadingThem) {
  // The limit is inclusive: a file of exactly this size is read, and one byte more is refused.
  sized(ws() / "at-limit.bin", static_cast<off_t>(kMaxPreviewBytes));
  sized(ws() / "over-limit.bin", static_cast<off_t>(kMaxPreviewBytes) + 1);
  sized(ws() / "huge.bin", off_t{8} << 30);  // sparse: reading it whole would take 8 GiB
  auto at = read_workspace_file(wss(), "at-limit.bin");
  ASSERT_TRUE(at) << at.error();
  // The zeros are valid UTF-8, so the whole content comes back instead of the short binary marker.
  EXPECT_EQ((*at)["content"].get_ref<const std::string&>().size(), kMaxPreviewBytes);
  for (const char* name : {"over-limit.bin", "huge.bin"}) {
    auto read = read_workspace_file(wss(), name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "File is too large to preview") << name;
  }
}

}  // namespace
}  // namespace velquor::commands::directory
