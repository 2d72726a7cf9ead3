// Inspection and extraction of skill packages: every rule refuses with its own text and
// nothing is ever written outside the Skill's directory in the stage.
#include "expert_skills/archive.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "expert_skills/limits.hpp"
#include "expert_skills/names.hpp"
#include "skill_fixtures.hpp"
#include "support/temp_dir.hpp"

// Thread starts in this test program fail on demand: after `g_thread_starts_left` more
// starts succeed, the next one fails as it does when the system is out of threads.
namespace {
// Counts down one per thread start. Any negative value lets starts through untouched, so a test
// sets it just before the call it wants to disturb and puts it back to -1 straight after. It is
// atomic because starts may come from several threads at once.
std::atomic<int> g_thread_starts_left{-1};  // -1: no failure armed
}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQUOR_TEST_SANITIZED_THREADS 1
// AddressSanitizer supplies its own pthread_create, which the definition below displaces.
// Forwarding to the sanitizer's entry point keeps its record of threads and their stacks intact.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
#endif
#endif

// A definition in the executable is found before the one in the C library, so starts made through
// std::thread arrive here too. With the counter at 1, the first start takes it to 0 and goes
// through; the second finds 0, leaves -1 behind and fails. One arming therefore yields one
// failure, after which starts work again.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  int left = g_thread_starts_left.load();
  // A failed exchange reloads `left`, so the loop ends either with the value this call itself took
  // down by one, or with a negative value it left alone. A plain load and store would let two
  // simultaneous starts claim the same count.
  while (left >= 0 && !g_thread_starts_left.compare_exchange_weak(left, left - 1)) {
  }
  // std::thread turns this return value into a std::system_error thrown by its constructor, which
  // is what the code under test has to survive.
  if (left == 0) return EAGAIN;
#ifdef VELQUOR_TEST_SANITIZED_THREADS
  return __interceptor_pthread_create(thread, attr, start, arg);
#else
  using Start = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT searches the objects loaded after this one; calling pthread_create by name would
  // recurse into this function. The static makes the lookup happen once.
  static const auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
#endif
}

namespace velquor::expert_skills {
namespace {

using testing::build_zip;
using testing::skill_archive;
using testing::skill_md;
using testing::ZipEntry;
using velquor::testing::TempDir;

// One row of the refusal table. The archive is held as a function, so the large ones, up to 128
// MiB of content, exist only while their own case runs.
struct Refused {
  const char* what;
  std::function<std::string()> archive;
  std::string error;
};

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Puts a valid root SKILL.md in front, so that a refusal is due to the added entries and not to a
// missing entry point. Tests that index the extracted files must allow for it: added entry i is
// file i + 1.
std::vector<ZipEntry> with_skill(std::vector<ZipEntry> more, const std::string& name = "demo") {
  std::vector<ZipEntry> entries{{"SKILL.md", skill_md(name), true}};
  for (auto& e : more) entries.push_back(std::move(e));
  return entries;
}

// A package of a single root SKILL.md, which leaves its text as the only thing that can be
// refused.
std::string front(const std::string& text) { return build_zip({{"SKILL.md", text}}); }

const std::vector<Refused>& refused_cases() {
  static const std::vector<Refused> cases = {
      {"not a ZIP archive", [] { return std::string("PK but not really"); }, "Not a zip archive"},
      {"no entry point",
       [] {
         return build_zip({{"README.md", "x"}});
       },
       "Skill archive must have one root entrypoint"},
      {"two entry points",
       [] {
         // SKILL.md counts as an entry point both at the root and one folder down, so these two
         // compete even though each would do alone.
         return build_zip({{"SKILL.md", skill_md("a")}, {"b/SKILL.md", skill_md("b")}});
       },
       "Skill archive must have one root entrypoint"},
      {"entry point two levels deep",
       [] {
         // Only one folder may stand above the entry point: a/SKILL.md would be found,
         // a/b/SKILL.md is not considered.
         return build_zip({{"a/b/SKILL.md", skill_md("a")}});
       },
       "Skill archive must have one root entrypoint"},
      {"entry point in lower case",
       [] {
         return build_zip({{"skill.md", skill_md("a")}});
       },
       "Skill archive must have one root entrypoint"},
      {"backslash before the entry point",
       [] {
         // The backslash is not taken as a separator, so this is a root file with an odd name and
         // no entry point is found. The answer is the entry point text and not the path text,
         // which shows that the entry point is looked for before paths are judged.
         return build_zip({{"a\\SKILL.md", skill_md("a")}});
       },
       "Skill archive must have one root entrypoint"},
      {"repeated entry point",
       [] {
         // Both copies are counted, so this ends as two entry points before the check for
         // duplicate paths has a say.
         return build_zip({{"SKILL.md", skill_md("a")}, {"SKILL.md", skill_md("a")}});
       },
       "Skill archive must have one root entrypoint"},
      {"parent traversal",
       [] {
         return build_zip(with_skill({{"../escaped.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"traversal inside",
       [] {
         return build_zip(with_skill({{"docs/../../escaped.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"absolute path",
       [] {
         // Joining a std::filesystem path with an absolute one drops the left side, so an
         // unchecked entry would land in the real /tmp. The test looks there as well as in its own
         // folder.
         return build_zip(with_skill({{"/tmp/escaped.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"leading dot component",
       [] {
         // A dot component is refused only at the front; inside a path, as in docs/./a.md, it is
         // dropped during normalisation.
         return build_zip(with_skill({{"./a.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"backslash",
       [] {
         return build_zip(with_skill({{"docs\\a.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"drive colon",
       [] {
         return build_zip(with_skill({{"c:escaped.txt", "x"}}));
       },
       "Unsafe skill archive path"},
      {"name of 513 bytes",
       [] {
         // One byte over the limit: the path rule test below accepts a name of 512 bytes.
         return build_zip(with_skill({{std::string(513, 'a'), "x"}}));
       },
       "Unsafe skill archive path"},
      {"device name",
       [] {
         // Device names are matched in each component and without the extension, so docs/aux.md is
         // caught by its "aux". On Windows such a name opens the device whatever extension
         // follows.
         return build_zip(with_skill({{"docs/aux.md", "x"}}));
       },
       "Nonportable skill archive path"},
      {"device name Com1",
       [] {
         // The match ignores letter case. Only the digits 1 to 9 make a device name of COM and
         // LPT: COM0, COM10 and lpt0 are accepted further down.
         return build_zip(with_skill({{"Com1", "x"}}));
       },
       "Nonportable skill archive path"},
      {"device name lpt9.md",
       [] {
         return build_zip(with_skill({{"lpt9.md", "x"}}));
       },
       "Nonportable skill archive path"},
      {"trailing dot",
       [] {
         // Windows strips dots and spaces from the end of a name, so "docs." and "docs" would
         // become the same folder there.
         return build_zip(with_skill({{"docs./a.md", "x"}}));
       },
       "Nonportable skill archive path"},
      {"trailing space",
       [] {
         return build_zip(with_skill({{"a.md ", "x"}}));
       },
       "Nonportable skill archive path"},
      {"symbolic link",
       [] {
         // The last field is the Unix mode, whose upper bits give the file type: 0120000 marks a
         // symbolic link, and the entry's content is then the link's target.
         return build_zip(with_skill({{"link", "/etc/passwd", false, {}, 0120777}}));
       },
       "Skill archive links are forbidden"},
      {"block device",
       [] {
         // This and the next three cases change only the type bits of the mode. Devices, pipes and
         // sockets share the text used for links.
         return build_zip(with_skill({{"disk", "", false, {}, 0060644}}));
       },
       "Skill archive links are forbidden"},
      {"character device",
       [] {
         return build_zip(with_skill({{"tty", "", false, {}, 0020644}}));
       },
       "Skill archive links are forbidden"},
      {"named pipe",
       [] {
         return build_zip(with_skill({{"fifo", "", false, {}, 0010644}}));
       },
       "Skill archive links are forbidden"},
      {"socket",
       [] {
         return build_zip(with_skill({{"sock", "", false, {}, 0140644}}));
       },
       "Skill archive links are forbidden"},
      {"repeated path",
       [] {
         return build_zip(with_skill({{"a.md", "1"}, {"a.md", "2"}}));
       },
       "Duplicate skill archive path"},
      {"repeated path in another spelling",
       [] {
         // Duplicates are looked for after normalisation: docs/./a.md becomes docs/a.md, which the
         // entry before it has already taken.
         return build_zip(with_skill({{"docs/a.md", "1"}, {"docs/./a.md", "2"}}));
       },
       "Duplicate skill archive path"},
      {"paths differing in letter case",
       [] {
         // These are two distinct files on a case-sensitive file system, yet they would overwrite
         // each other on one that ignores case. The text differs from the one for duplicates: it
         // is the system's message for EEXIST, number 17.
         return build_zip(with_skill({{"Notes.md", "1"}, {"notes.md", "2"}}));
       },
       "File exists (os error 17)"},
      {"file outside the Skill's folder",
       [] {
         // The entry point in demo/ makes that folder the Skill's root, and each other file then
         // has to lie below it.
         return build_zip({{"demo/SKILL.md", skill_md("demo")}, {"other.txt", "x"}});
       },
       "File outside skill root"},
      {"entry point declared above 16 MiB",
       [] {
         // Only the declared size is too large; the content is a few bytes. The entry point has
         // its own text, distinct from the one for other files in the next case.
         return build_zip({{"SKILL.md", skill_md("demo"), true, 16 * kMiB + 1}});
       },
       "Skill entrypoint too large"},
      {"file declared above 16 MiB",
       [] {
         return build_zip(with_skill({{"big.bin", "x", false, 16 * kMiB + 1}}));
       },
       "Skill file too large"},
      {"files declared above 128 MiB in all",
       [] {
         std::vector<ZipEntry> files;
         // Eight files of exactly 16 MiB each pass the limit per file and add up to exactly 128
         // MiB. The bytes of SKILL.md and of "last" then carry the total over.
         for (int i = 0; i < 8; ++i) files.push_back({"part" + std::to_string(i), zeros(16 * kMiB), true});
         files.push_back({"last", "x"});
         return build_zip(with_skill(std::move(files)));
       },
       "Skill archive too large"},
      {"2,049 entries",
       [] {
         std::vector<ZipEntry> files;
         // 2,048 files and the SKILL.md from with_skill make 2,049 entries, one more than allowed.
         for (int i = 0; i < 2048; ++i) files.push_back({"f" + std::to_string(i), "x"});
         return build_zip(with_skill(std::move(files)));
       },
       "Skill archive contains too many entries"},
      {"zip bomb: 10 bytes declared, 16 MiB inside",
       [] {
         // The declared 10 bytes pass the size limits, so the lie can only come out when the
         // content is compared with the declaration during inflation.
         return build_zip(with_skill({{"bomb.txt", zeros(16 * kMiB), true, 10}}));
       },
       "Skill archive size mismatch"},
      {"ten bytes declared, eleven inside",
       [] {
         // The smallest possible lie: a single byte beyond the declared size is enough to refuse.
         return build_zip(with_skill({{"a.txt", "0123456789A", true, 10}}));
       },
       "Skill archive size mismatch"},
      {"no front matter", [] { return front("# Just text\n"); }, "Missing skill frontmatter"},
      {"space after the opening hyphens", [] { return front("--- \nname: demo\ndescription: d\n---\n"); },
       "Missing skill frontmatter"},
      {"empty front matter", [] { return front("---\n---\n"); }, "Missing skill frontmatter"},
      {"byte-order mark", [] { return front("\xEF\xBB\xBF" + skill_md("demo")); }, "Missing skill frontmatter"},
      {"no closing line", [] { return front("---\nname: demo\ndescription: d\n"); }, "Missing skill frontmatter"},
      {"front matter of 16,385 bytes",
       [] { return front("---\nname: demo\ndescription: d\n#" + std::string(16385 - 27, 'x') + "\n---\n"); },
       "Skill frontmatter too large"},
      {"numeric name", [] { return front(skill_md("123")); }, "Missing skill name"},
      {"hexadecimal name", [] { return front(skill_md("0x1f")); }, "Missing skill name"},
      {"boolean name", [] { return front(skill_md("true")); }, "Missing skill name"},
      {"null name", [] { return front(skill_md("null")); }, "Missing skill name"},
      {"list as name", [] { return front(skill_md("[a]")); }, "Missing skill name"},
      {"no name", [] { return front("---\ndescription: d\n---\n"); }, "Missing skill name"},
      {"top level is a list", [] { return front("---\n- name\n---\n"); }, "Missing skill name"},
      {"name with upper case", [] { return front(skill_md("Demo")); }, "Unsafe skill name"},
      {"name starting with a hyphen", [] { return front(skill_md("-demo")); }, "Unsafe skill name"},
      {"name given twice", [] { return front("---\nname: demo\nname: other\ndescription: d\n---\n"); },
       "duplicate entry with key \"name\""},
      {"blank description", [] { return front(skill_md("demo", "'  \u3000 '")); },
       "Skill metadata does not match the catalog"},
      {"missing description", [] { return front("---\nname: demo\n---\n"); }, "missing field `description`"},
      {"entry point not UTF-8", [] { return front("---\nname: demo\ndescription: \xFF\n---\n"); },
       "Invalid skill entrypoint"},
  };
  return cases;
}

// Gives each test a fresh folder holding an empty stage and, beside it, a file that no extraction
// may touch.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stage() / "skills");
    testing::write_file(tmp_ / "outside" / "keep.txt", "keep");
  }
  fs::path stage() const { return tmp_ / "stage"; }
  // Everything under the test folder except the Skill directories in the stage.
  std::map<std::string, std::string> outside_skills() const {
    auto tree = testing::snapshot(tmp_.path());
    // The trailing slash limits the removal to what lies inside stage/skills; a sibling such as
    // stage/skills-old would stay in the comparison and be noticed.
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("stage/skills/"); });
    return tree;
  }
  TempDir tmp_;
};

TEST_F(ArchiveTest, RefusesEveryUnsafeOrMalformedArchiveWithItsTextAndWritesNothingOutside) {
  // Taken once, before the first case, and compared after each one, so a stray write shows up in
  // the case that made it.
  const auto before = outside_skills();
  for (const auto& c : refused_cases()) {
    SCOPED_TRACE(c.what);
    // Many cases use the name "demo". Whatever one of them left in the stage would make the next
    // fail as a duplicate Skill name and hide the error it is meant to show.
    fs::remove_all(stage() / "skills");
    fs::create_directories(stage() / "skills");
    auto result = inspect_skill_archive(c.archive(), stage());
    ASSERT_FALSE(result.has_value());
    // Here the message may carry more detail around the fixed text, so it is searched for; the
    // other texts must match whole.
    if (c.error == "Not a zip archive") {
      EXPECT_NE(result.error().find("Not a zip archive"), std::string::npos) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(outside_skills(), before);
    EXPECT_FALSE(fs::exists(tmp_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
  }
}

TEST_F(ArchiveTest, YamlErrorsArePassedOn) {
  // The bracket after "name:" is never closed, so the parser itself fails before any rule about
  // names applies. Only the library's prefix is checked, because the rest of the wording belongs
  // to yaml-cpp.
  auto result = inspect_skill_archive(front("---\nname: [demo\ndescription: d\n---\n"), stage());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("yaml-cpp"), std::string::npos) << result.error();
}

TEST_F(ArchiveTest, ExtractsASkillAndRecordsNormalPaths) {
  // Collects the forms that must be accepted: CRLF line ends in the front matter, a directory
  // entry, paths with "." and empty components, and three names that merely resemble device names.
  const auto archive = build_zip({
      {"SKILL.md", "---\r\nname: demo\r\ndescription: Does things.\r\n---\r\nBody\r\n", true},
      {"docs/", "", false, {}, 040755},
      {"docs/./guide.md", "guide", true},
      {"docs//more/notes.md", "notes", false, {}, 0100644},
      {"COM0", "com zero"},
      {"console.txt", "console"},
      {"COM10", "com ten"},
  });
  auto result = inspect_skill_archive(archive, stage());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->name, "demo");
  std::vector<std::string> paths;
  for (const auto& f : result->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"skills/demo/SKILL.md", "skills/demo/docs/guide.md",
                                             "skills/demo/docs/more/notes.md", "skills/demo/COM0",
                                             "skills/demo/console.txt", "skills/demo/COM10"}));
  // Index 1 is guide.md although "docs/" stands before it in the archive: directory entries get no
  // record. The digest is that of the extracted content.
  EXPECT_EQ(result->files[1].sha256, sha256_hex("guide"));
  EXPECT_EQ(testing::read_file(stage() / "skills/demo/docs/guide.md"), "guide");
  // Every extracted file is a plain file without execute bits; nothing else is there.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(stage() / "skills/demo")) {
    ASSERT_FALSE(entry.is_symlink());
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.status().permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  // Equal counts mean that no file lies on disk without a record in the result.
  EXPECT_EQ(files, result->files.size());
}

// Entries are inflated ahead of the loop that writes them: with many entries the files and
// digests still come in archive order, and the first faulty entry decides the error even
// when a later one is faulty in another way.
TEST_F(ArchiveTest, ManyEntriesKeepTheirOrderAndTheFirstFaultDecides) {
  std::vector<ZipEntry> entries;
  // Sizes grow in steps of 97 bytes, from an empty file0 to 5,723 bytes in file59, and so entries
  // take different amounts of work. A mix-up between threads would show as a wrong digest, since
  // no two contents are equal.
  for (int i = 0; i < 60; ++i)
    entries.push_back({"data/file" + std::to_string(i) + ".txt", std::string(i * 97, 'x'), i % 2 == 0});
  auto result = inspect_skill_archive(build_zip(with_skill(entries)), stage());
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->files.size(), 61u);
  for (int i = 0; i < 60; ++i) {
    const auto& file = result->files[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(file.path, "skills/demo/data/file" + std::to_string(i) + ".txt");
    EXPECT_EQ(file.sha256, sha256_hex(std::string(i * 97, 'x')));
  }

  // Both positions index `entries`, before with_skill puts SKILL.md in front.
  struct Fault {
    const char* what;
    std::size_t size_lie_at, link_at;
    std::string error;
  };
  // A link can be told from the entry's mode alone, while the size lie shows only once the content
  // is inflated. Checking all modes first would report the link in both cases; the first row rules
  // that out.
  const std::vector<Fault> faults = {
      {"size lie before a link", 20, 40, "Skill archive size mismatch"},
      {"link before a size lie", 40, 20, "Skill archive links are forbidden"},
  };
  for (const auto& fault : faults) {
    auto faulty = entries;
    // file20 holds 1,940 bytes and file40 holds 3,880, so a declared size of 5 is false for
    // either.
    faulty[fault.size_lie_at].declared_size = 5;
    faulty[fault.link_at].unix_mode = 0120777;
    // The fixture's stage already contains "demo" from the extraction above, and a second one
    // there would be refused for its name.
    TempDir other;
    fs::create_directories(other.path() / "skills");
    auto refused = inspect_skill_archive(build_zip(with_skill(faulty)), other.path());
    ASSERT_FALSE(refused.has_value()) << fault.what;
    EXPECT_EQ(refused.error(), fault.error) << fault.what;
  }
}

TEST_F(ArchiveTest, ASkillInAFolderKeepsItsPathsBelowThatFolder) {
  const auto archive = build_zip({
      {"pdf/", ""},
      {"pdf/SKILL.md", skill_md("pdf")},
      {"pdf/scripts/fill.py", "print(1)\n"},
  });
  auto result = inspect_skill_archive(archive, stage());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Two records for three entries, as "pdf/" is only a directory. The archive's own folder is
  // replaced by the Skill's directory and not nested in it, so the script is not found under
  // skills/pdf/pdf.
  ASSERT_EQ(result->files.size(), 2u);
  EXPECT_EQ(result->files[1].path, "skills/pdf/scripts/fill.py");
  EXPECT_TRUE(fs::is_regular_file(stage() / "skills/pdf/scripts/fill.py"));
}

TEST_F(ArchiveTest, AcceptsStringNamesAndTheLargestFrontMatter) {
  struct Accepted {
    std::string text;
    std::string name;
  };
  // Quotes or a !!str tag make strings of values that are refused as names when written plainly.
  // In the last row the text between the --- lines is 27 bytes up to and including "#", plus 16384
  // - 27 times "x": exactly 16,384 bytes, one fewer than the refused case.
  const std::vector<Accepted> accepted = {
      {"---\nname: '123'\ndescription: quoted digits\n---\n", "123"},
      {"---\nname: !!str 0x1f\ndescription: tagged\n---\n", "0x1f"},
      {"---\nname: demo\ndescription: d\nextra: [1, 2]\n---\n", "demo"},
      {"---\nname: demo\ndescription: d\n#" + std::string(16384 - 27, 'x') + "\n---\n", "demo"},
  };
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.name);
    // "demo" occurs twice in the table, so the earlier Skill has to go. The folder is not created
    // again here, which also shows that extraction makes a missing skills folder itself.
    fs::remove_all(stage() / "skills");
    auto result = inspect_skill_archive(front(a.text), stage());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->name, a.name);
  }
}

TEST_F(ArchiveTest, ASecondPackageWithTheSameSkillNameIsRefused) {
  ASSERT_TRUE(inspect_skill_archive(skill_archive("demo"), stage()).has_value());
  // The second package has different content, so it is the name alone that collides.
  auto second = inspect_skill_archive(skill_archive("demo", {{"other.md", "x"}}), stage());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Duplicate expert skill name");
}

TEST(ArchivePathRule, NormalisesAndRefuses) {
  struct Case {
    std::string path;
    std::string outcome;  // the normal form, or the error text
  };
  // The path with a NUL byte is built with an explicit length of 3; from the bare literal the
  // string would end after "a" and be a valid path.
  const std::vector<Case> cases = {
      {"a/b.md", "a/b.md"},
      {"a/./b.md", "a/b.md"},
      {"a//b.md", "a/b.md"},
      {"a/b/", "a/b"},
      {".hidden/x", ".hidden/x"},
      {"", "Unsafe skill archive path"},
      {"..", "Unsafe skill archive path"},
      {"a/../b", "Unsafe skill archive path"},
      {"./a", "Unsafe skill archive path"},
      {"/a", "Unsafe skill archive path"},
      {std::string("a\0b", 3), "Unsafe skill archive path"},
      {"NUL.txt", "Nonportable skill archive path"},
      {"prn", "Nonportable skill archive path"},
      {"a/lpt1", "Nonportable skill archive path"},
      {"a/b...", "Nonportable skill archive path"},
      {"lpt0", "lpt0"},
      {"com10.md", "com10.md"},
      {std::string(512, 'x'), std::string(512, 'x')},
  };
  for (const auto& c : cases) {
    auto r = validate_archive_path(c.path);
    // Value and error are both strings, so one comparison covers both outcomes; a path wrongly
    // accepted or refused shows up as the other kind of text.
    EXPECT_EQ(r ? *r : r.error(), c.outcome) << c.path;
  }
}

TEST(SlugRule, StrictAndLoose) {
  // With false, a slug has 1 to 64 characters, and upper case, dots and a leading hyphen are
  // refused. With true, upper case, dots and underscores are allowed, but a leading dot or a space
  // still is not.
  EXPECT_TRUE(is_valid_slug("pdf-2", false));
  EXPECT_TRUE(is_valid_slug(std::string(64, 'a'), false));
  EXPECT_FALSE(is_valid_slug(std::string(65, 'a'), false));
  EXPECT_FALSE(is_valid_slug("", false));
  EXPECT_FALSE(is_valid_slug("Pdf", false));
  EXPECT_FALSE(is_valid_slug("-pdf", false));
  EXPECT_FALSE(is_valid_slug("a.b", false));
  EXPECT_TRUE(is_valid_slug("V1.2_rc-3", true));
  EXPECT_FALSE(is_valid_slug(".1", true));
  EXPECT_FALSE(is_valid_slug("1 2", true));
}

// Linux keeps one directory in /proc/self/task for each live thread of the process, so counting
// them also covers threads this test has no handle for.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread leaves /proc/self/task a moment after its join returned, so the count is
// read until it is `n` again; a thread still running after the wide margin was never stopped.
bool threads_return_to(std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count() != n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Counted afresh, because the loop may have ended by the deadline and not by a match.
  return thread_count() == n;
}

// The extraction inflates entries on up to three threads of its own. When one cannot be
// started, the ones already running are stopped and joined, and the extraction fails
// with its text instead of ending the program.
TEST_F(ArchiveTest, AThreadThatCannotStartFailsTheExtractionCleanly) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"data/file" + std::to_string(i) + ".txt", std::string(500, 'x')});
  const std::string archive = build_zip(with_skill(entries));
  // With 0 the very first start fails and there is nothing to join. With 1 a thread is already at
  // work when the second start fails; destroying its std::thread without a join would call
  // std::terminate.
  for (const int started_before_failure : {0, 1}) {
    SCOPED_TRACE(started_before_failure);
    // The second round needs a second start to fail. Where the extraction uses a single thread,
    // that start never comes and the archive would simply extract.
    if (started_before_failure > 0 && std::thread::hardware_concurrency() < 3)
      GTEST_SKIP() << "a single inflating thread on this machine";
    TempDir other;
    fs::create_directories(other.path() / "skills");
    const std::size_t threads_before = thread_count();
    g_thread_starts_left = started_before_failure;
    auto result = inspect_skill_archive(archive, other.path());
    // Disarmed before the assertions, since a failing ASSERT returns at once and would leave the
    // failure waiting for a later test.
    g_thread_starts_left = -1;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Skill extraction failed");
    EXPECT_TRUE(threads_return_to(threads_before))
        << "every thread that started was joined: " << thread_count() << " threads, " << threads_before << " before";
  }
  // Once threads start again, the same archive extracts.
  auto result = inspect_skill_archive(archive, stage());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->files.size(), 21u);
}

}  // namespace
}  // namespace velquor::expert_skills
