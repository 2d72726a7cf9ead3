// Manifests and the guarded reading of cached files.
#include "expert_skills/manifest.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "skill_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace velquor::expert_skills {
namespace {

using testing::write_file;
using velquor::testing::TempDir;

// Every case shares one cache root with a plain file, a linked directory inside it and a second,
// linked name for the root itself, so a case differs from the others only in root, path or limit.
class CachedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "skills/a/x.md", "x");
    write_file(tmp_ / "elsewhere/secret.md", "secret");
    // The file behind this link has 6 bytes, below the limit of 10 used for it, so a refusal can
    // only come from the link.
    fs::create_directory_symlink(tmp_ / "elsewhere", root() / "skills/linked");
    // This link leads to the real root, where limit.bin exists. Reading through it must fail
    // because the root itself is a link.
    fs::create_directory_symlink(root(), tmp_ / "root-link");
    // Exactly 100 bytes, so the limits 100 and 99 fall on either side of the boundary and show
    // that the limit is inclusive.
    write_file(root() / "limit.bin", std::string(100, 'a'));
  }
  fs::path root() const { return tmp_ / "root"; }
  TempDir tmp_;
};

TEST_F(CachedFileTest, RefusesLinksUnsafePathsAndOversizedOrSpecialFiles) {
  struct Case {
    fs::path root;
    std::string path;
    std::uint64_t limit;
    std::string outcome;  // the bytes, or the error text
  };
  ASSERT_EQ(::mkfifo((root() / "skills/a/pipe").c_str(), 0600), 0);
  // Doubled slashes, an inner "." and backslashes are normalized, but a leading "./" is refused.
  // "../root/limit.bin" would end at an existing file inside the root, so its refusal depends on
  // the spelling and not on where it leads.
  const std::vector<Case> cases = {
      {root(), "skills/a/x.md", 10, "x"},
      {root(), "skills//a/./x.md", 10, "x"},
      {root(), "skills\\a\\x.md", 10, "x"},
      {root(), "limit.bin", 100, std::string(100, 'a')},
      {root(), "limit.bin", 99, "Invalid cached file size or type"},
      {root(), "skills/a", 10, "Invalid cached file size or type"},
      {root(), "skills/a/pipe", 10, "Invalid cached file size or type"},
      {root(), "skills/linked/secret.md", 10, "Cache links are forbidden"},
      {root(), "../root/limit.bin", 1000, "Unsafe cache path"},
      {root(), "./limit.bin", 1000, "Unsafe cache path"},
      {root(), "/etc/passwd", 1000, "Unsafe cache path"},
      {root(), "skills/missing.md", 10, "No such file or directory (os error 2)"},
      {tmp_ / "root-link", "limit.bin", 1000, "Unsafe cache root"},
      {tmp_ / "nowhere", "limit.bin", 1000, "Unsafe cache root"},
  };
  for (const auto& c : cases) {
    // A read that blocks (a FIFO opened for reading) would stop the test: run it in a child
    // that a deadline ends.
    int fds[2];
    // The child has its own copy of memory after the fork, so its answer must come back through a
    // pipe.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    // The alarm's default action kills the child after five seconds. _exit skips destructors and
    // exit handlers, because the fixture and the test run belong to the parent.
    if (pid == 0) {
      ::alarm(5);
      auto r = read_cached_file(c.root, c.path, c.limit);
      const std::string out = r ? *r : r.error();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    // Zero means that the last write end is closed. The parent had to close its own copy first, or
    // this loop would wait forever. Reading before waitpid also keeps a child with a long answer
    // from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by the alarm was stopped by a signal, so WIFEXITED is false.
    EXPECT_TRUE(WIFEXITED(status)) << c.path << " did not finish in time";
    EXPECT_EQ(got, c.outcome) << c.path;
  }
}

TEST(ReadyManifestFile, ReadsAbsentValidAndDamagedFiles) {
  TempDir tmp;
  // An absent manifest is a success that holds an empty optional, which callers must tell apart
  // from a read error.
  auto absent = read_ready_manifest(tmp.path(), ".velquor-experts.json");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // The second digest is just "1": neither writing nor reading checks the form of a digest.
  const ReadyManifest manifest{"f", {{"skills/a/x.md", std::string(64, '0')}, {"skills/b/c/y.md", "1"}}};
  ASSERT_TRUE(write_ready_manifest(tmp / "m.json", manifest).has_value());
  // The comparison is byte for byte, so it fixes the field order and the absence of whitespace.
  EXPECT_EQ(testing::read_file(tmp / "m.json"), R"({"fingerprint":"f","files":[{"path":"skills/a/x.md","sha256":")" +
                                                    std::string(64, '0') +
                                                    R"("},{"path":"skills/b/c/y.md","sha256":"1"}]})");
  auto read = read_ready_manifest(tmp.path(), "m.json");
  ASSERT_TRUE(read.has_value() && read->has_value()) << (read ? "" : read.error());
  EXPECT_EQ(**read, manifest);

  struct Damaged {
    std::string text;
    std::string error;
  };
  // An empty error means the text is accepted: an unknown field is ignored, while a repeated,
  // missing or null field is refused.
  const std::vector<Damaged> damaged = {
      {R"({"fingerprint":"f","files":[],"extra":1})", ""},
      {R"({"fingerprint":"f","fingerprint":"g","files":[]})", "duplicate field `fingerprint`"},
      {R"({"fingerprint":"f"})", "missing field `files`"},
      {R"({"fingerprint":null,"files":[]})", "fingerprint"},
      {R"({"fingerprint":"f","files":[]} x)", "expected end of input"},
      {R"({"fingerprint":"f","files":[{"path":"tools/a/x","sha256":"1"}]})", "Invalid shared Skill manifest path"},
  };
  for (const auto& d : damaged) {
    write_file(tmp / "d.json", d.text);
    auto r = read_ready_manifest(tmp.path(), "d.json");
    if (d.error.empty()) {
      EXPECT_TRUE(r.has_value()) << d.text;
    } else {
      ASSERT_FALSE(r.has_value()) << d.text;
      // Only a fragment is compared, since the parser may put more text around it.
      EXPECT_NE(r.error().find(d.error), std::string::npos) << r.error();
    }
  }
}

TEST(ReadyManifestFile, IsReadUpToItsLimitAndNeverWrittenBeyondIt) {
  TempDir tmp;
  // A valid manifest padded with whitespace to exactly 8 MiB, then one byte more.
  const std::string body = R"({"fingerprint":"f","files":[]})";
  // The body has 30 bytes, so 8388578 spaces bring the file to 8388608. JSON allows trailing
  // whitespace, so only the size can decide.
  write_file(tmp / "m.json", body + std::string(8 * 1024 * 1024 - body.size(), ' '));
  EXPECT_TRUE(read_ready_manifest(tmp.path(), "m.json").has_value());
  write_file(tmp / "m.json", body + std::string(8 * 1024 * 1024 - body.size() + 1, ' '));
  EXPECT_EQ(read_ready_manifest(tmp.path(), "m.json").error(), "Invalid cached file size or type");

  // A manifest its own reader would refuse is not written.
  ReadyManifest huge{"f", {}};
  // Each entry carries at least 50 bytes of path and 64 of digest, so 100000 entries pass 11 MB,
  // well over the 8 MiB limit.
  for (int i = 0; huge.files.size() < 100000; ++i) {
    huge.files.push_back({"skills/a/" + std::string(40, 'p') + std::to_string(i), std::string(64, '0')});
  }
  EXPECT_EQ(write_ready_manifest(tmp / "huge.json", huge).error(), "Skill manifest exceeds size limit");
  // The size is checked before the file is created, so no partial manifest stays behind.
  EXPECT_FALSE(fs::exists(tmp / "huge.json"));
}

TEST(SharedManifestPaths, NameTheManagedSkills) {
  struct Case {
    std::vector<std::string> paths;
    std::string outcome;  // the names joined by ",", or the error
  };
  // A path needs at least three parts: "skills", a lowercase Skill name and something below it.
  // Two files under "a" give the name once, but the same path twice is an error. "aux" is a
  // reserved device name on Windows.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"skills/a/x", "skills/a/y/z", "skills/b-2/x"}, "a,b-2"},
      {{"tools/a/x"}, "Invalid shared Skill manifest path"},
      {{"skills"}, "Missing shared Skill name"},
      {{"skills/a"}, "Invalid shared Skill manifest entry"},
      {{"skills/Foo/x"}, "Invalid shared Skill manifest entry"},
      {{"skills/velquor-experts/x"}, "Invalid shared Skill manifest entry"},
      {{"skills/a/x", "skills/a/x"}, "Invalid shared Skill manifest entry"},
      {{"skills/a/../x"}, "Unsafe skill archive path"},
      {{"skills/a/aux"}, "Nonportable skill archive path"},
  };
  for (const auto& c : cases) {
    std::vector<CachedFile> files;
    for (const auto& p : c.paths) files.push_back({p, "0"});
    auto r = validate_shared_skill_manifest(files);
    std::string got;
    if (r) {
      for (const auto& n : *r) got += (got.empty() ? "" : ",") + n;
    } else {
      got = r.error();
    }
    EXPECT_EQ(got, c.outcome);
  }
}

// The list covers only Skill "a". "user-own" lies beside it unlisted, so every accepted check also
// shows that foreign Skills are ignored.
class VerifySharedSkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home() / "skills/a/x.md", "x");
    write_file(home() / "skills/a/sub/y.md", "y");
    write_file(home() / "skills/user-own/z.md", "z");
    files_ = {{"skills/a/x.md", sha256_hex("x")}, {"skills/a/sub/y.md", sha256_hex("y")}};
  }
  fs::path home() const { return tmp_ / "home"; }
  TempDir tmp_;
  std::vector<CachedFile> files_;
};

TEST_F(VerifySharedSkillsTest, AcceptsExactlyTheListedFiles) {
  EXPECT_TRUE(verify_shared_skills(home(), files_));
  EXPECT_TRUE(verify_shared_skills(home(), {}));
  // Even an empty list needs an existing home.
  EXPECT_FALSE(verify_shared_skills(tmp_ / "no-home", {}));

  // Each change is undone before the next one, so every refusal has a single cause.
  write_file(home() / "skills/a/extra.md", "e");
  EXPECT_FALSE(verify_shared_skills(home(), files_)) << "one file more";
  fs::remove(home() / "skills/a/extra.md");

  // The size stays the same, so only the digest can reveal the change.
  write_file(home() / "skills/a/x.md", "X");
  EXPECT_FALSE(verify_shared_skills(home(), files_)) << "one byte changed";
  write_file(home() / "skills/a/x.md", "x");

  fs::create_directory_symlink(tmp_.path(), home() / "skills/a/link");
  EXPECT_FALSE(verify_shared_skills(home(), files_)) << "a link inside";
  fs::remove(home() / "skills/a/link");

  ASSERT_EQ(::mkfifo((home() / "skills/a/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(verify_shared_skills(home(), files_)) << "a FIFO inside";
  std::vector<CachedFile> with_pipe = files_;
  // Listed with the digest of empty input, the FIFO would match if it were treated as an empty
  // file.
  with_pipe.push_back({"skills/a/pipe", sha256_hex("")});
  EXPECT_FALSE(verify_shared_skills(home(), with_pipe)) << "a FIFO is never read";
  fs::remove(home() / "skills/a/pipe");

  // Where the file system ignores letter case, the listed path would still open, so the stored
  // spelling has to be compared too.
  fs::rename(home() / "skills/a", home() / "skills/A");
  EXPECT_FALSE(verify_shared_skills(home(), files_)) << "only under another letter case";
}

TEST_F(VerifySharedSkillsTest, CachedFilesMatchLooksOnlyAtTheListedFiles) {
  write_file(home() / "skills/a/extra.md", "e");
  EXPECT_TRUE(cached_files_match(home(), files_));
  EXPECT_TRUE(cached_files_match(home(), {}));
  auto changed = files_;
  changed[0].sha256 = sha256_hex("other");
  EXPECT_FALSE(cached_files_match(home(), changed));
  // The path leads to the right file with the right digest and still fails because of its "..".
  changed[0] = {"skills/a/../a/x.md", sha256_hex("x")};
  EXPECT_FALSE(cached_files_match(home(), changed));
}

}  // namespace
}  // namespace velquor::expert_skills
