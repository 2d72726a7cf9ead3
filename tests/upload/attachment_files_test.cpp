// Attachment files: pasted data, copies into a session's owner folder, deletion, path checks
// and the staging root, with hostile names, paths and planted links.
#include "commands/upload/attachment_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "commands/upload/owner_directory.hpp"
#include "support/temp_dir.hpp"
#include "utils/base64.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::upload {
namespace {

using testing::TempDir;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call looks at it. An existing file is replaced.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `root`, links included, as relative paths.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // By default the iterator lists a link to a folder without entering it, so a planted link cannot
  // pull foreign files into the result.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), root).native());
  return out;
}

TEST(StrictBase64, AcceptsOnlyCanonicalText) {
  struct Case {
    std::string_view text;
    // No value means the text must be refused. This differs from the empty text, which is valid
    // and decodes to zero bytes.
    std::optional<std::string_view> bytes;
  };
  // QR== carries the same full byte as QQ== but leaves non-zero bits over: Q and R are 010000 and
  // 010001, so after the eight bits of "A" the rest is 0001. QUJ= fails likewise. The other
  // refusals are missing or misplaced padding, white space, the URL alphabet and data after the
  // padding.
  const Case cases[] = {
      {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"", ""},         {"+/8=", "\xfb\xff"},
      {"QQ", {}},    {"QR==", {}},   {"QUJ=", {}},    {"QQ==\n", {}},   {"Q Q==", {}},
      {"-_8=", {}},  {"Q===", {}},   {"QQ=A", {}},    {"QQ==QUJD", {}}, {"QUJD\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto decoded = utils::decode_base64_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.bytes);
      // Encoding the result must give back the same text, which holds just when each byte string
      // has a single accepted spelling.
      EXPECT_EQ(utils::encode_base64(*decoded), c.text);
    } else {
      EXPECT_FALSE(decoded);
    }
  }
}

TEST(FileNames, SanitiseSplitAndNumber) {
  // The space, the slash and the backslash each become one underscore, while dots stay.
  EXPECT_EQ(sanitize_upload_file_name("my photo/a\\b.png"), "my_photo_a_b.png");
  EXPECT_EQ(sanitize_upload_file_name(""), "");
  struct Case {
    std::string_view name;
    std::string_view second;
  };
  // The number goes before the last dot, unless that dot opens the name: .env has no extension and
  // gets its number at the end. For ".." the second dot is the extension, so the stem "." gives
  // ".-2.".
  for (const Case& c :
       {Case{"report.pdf", "report-2.pdf"}, Case{".env", ".env-2"}, Case{"archive.tar.gz", "archive.tar-2.gz"},
        Case{"noext", "noext-2"}, Case{"trailing.", "trailing-2."}, Case{".", ".-2"}, Case{"..", ".-2."}}) {
    EXPECT_EQ(numbered_file_name(c.name, 2), c.second) << c.name;
    EXPECT_EQ(numbered_file_name(c.name, 1), c.name);
  }
  // At the length limit the stem gives way to the number, never the extension.
  const std::string full = std::string(251, 's') + ".pdf";
  EXPECT_EQ(numbered_file_name(full, 1), full);
  // 251 + 4 bytes is exactly 255. The suffix -2 needs two bytes, so the stem drops to 249, and -10
  // needs three, so it drops to 248; the total stays 255.
  EXPECT_EQ(numbered_file_name(full, 2), std::string(249, 's') + "-2.pdf");
  EXPECT_EQ(numbered_file_name(full, 10), std::string(248, 's') + "-10.pdf");
}

// The paths are built from temp, so it must stay declared before them. SetUp creates work and
// outside but not the attachment root, which leaves the code under test to make it. The folder
// outside is a sibling of work, within reach of a path with enough ".." parts.
class AttachmentFolder : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path work = temp / "work";
  fs::path outside = temp / "outside";
  fs::path root = work / ".velquor" / "attachments";
  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(outside);
  }
  // Nothing was ever written outside the working folder's attachment root.
  void expect_outside_untouched(const std::set<std::string>& before) { EXPECT_EQ(tree(outside), before); }
};

TEST_F(AttachmentFolder, PastedNamesAndOwnersStayInsideTheOwnerFolder) {
  const std::string data = utils::encode_base64("hello");
  struct Case {
    std::string name;
    std::string owner;
    std::optional<std::string> file;  // the written name below the root, or none when refused
  };
  const std::string long_name(300, 'n');
  // A name keeps its dots because the prefix 7_ stops it from being "..", and it also makes an
  // empty name usable. An owner becomes a folder of its own, so its dots are replaced too:
  // "../../outside" turns into six underscores and "outside". An empty owner puts the file
  // directly in the root. The name with a NUL is built with its length, 7, as the constructor
  // would otherwise stop at "a".
  const Case cases[] = {
      {"../../evil.txt", "s1", "s1/7_.._.._evil.txt"},
      {"/etc/passwd", "s1", "s1/7__etc_passwd"},
      {"a\\..\\..\\b", "s1", "s1/7_a_.._.._b"},
      {"", "s1", "s1/7_"},
      {"ok.txt", "../../outside", "______outside/7_ok.txt"},
      {"ok.txt", "/abs/path", "_abs_path/7_ok.txt"},
      {"ok.txt", "..", "__/7_ok.txt"},
      {"ok.txt", "", "7_ok.txt"},
      {std::string("a\0b.txt", 7), "s1", std::nullopt},
      {long_name, "s1", std::nullopt},
  };
  const auto before = tree(outside);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40) + " / " + c.owner);
    auto saved = save_paste_file(work.native(), c.name, data, c.owner, 7);
    if (!c.file) {
      ASSERT_FALSE(saved);
      // rfind with position 0 tests for a prefix: it looks at the start of the text and nowhere
      // else.
      EXPECT_EQ(saved.error().rfind("Failed to write file: ", 0), 0u) << saved.error();
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (root / *c.file).native());
    EXPECT_EQ(read(*saved), "hello");
  }
  expect_outside_untouched(before);
  // A stray file need not land in outside, so the whole temporary tree is searched. Taken as a
  // path from the folder s1, "../../evil.txt" would end up as work/.velquor/evil.txt, which this
  // condition rejects.
  for (const auto& entry : tree(temp.path())) {
    const bool under_root = entry.rfind("work/.velquor/attachments", 0) == 0 || entry == "work/.velquor" ||
                            entry == "work" || entry == "outside";
    EXPECT_TRUE(under_root) << entry;
  }
}

TEST_F(AttachmentFolder, TwoPastesInOneMillisecondKeepBothFiles) {
  auto first = save_paste_file(work.native(), "shot.png", utils::encode_base64("one"), "s1", 42);
  // Same name, owner and millisecond, so the wanted file name is taken; the number moves on until
  // a free one is found, and the earlier files keep their content.
  auto second = save_paste_file(work.native(), "shot.png", utils::encode_base64("two"), "s1", 42);
  auto third = save_paste_file(work.native(), "shot.png", utils::encode_base64("three"), "s1", 42);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, (root / "s1" / "42_shot.png").native());
  EXPECT_EQ(*second, (root / "s1" / "42_shot-2.png").native());
  EXPECT_EQ(*third, (root / "s1" / "42_shot-3.png").native());
  EXPECT_EQ(read(*first), "one");
  EXPECT_EQ(read(*second), "two");
  EXPECT_EQ(read(*third), "three");
}

TEST_F(AttachmentFolder, ALongValidNameIsShortenedToFitWithItsExtensionKept) {
  constexpr std::uint64_t now = 1734000000000;  // 13 digits, as a paste's milliseconds are
  struct Case {
    std::string name;
    std::string_view ending;
  };
  // A cut has to fall between characters. The prefix takes 14 bytes and .pdf four, which leaves
  // 237 for the stem, or 79 characters. With -2 added 235 are left, which is no multiple of three,
  // so at most 78 characters fit.
  std::string cjk;  // 83 characters of 3 bytes: a 253-byte name with its extension
  for (int i = 0; i < 83; ++i) cjk += "\xE6\x8A\xA5";
  // With the 14 bytes of "1734000000000_" in front, each of these names passes 255: the first has
  // 250 bytes and would come to 264. An empty ending matches whatever the name ends with.
  const Case cases[] = {
      {std::string(246, 'n') + ".txt", ".txt"},
      {std::string(255, 'n'), ""},
      {cjk + ".pdf", ".pdf"},
      {"a." + std::string(252, 'x'), ""},  // no type to keep: the whole name is cut
      {"report " + std::string(240, 'r') + ".docx", ".docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + "... " + std::to_string(c.name.size()) + " bytes");
    // The names themselves are within the limit, so it is the added prefix that forces the cut. A
    // name that is too long to begin with is refused, as the 300-byte one above.
    ASSERT_LE(c.name.size(), kMaxFileNameBytes);
    std::vector<std::string> saved_names;
    // The second paste meets the shortened name of the first, so it needs a number and must give
    // up more of its stem. If the number were cut off instead, both names would be equal.
    for (const std::string_view data : {"one", "two"}) {
      auto saved = save_paste_file(work.native(), c.name, utils::encode_base64(data), "s1", now);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read(*saved), data);
      saved_names.push_back(fs::path(*saved).filename().native());
    }
    for (const auto& name : saved_names) {
      EXPECT_LE(name.size(), kMaxFileNameBytes);
      EXPECT_TRUE(velquor_config::is_valid_utf8(name)) << name;
      EXPECT_EQ(name.rfind("1734000000000_", 0), 0u) << name;
      EXPECT_TRUE(name.ends_with(c.ending)) << name;
    }
    EXPECT_NE(saved_names[0], saved_names[1]);
  }
}

TEST_F(AttachmentFolder, PastedDataIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string data;
    std::string_view error_start;
  };
  // (n + 2) / 3 * 4 is the Base64 length for n bytes, and four more characters go one group beyond
  // the limit. For 64 MiB that is 89478488 + 4. A run of "A" is valid Base64, so the size is the
  // reason for this refusal.
  const Case cases[] = {
      {"QQ==\n", "Failed to decode base64 data: "},
      {"QQ", "Failed to decode base64 data: "},
      {"Q$==", "Failed to decode base64 data: "},
      {std::string((kMaxPastedBytes + 2) / 3 * 4 + 4, 'A'), "Pasted file is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    auto saved = save_paste_file(work.native(), "x.bin", c.data, "s1", 1);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind(c.error_start, 0), 0u) << saved.error();
  }
  // The refused pastes must not even have created the .velquor folder.
  EXPECT_FALSE(fs::exists(work / ".velquor"));
  auto relative = save_paste_file("relative/dir", "x.bin", "QQ==", "s1", 1);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Failed to create attachments dir: the directory path is not absolute");
  // Empty data is a valid paste and gives an empty file, not an error.
  auto empty = save_paste_file(work.native(), "empty.bin", "", "s1", 1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST_F(AttachmentFolder, LinksPlantedInTheAttachmentFoldersAreNeverWrittenThrough) {
  const auto data = utils::encode_base64("secret");
  struct Case {
    std::string_view what;
    std::function<void()> plant;
    // A link or file in the place of a folder refuses the paste. A link in the place of the file
    // merely occupies that name, so the paste succeeds under the next number.
    bool refused;
  };
  const Case cases[] = {
      {"the .velquor folder is a link", [&] { fs::create_directory_symlink(outside, work / ".velquor"); }, true},
      {"the attachment root is a link",
       [&] {
         fs::create_directories(work / ".velquor");
         fs::create_directory_symlink(outside, root);
       },
       true},
      {"the owner folder is a link",
       [&] {
         fs::create_directories(root);
         fs::create_directory_symlink(outside, root / "s1");
       },
       true},
      {"the owner folder is a file", [&] { write(root / "s1", "x"); }, true},
      {"a dangling link at the destination",
       [&] {
         fs::create_directories(root / "s1");
         fs::create_symlink(outside / "planted.txt", root / "s1" / "9_a.txt");
       },
       false},
      {"a link to an outside file at the destination",
       [&] {
         write(outside / "victim.txt", "keep");
         fs::create_directories(root / "s1");
         fs::create_symlink(outside / "victim.txt", root / "s1" / "9_a.txt");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link and not what it points to, so the outside folder has to be cleared
    // by itself before the next row plants its links.
    fs::remove_all(work / ".velquor");
    fs::remove_all(outside);
    fs::create_directories(outside);
    c.plant();
    // Taken after planting, because one row puts victim.txt into the outside folder on purpose.
    const auto before = tree(outside);
    auto saved = save_paste_file(work.native(), "a.txt", data, "s1", 9);
    if (c.refused) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().rfind("Failed to create attachments dir: ", 0), 0u) << saved.error();
    } else {
      ASSERT_TRUE(saved) << saved.error();
      // The dangling link counts as a taken name too. A test that follows links would call 9_a.txt
      // free, and writing there would create planted.txt outside.
      EXPECT_EQ(*saved, (root / "s1" / "9_a-2.txt").native());
      EXPECT_EQ(read(*saved), "secret");
    }
    expect_outside_untouched(before);
    // The tree comparison sees names and not contents, so an overwritten victim has to be caught
    // here.
    if (fs::exists(outside / "victim.txt")) {
      EXPECT_EQ(read(outside / "victim.txt"), "keep");
    }
  }
}

TEST_F(AttachmentFolder, CopiesPickAFreeOrIdenticalName) {
  // The source lies in another attachments folder, outside the working folder, as the copy accepts
  // files from there.
  const fs::path staged = temp / "home" / ".velquor" / "tmp-uploads" / ".velquor" / "attachments" / "staging_1";
  struct Case {
    std::string_view what;
    std::string name;
    std::vector<std::pair<std::string, std::string>> present;  // name, content in the session folder
    std::string expected;
  };
  // Names are tried in order, and the first that is free or already holds the same bytes is taken.
  // With "other" in report.pdf and "PDF" in report-2.pdf the second is reused. "PDX" has the same
  // size as "PDF", so equal size must not pass for equal content.
  const Case cases[] = {
      {"free name", "report.pdf", {}, "report.pdf"},
      {"identical file reused", "report.pdf", {{"report.pdf", "PDF"}}, "report.pdf"},
      {"identical numbered file reused",
       "report.pdf",
       {{"report.pdf", "other"}, {"report-2.pdf", "PDF"}},
       "report-2.pdf"},
      {"third name", "report.pdf", {{"report.pdf", "other"}, {"report-2.pdf", "other!"}}, "report-3.pdf"},
      {"no extension", ".env", {{".env", "x"}}, ".env-2"},
      {"two dots", "archive.tar.gz", {{"archive.tar.gz", "x"}}, "archive.tar-2.gz"},
      {"same size other bytes", "report.pdf", {{"report.pdf", "PDX"}}, "report-2.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without clearing the root, files left by one row would take names that the next row expects
    // to be free.
    fs::remove_all(root);
    write(staged / c.name, "PDF");
    for (const auto& [name, content] : c.present) write(root / "s1" / name, content);
    auto copied = copy_file_to_directory(work.native(), (staged / c.name).native(), "s1");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, (root / "s1" / c.expected).native());
    EXPECT_EQ(read(*copied), "PDF");
    // Files that were there before must be unchanged; the reused one held "PDF" already.
    for (const auto& [name, content] : c.present)
      EXPECT_EQ(read(root / "s1" / name), name == c.expected ? "PDF" : content);
  }
}

TEST_F(AttachmentFolder, CopiesNeverFollowALinkAtTheDestination) {
  const fs::path staged = temp / "staging" / ".velquor" / "attachments" / "o";
  write(staged / "report.pdf", "PDF");
  write(outside / "same.pdf", "PDF");
  fs::create_directories(root / "s1");
  fs::create_symlink(outside / "autostart.desktop", root / "s1" / "report.pdf");  // dangling
  // Its target has the same bytes as the source, so a comparison that follows links would reuse it
  // and answer a path that leads outside. Both names are passed over, and the copy becomes
  // report-3.pdf.
  fs::create_symlink(outside / "same.pdf", root / "s1" / "report-2.pdf");         // identical, but a link
  const auto before = tree(outside);
  auto copied = copy_file_to_directory(work.native(), (staged / "report.pdf").native(), "s1");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, (root / "s1" / "report-3.pdf").native());
  EXPECT_EQ(tree(outside), before);
  EXPECT_TRUE(fs::is_symlink(root / "s1" / "report.pdf"));
}

TEST_F(AttachmentFolder, CopySourcesMustBeAttachmentFiles) {
  const fs::path staged = temp / "staging" / ".velquor" / "attachments" / "o";
  write(staged / "a.txt", "A");
  write(outside / "plain.txt", "P");
  fs::create_directories(staged / "folder");
  // The link sits in the staging folder but its target does not, so the decision has to rest on
  // the resolved path.
  fs::create_symlink(outside / "plain.txt", staged / "link.txt");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string refuse = "Refusing to copy file outside .velquor/attachments/";
  // In the second row four ".." parts climb from the folder o to the temporary root, so the text
  // contains .velquor/attachments while the file lies outside. The folder and the missing file are
  // in the right place but are no regular files, hence the other error. The last path has a NUL
  // after a.txt, and must not be cut down to the file that exists.
  const Case cases[] = {
      {(outside / "plain.txt").native(), refuse},
      {(staged / ".." / ".." / ".." / ".." / "outside" / "plain.txt").native(), refuse},
      {(staged / "link.txt").native(), refuse},
      {(staged / "folder").native(), "Source attachment file does not exist"},
      {(staged / "gone.txt").native(), "Source attachment file does not exist"},
      {(staged / "a.txt").native() + std::string("\0x", 2), "Source attachment file does not exist"},
  };
  for (const auto& c : cases) {
    auto copied = copy_file_to_directory(work.native(), c.path, "s1");
    ASSERT_FALSE(copied) << c.path;
    EXPECT_EQ(copied.error(), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(root / "s1" / "plain.txt"));
  // Already in the owner folder: answered unchanged, nothing copied.
  write(root / "s1" / "in.txt", "I");
  // The extra "." must not hide that the file is already in place. The answer repeats the caller's
  // spelling, and no in-2.txt appears.
  auto in_place = copy_file_to_directory(work.native(), (root / "s1" / "." / "in.txt").native(), "s1");
  ASSERT_TRUE(in_place);
  EXPECT_EQ(*in_place, (root / "s1" / "." / "in.txt").native());
  EXPECT_EQ(tree(root / "s1"), (std::set<std::string>{"in.txt"}));
}

TEST_F(AttachmentFolder, DeletionStaysInsideTheOwnerFolder) {
  write(root / "s1" / "a.txt", "A");
  write(root / "s2" / "b.txt", "B");
  write(outside / "victim.txt", "V");
  write(temp / "other" / ".velquor" / "attachments" / "s1" / "c.txt", "C");
  const std::string refuse = "Refusing to delete file outside .velquor/attachments/";
  struct Case {
    std::string file;
    std::optional<std::string> owner;
    std::optional<std::string> error;
    bool gone;
  };
  // The order matters: b.txt must survive the attempt under owner s1 before the row without an
  // owner deletes it, and a.txt must survive the path with a NUL before it goes last. Without an
  // owner the whole attachment root is the limit. A file that is already missing counts as
  // deleted, while the same folder names under another working folder are refused.
  const Case cases[] = {
      {(outside / "victim.txt").native(), "s1", refuse, false},
      {(root / "s1" / ".." / ".." / ".." / ".." / "outside" / "victim.txt").native(), "s1", refuse, false},
      {(temp / "other" / ".velquor" / "attachments" / "s1" / "c.txt").native(), "s1", refuse, false},
      {(root / "s2" / "b.txt").native(), "s1", refuse, false},
      {(root / "s1" / "a.txt").native() + std::string("\0", 1), "s1", refuse, false},
      {(root / "s1" / "missing.txt").native(), "s1", std::nullopt, true},
      {(root / "s2" / "b.txt").native(), std::nullopt, std::nullopt, true},
      {(root / "s1" / "a.txt").native(), "s1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto deleted = delete_upload_file(work.native(), c.file, c.owner);
    if (c.error) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), *c.error);
    } else {
      ASSERT_TRUE(deleted) << deleted.error();
    }
    // c_str() ends at the NUL, so for that row the check looks at the real a.txt.
    EXPECT_EQ(!fs::exists(std::string(c.file.c_str())), c.gone);
  }
  EXPECT_EQ(read(outside / "victim.txt"), "V");
  // An owner folder that is a planted link to somewhere else is refused.
  fs::create_directory_symlink(outside, root / "s3");
  auto through_link = delete_upload_file(work.native(), (root / "s3" / "victim.txt").native(), std::string("s3"));
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), refuse);
  EXPECT_TRUE(fs::exists(outside / "victim.txt"));
}

TEST_F(AttachmentFolder, PathChecksTellAvailableMissingAndUnreadable) {
  write(work / "file.txt", "x");
  struct Case {
    std::string path;
    AttachmentPathStatus status;
  };
  // A folder is Missing because an attachment must be a file, and a path below a regular file
  // cannot exist. The path with a NUL and the one with a 5000-byte name cannot be looked up at
  // all, which is told apart as Unreadable.
  const Case cases[] = {
      {(work / "file.txt").native(), AttachmentPathStatus::Available},
      {work.native(), AttachmentPathStatus::Missing},
      {(work / "nope").native(), AttachmentPathStatus::Missing},
      {(work / "file.txt" / "below").native(), AttachmentPathStatus::Missing},
      {"", AttachmentPathStatus::Missing},
      {(work / "file.txt").native() + std::string("\0", 1), AttachmentPathStatus::Unreadable},
      {"/" + std::string(5000, 'x'), AttachmentPathStatus::Unreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(check_attachment_path(c.path), c.status) << c.path.substr(0, 60);
}

TEST_F(AttachmentFolder, StagingRootDropsOnlyStaleOwnerFolders) {
  const fs::path app_data = temp / "app";
  const fs::path owners = app_data / "tmp-uploads" / ".velquor" / "attachments";
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string name;
    std::int64_t age;  // seconds; negative: in the future
    bool folder;
    bool kept;
  };
  // Folders go once they are 604800 seconds old, which is seven days; exactly that age is already
  // too old. The fresh one is ten seconds short of it, which leaves room for the time the test
  // itself takes. A time in the future does not count as old, and a plain file stays whatever its
  // age.
  const Case cases[] = {
      {"old", 604800, true, false},  {"older", 900000, true, false},    {"fresh", 604790, true, true},
      {"future", -3600, true, true}, {"old-file", 900000, false, true},
  };
  for (const auto& c : cases) {
    if (c.folder)
      write(owners / c.name / "x.png", "x");
    else
      write(owners / c.name, "x");
    // The times are set after x.png is written, because creating a file inside a folder renews the
    // folder's modification time.
    const timespec times[2] = {{now - c.age, 0}, {now - c.age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (owners / c.name).c_str(), times, 0), 0);
  }
  fs::create_directory_symlink(outside, owners / "link");
  write(outside / "keep.txt", "k");
  // AT_SYMLINK_NOFOLLOW in the call below ages the link itself and not its target. The link is
  // then old enough to be dropped, so that it stays shows that links are left out of the clean-up.
  const timespec old_times[2] = {{now - 900000, 0}, {now - 900000, 0}};
  ::utimensat(AT_FDCWD, (owners / "link").c_str(), old_times, AT_SYMLINK_NOFOLLOW);
  auto staged = prepare_staging_root(app_data);
  ASSERT_TRUE(staged) << staged.error();
  // The answer is the staging root, two levels above the folder that holds the owner folders.
  EXPECT_EQ(*staged, (app_data / "tmp-uploads").native());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(owners / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_symlink(owners / "link"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  auto none = prepare_staging_root(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine home directory");
}

TEST_F(AttachmentFolder, InsideTestComparesWholeComponents) {
  // As text, the path of ab is a prefix of the path of abc, so a plain string comparison would put
  // abc/f inside ab.
  fs::create_directories(work / "ab");
  fs::create_directories(work / "abc");
  write(work / "abc" / "f", "x");
  fs::create_directory_symlink(work / "abc", work / "ab" / "in");
  EXPECT_FALSE(*is_inside_directory(work / "abc" / "f", work / "ab"));
  EXPECT_TRUE(*is_inside_directory(work / "abc" / "f", work / "abc"));
  // A folder counts as inside itself.
  EXPECT_TRUE(*is_inside_directory(work / "abc", work / "abc"));
  // By its spelling the file is below ab, but the link "in" leads to abc, and the resolved place
  // decides.
  EXPECT_FALSE(*is_inside_directory(work / "ab" / "in" / "f", work / "ab"));
}

}  // namespace
}  // namespace velquor::commands::upload
