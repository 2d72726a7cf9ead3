// Session directory names, the ownership marker, the legacy directories and the two
// allocations.
#include "commands/morvanta/session_dirs.hpp"

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/listing_probes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps the compared bytes equal to those on disk. A file that cannot be opened gives
// an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SessionMarker, IsTheCompactObjectInDeclaredOrder) {
  TempDir dir;
  ASSERT_TRUE(write_session_marker(dir.path(), "abc"));
  const auto text = read_all(dir / ".velquor-session.json");
  EXPECT_EQ(text, R"({"schemaVersion":1,"sessionId":"abc"})");
  // The fixed part of the marker takes 34 bytes and the id adds its own length, so 34 + 3 = 37
  // leaves no room for a trailing newline or a space.
  EXPECT_EQ(text.size(), 37u);
  // A quote and a line break are escaped, while the two bytes of the UTF-8 letter go out
  // unchanged, not as a numeric escape.
  EXPECT_EQ(session_marker_text("a\"b\xc3\xa9\n"), "{\"schemaVersion\":1,\"sessionId\":\"a\\\"b\xc3\xa9\\n\"}");
  // A rewrite truncates: the shorter id leaves nothing of the longer one behind.
  ASSERT_TRUE(write_session_marker(dir.path(), "a-much-longer-session-id"));
  ASSERT_TRUE(write_session_marker(dir.path(), "x"));
  EXPECT_EQ(read_all(dir / ".velquor-session.json"), R"({"schemaVersion":1,"sessionId":"x"})");
}

TEST(SessionMarker, ProvesOwnershipOnlyForAnExactSmallRegularFile) {
  TempDir dir;
  struct Case {
    const char* name;
    // Fills a fresh, empty folder for its case. An ASSERT inside one of these lambdas ends the
    // lambda alone: the failure is recorded, but the ownership check below still runs.
    std::function<void(const fs::path&)> make;
    bool proves;
  };
  const Case cases[] = {
      {"own marker", [](const fs::path& d) { ASSERT_TRUE(write_session_marker(d, "s1")); }, true},
      {"another session", [](const fs::path& d) { ASSERT_TRUE(write_session_marker(d, "s2")); }, false},
      {"id differs in case", [](const fs::path& d) { ASSERT_TRUE(write_session_marker(d, "S1")); }, false},
      {"id is a number", [](const fs::path& d) { std::ofstream(d / ".velquor-session.json") << R"({"sessionId":1})"; },
       false},
      {"not an object", [](const fs::path& d) { std::ofstream(d / ".velquor-session.json") << R"(["s1"])"; }, false},
      {"4096 bytes with padding",
       [](const fs::path& d) {
         // The marker for "s1" is 34 + 2 = 36 bytes, so 4060 spaces bring it to exactly 4096, a
         // size that still proves ownership. Spaces after the object do not spoil it.
         std::string text = R"({"schemaVersion":1,"sessionId":"s1"})";
         text += std::string(4096 - text.size(), ' ');
         std::ofstream(d / ".velquor-session.json") << text;
       },
       true},
      {"4097 bytes",
       [](const fs::path& d) {
         // One space more, 4061, gives 4097 bytes: the JSON is as valid as before, so the size
         // alone is what refuses it.
         std::string text = R"({"schemaVersion":1,"sessionId":"s1"})";
         text += std::string(4097 - text.size(), ' ');
         std::ofstream(d / ".velquor-session.json") << text;
       },
       false},
      {"marker is a directory", [](const fs::path& d) { fs::create_directory(d / ".velquor-session.json"); }, false},
      {"marker is a link to an own marker",
       [](const fs::path& d) {
         // The link leads to a genuine marker for the very session asked about, so the refusal can
         // come from nothing but its being a link.
         fs::create_directory(d / "elsewhere");
         ASSERT_TRUE(write_session_marker(d / "elsewhere", "s1"));
         fs::create_symlink(d / "elsewhere" / ".velquor-session.json", d / ".velquor-session.json");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own folder, case0 to case8, so that no marker of an earlier case is
    // found by a later one.
    const fs::path d = dir / ("case" + std::to_string(n++));
    fs::create_directory(d);
    c.make(d);
    EXPECT_EQ(marker_proves_ownership(d, "s1"), c.proves);
  }
}

TEST(SessionDirectoryNames, MatchExactlyTwoDigitRuns) {
  for (const char* yes : {"session-17-0", "session-5-12", "session-1765000000000-99"}) {
    EXPECT_TRUE(is_session_directory_name(yes)) << yes;
  }
  // Each name breaks one part of the pattern: a third run, an empty run, a letter among the
  // digits, another prefix, no runs, a capital, a trailing space, a leading letter. The match has
  // to cover the whole name, not find the pattern inside it.
  for (const char* no : {"session-1-2-3", "session--1", "session-1-", "session-1a-2", "legacy-session-5", "session-",
                         "Session-1-2", "session-1-2 ", "xsession-1-2"}) {
    EXPECT_FALSE(is_session_directory_name(no)) << no;
  }
  EXPECT_TRUE(is_legacy_directory_name("legacy-session-ef09e0f4895a251d"));
  EXPECT_FALSE(is_legacy_directory_name("legacy-session-"));
  EXPECT_FALSE(is_legacy_directory_name("legacy-session-EF09"));
  EXPECT_FALSE(is_legacy_directory_name("legacy-session-zz"));
}

TEST(SessionDirectoryNames, LooksLikeASessionDirectory) {
  TempDir dir;
  fs::create_directories(dir / "session-12-34");
  fs::create_directories(dir / "work");
  // The name fits no pattern, so this folder can pass by its marker alone. The id in it plays no
  // part, as the function is given no session to compare with.
  ASSERT_TRUE(write_session_marker(dir / "work", "s"));
  fs::create_directories(dir / "linked");
  fs::create_symlink(dir / "work" / ".velquor-session.json", dir / "linked" / ".velquor-session.json");
  fs::create_directories(dir / "plain");
  EXPECT_TRUE(looks_like_session_directory(dir / "session-12-34"));
  EXPECT_TRUE(looks_like_session_directory(dir / "work"));
  EXPECT_FALSE(looks_like_session_directory(dir / "linked")) << "a marker that is a link is not present";
  EXPECT_FALSE(looks_like_session_directory(dir / "plain"));
  EXPECT_TRUE(looks_like_session_directory(dir / "missing" / "session-1-2")) << "judged by name alone";
}

TEST(SessionRoot, UnderTheRootComponentByComponent) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "session-1-0");
  // Its text begins with the full text of root, which a plain string comparison would take for a
  // match.
  fs::create_directories(dir / "root2");
  fs::create_directory_symlink(root / "session-1-0", dir / "alias");
  EXPECT_TRUE(is_under_session_root(root, root));
  EXPECT_TRUE(is_under_session_root(root / "session-1-0", root));
  EXPECT_TRUE(is_under_session_root(dir / "alias", root)) << "taken canonically";
  EXPECT_TRUE(is_under_session_root(root / "not-yet", root)) << "an absent path is compared as given";
  EXPECT_FALSE(is_under_session_root(dir / "root2", root)) << "a sibling whose name begins with the root's";
  // By its leading components the path seems to lie under root, but the two ".." steps cancel
  // missing and root and leave the sibling root2.
  EXPECT_FALSE(is_under_session_root(root / "missing" / ".." / ".." / "root2", root));
}

// One check serves a whole listing and resolves folders within their resolved parents:
// the answers stay those of a full resolution, through links at any level.
TEST(SessionRoot, OneCheckForManyPathsResolvesThroughLinkedParents) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "session-1-0");
  fs::create_directories(dir / "outside" / "work");
  // One link leads into the root from outside and the next one out of it from inside, so the
  // spelling of a path does not tell the answer; the resolved path does.
  fs::create_directory_symlink(root, dir / "root-link");
  fs::create_directory_symlink(dir / "outside", root / "escape");
  const SessionRootCheck check(root);
  struct Case {
    fs::path path;
    bool under;
  };
  // One check object serves the whole table, so an answer it keeps from an earlier path must not
  // spoil a later one.
  const std::vector<Case> cases = {
      {root / "session-1-0", true},
      {dir / "root-link" / "session-1-0", true},
      {dir / "outside" / "work", false},
      {root / "escape" / "work", false},
      {root / "escape", false},
      {root / "session-1-0" / ".." / ".." / "outside", false},
      {dir / "root-link" / "session-1-0", true},  // asked again
  };
  for (const auto& c : cases) EXPECT_EQ(check.holds(c.path), c.under) << c.path;
  // Fatal, because the next line dereferences the result. For the missing folder the result is
  // empty, not the path as given.
  ASSERT_TRUE(check.canonical(dir / "root-link" / "session-1-0"));
  EXPECT_EQ(*check.canonical(dir / "root-link" / "session-1-0"), fs::canonical(root / "session-1-0"));
  EXPECT_FALSE(check.canonical(root / "missing"));
}

// Plain absolute texts are compared as text; every other form as the path components say.
TEST(SessionRoot, PathTextsCompareAsTheirComponents) {
  struct Case {
    std::string path, prefix;
  };
  // /ab under /a and /a/bc/d under /a/b catch a comparison that stops in the middle of a name.
  const std::vector<Case> cases = {
      {"/a/b", "/a"},    {"/a", "/a"},       {"/ab", "/a"},       {"/a", "/a/b"}, {"/a/b/", "/a"},
      {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"},   {"/a/b", "/"},  {"a/b", "a"},
      {"/a/b", "/a/"},   {"/x/a", "/a"},     {"/a/bc/d", "/a/b"}, {"", "/a"},     {"/a", ""},
  };
  // No expected values are listed: the component comparison is the reference, and the text
  // comparison must agree with it on every pair, whatever the answer is.
  for (const auto& c : cases) {
    EXPECT_EQ(path_text_starts_with(c.path, c.prefix), starts_with_components(fs::path(c.path), fs::path(c.prefix)))
        << c.path << " under " << c.prefix;
  }
  // Three dots, or a dot before a letter, make ordinary names. A component of exactly one or two
  // dots does not, and neither the bare root nor a trailing slash counts as plain.
  for (const char* plain : {"/a", "/a/b-c/d.e", "/a/...", "/.a"}) EXPECT_TRUE(is_plain_absolute_path(plain)) << plain;
  for (const char* other : {"", "/", "a/b", "/a/", "//a", "/a//b", "/a/./b", "/a/..", "/."})
    EXPECT_FALSE(is_plain_absolute_path(other)) << other;
}

// A listing looks at its folders beforehand with folder_facts_of and hands the answers to
// the root check: the answers stay those of looking each path up, through links too.
TEST(SessionRoot, FolderFactsStandInForLookups) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "session-1-0");
  fs::create_directories(dir / "outside" / "work");
  fs::create_directory_symlink(dir / "outside" / "work", root / "escape");
  fs::create_directory_symlink(root / "session-1-0", dir / "alias");
  std::ofstream(root / "file").put('x');
  std::ofstream(root / "session-1-0" / std::string(kMarkerFileName)) << session_marker_text("s1");
  fs::create_directory(dir / "outside" / "work" / std::string(kMarkerFileName));  // a folder is no marker
  struct Case {
    fs::path path;
    FolderFacts facts;
  };
  // The facts stand in the order plain, listable, marked. Plain is false for a link as well as for
  // nothing at all, and true for a regular file. The other two are answered through the link:
  // alias is not plain, yet listable and marked.
  const std::vector<Case> cases = {
      {root / "session-1-0", {true, true, true}},
      {root / "escape", {false, true}},
      {dir / "alias", {false, true, true}},
      {root / "missing", {false, false}},
      {root / "file", {true, false}},
      {dir / "outside" / "work", {true, true}},
  };
  std::map<std::string, FolderFacts> looked_at;
  for (const auto& c : cases) {
    const FolderFacts facts = folder_facts_of(c.path.string());
    EXPECT_EQ(facts.plain, c.facts.plain) << c.path;
    EXPECT_EQ(facts.listable, c.facts.listable) << c.path;
    EXPECT_EQ(facts.marked, c.facts.marked) << c.path;
    looked_at[c.path.string()] = facts;
  }
  const SessionRootCheck looking(root);
  // Gives no answer, rather than false, for a path that was not looked at beforehand: false would
  // claim that the path is a link or missing.
  const SessionRootCheck told(root, [&](const std::string& path) -> std::optional<bool> {
    auto it = looked_at.find(path);
    if (it == looked_at.end()) return std::nullopt;
    return it->second.plain;
  });
  for (const auto& c : cases) {
    EXPECT_EQ(told.holds(c.path.string()), looking.holds(c.path.string())) << c.path;
    EXPECT_EQ(told.canonical(c.path.string()), looking.canonical(c.path.string())) << c.path;
  }
  // The loop proves just that both checks agree; these two lines pin what the answer is.
  EXPECT_FALSE(told.holds(root / "escape")) << "a link out of the root";
  EXPECT_TRUE(told.holds(dir / "alias")) << "a link into the root";
}

TEST(LegacyDirectories, NameIsTheKeysSipHash) {
  // Reference values from an independent SipHash-1-3 (keys 0, 0) over the key and 0xFF.
  EXPECT_EQ(legacy_directory_name("abc"), "legacy-session-ef09e0f4895a251d");
  EXPECT_EQ(legacy_directory_name(""), "legacy-session-30406ea523c53def");
  EXPECT_EQ(legacy_directory_name("legacy-session"), "legacy-session-4c6fc838971565a4");
  EXPECT_EQ(legacy_directory_name("/home/u/.velquor/.morvanta/sessions/2026/12/14/rollout-x.jsonl"),
            "legacy-session-78a1a12d689c1f2b");
  // The number is written in hex as it stands, here in 15 digits instead of 16, so legacy names do
  // not all have the same length.
  EXPECT_EQ(legacy_directory_name("k6"), "legacy-session-4baa06003e22e8e") << "no leading zero";
}

TEST(LegacyDirectories, CreatedOnceAndShared) {
  TempDir dir;
  // Neither a nor root exists yet, so the first call has to create the parents as well.
  const fs::path root = dir / "a" / "root";
  auto first = legacy_session_directory(root, "abc");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (root / "legacy-session-ef09e0f4895a251d").string());
  EXPECT_TRUE(fs::is_directory(*first));
  auto again = legacy_session_directory(root, "abc");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_FALSE(fs::exists(*first + "/.velquor-session.json")) << "no marker in a legacy directory";

  std::ofstream(dir / "file") << "x";
  auto blocked = legacy_session_directory(dir / "file" / "root", "abc");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create session directory root: ")) << blocked.error();
}

TEST(Allocation, ManagedNamesCountUpAndRunOut) {
  TempDir dir;
  const fs::path root = dir / "root";
  // The number given becomes the first run of the name; the second run counts up from 0 past names
  // already taken.
  auto first = allocate_managed_session_directory(root, 42);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, root / "session-42-0");
  auto second = allocate_managed_session_directory(root, 42);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, root / "session-42-1");
  // With 0 and 1 taken by the two calls above, this fills 2 to 99, so all hundred names for 42 are
  // gone.
  for (int n = 2; n < 100; ++n) fs::create_directory(root / ("session-42-" + std::to_string(n)));
  // For 43 the one name without a folder is held by a file. If files were overlooked, the call
  // below would hand out session-43-0.
  std::ofstream(root / "session-43-0") << "a file occupies the name too";
  for (int n = 1; n < 100; ++n) fs::create_directory(root / ("session-43-" + std::to_string(n)));
  auto full = allocate_managed_session_directory(root, 42);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Failed to allocate a unique session directory");
  EXPECT_FALSE(allocate_managed_session_directory(root, 43));
  EXPECT_FALSE(fs::exists(root / "session-42-100"));
}

TEST(Allocation, WorkspaceFolderMustExistAndIsNeverCreated) {
  TempDir dir;
  fs::create_directories(dir / "w");
  std::ofstream(dir / "file") << "x";
  // The parent has to be there already, unlike the root of a managed session, which is created on
  // demand.
  auto made = allocate_workspace_session_directory(dir / "w", 7);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir / "w" / "session-7-0");
  auto missing = allocate_workspace_session_directory(dir / "absent", 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "workspace_directory_missing");
  EXPECT_FALSE(fs::exists(dir / "absent"));
  auto file = allocate_workspace_session_directory(dir / "file", 7);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "workspace_directory_missing");
  // A path that runs through a file cannot exist either and gets the same code as an absent
  // folder.
  auto below_file = allocate_workspace_session_directory(dir / "file" / "x", 7);
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "workspace_directory_missing");
}

TEST(Allocation, WorkspaceErrorCodes) {
  testing::LogCapture log;
  TempDir dir;
  // The folder exists, so the answers follow from the error number passed in: absent or not a
  // folder is missing, the two permission errors are denied, and EIO is unavailable.
  EXPECT_EQ(check_workspace_access(dir.path(), ENOENT), "workspace_directory_missing");
  EXPECT_EQ(check_workspace_access(dir.path(), ENOTDIR), "workspace_directory_missing");
  EXPECT_EQ(check_workspace_access(dir.path(), EACCES), "workspace_directory_permission_denied");
  EXPECT_EQ(check_workspace_access(dir.path(), EPERM), "workspace_directory_permission_denied");
  // The four conditions above are silent. Counting zero here shows that the one line found below
  // comes from EIO.
  EXPECT_EQ(log.count("new-session:workspace-inaccessible"), 0u);
  EXPECT_EQ(check_workspace_access(dir.path(), EIO), "workspace_directory_unavailable");
  EXPECT_EQ(log.count("[morvanta-command] new-session:workspace-inaccessible path=" + dir.path().string()), 1u);
}

}  // namespace
}  // namespace velquor::commands::morvanta
