// The build-time generator, run as the build runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace velquor::assets {
namespace {

namespace fs = std::filesystem;

// Each test fills a small page folder, runs the real generator on it as a separate process, and
// judges the run by its exit code, its printed text and the files it wrote. Running twice into the
// same output folder reaches the cache left by the first run, while a new folder name starts from
// nothing. The input is the same every time, so outputs can be compared byte for byte.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, std::string_view text) {
  // An ofstream does not create folders, so the parents must exist before the file is opened.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct ToolRun {
  int exit_code;
  std::string output;
};

// Goes through the shell. Paths are quoted, but extra is not, so "--jobs 8" splits into two
// arguments. It follows the fixed options, which lets a test give --prefix a second time.
ToolRun run_assetgen(const fs::path& dist, const fs::path& out, const std::string& extra = "") {
  // Lies beside the output folder, not in it: the shell opens the log before the generator starts,
  // when that folder may not exist yet.
  const fs::path log = out.string() + ".log";
  const std::string command = std::string("'") + VELQUOR_BIN_DIR + "/velquor_assetgen' --dist '" + dist.string() +
                              "' --out '" + out.string() + "' --prefix sample --depfile '" + out.string() +
                              "/sample.d' " + extra + " > '" + log.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // system returns a wait status, from which the exit code must be extracted. If the shell did not
  // exit normally the result is -1, which matches no expected code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(log)};
}

class AssetgenTest : public ::testing::Test {
 protected:
  // Must stay declared before dist, which is built from it, because members are initialised in
  // order of declaration.
  testing::TempDir dir{"assetgen"};
  fs::path dist = dir / "dist";

  // Makes 43 files: the page, a font, 40 scripts and one file in a dot folder. The scripts grow by
  // 37 characters each, from 500 x's in chunk-0 to 1,943 in chunk-39.
  void SetUp() override {
    write_text(dist / "index.html", "<!doctype html><script type=module src=/assets/a.js></script>");
    // The fixed seed gives the same noise in every run, and noise hardly compresses, unlike the
    // repetitive scripts.
    std::mt19937 rng(11);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    write_text(dist / "assets/font.woff2", noise);
    for (int i = 0; i < 40; ++i)
      write_text(dist / ("assets/chunk-" + std::to_string(i) + ".js"),
                 "export const value" + std::to_string(i) + " = " + std::string(500 + i * 37, 'x') + ";\n");
    write_text(dist / ".well-known/info.txt", "dot folder");
  }
};

TEST_F(AssetgenTest, OutputDependsOnlyOnTheFolder) {
  // With one job and with eight, files may finish in a different order, which must not show in the
  // output.
  ASSERT_EQ(run_assetgen(dist, dir / "one", "--jobs 1").exit_code, 0);
  ASSERT_EQ(run_assetgen(dist, dir / "two", "--jobs 8").exit_code, 0);
  for (const char* name : {"sample_table.cpp", "sample.bin", "sample_accessor.cpp"})
    EXPECT_EQ(read_text(dir / "one" / name), read_text(dir / "two" / name)) << name;

  // A second run reuses the cached streams and still writes the same table.
  const std::string bin = read_text(dir / "one/sample.bin");
  ASSERT_EQ(run_assetgen(dist, dir / "one").exit_code, 0);
  EXPECT_EQ(read_text(dir / "one/sample.bin"), bin);
  EXPECT_NE(read_text(dir / "one/sample_table.cpp").find("\"/.well-known/info.txt\"sv"), std::string::npos);
  // One script hash per .js file.
  const std::string table = read_text(dir / "one/sample_table.cpp");
  std::size_t hashes = 0;
  for (auto pos = table.find("'sha256-"); pos != std::string::npos; pos = table.find("'sha256-", pos + 1)) ++hashes;
  EXPECT_EQ(hashes, 40u);
}

TEST_F(AssetgenTest, DamagedCacheEntryIsNotUsed) {
  ASSERT_EQ(run_assetgen(dist, dir / "out").exit_code, 0);
  const std::string bin = read_text(dir / "out/sample.bin");
  // Counted so that an empty cache folder cannot let the test pass without anything damaged.
  int damaged = 0;
  for (const auto& e : fs::directory_iterator(dir / "out/sample-cache")) {
    // The entry keeps its name and half its bytes, so its mere presence must not be enough for
    // reuse.
    fs::resize_file(e.path(), fs::file_size(e.path()) / 2);
    ++damaged;
  }
  ASSERT_EQ(damaged, 43);  // one per file
  ASSERT_EQ(run_assetgen(dist, dir / "out").exit_code, 0);
  EXPECT_EQ(read_text(dir / "out/sample.bin"), bin);
}

TEST_F(AssetgenTest, DependencyFileNamesEveryFileAndFolder) {
  ASSERT_EQ(run_assetgen(dist, dir / "out").exit_code, 0);
  const std::string depfile = read_text(dir / "out/sample.d");
  EXPECT_TRUE(depfile.starts_with((dir / "out/sample_table.cpp").string() + ":"));
  std::set<std::string> named;
  // Takes what follows the first colon, split at white space. The backslashes that continue a line
  // come out as words of their own and are dropped.
  std::istringstream words(depfile.substr(depfile.find(':') + 1));
  for (std::string word; words >> word;)
    if (word != "\\") named.insert(word);
  // Naming the folders lets the build notice an added file, which changes a folder's time but no
  // file already named.
  EXPECT_EQ(named.size(), 43u + 3u);  // the files, the folder and its two subfolders
  for (const fs::path& p : {dist, dist / "assets", dist / ".well-known", dist / "index.html",
                            dist / "assets/chunk-39.js", dist / ".well-known/info.txt"})
    EXPECT_TRUE(named.contains(p.string())) << p;
}

TEST_F(AssetgenTest, RefusesWhatItCannotEmbed) {
  // Opening a pipe for reading normally blocks until a writer appears, so the generator has to
  // recognise it by type first.
  ASSERT_EQ(::mkfifo((dist / "assets/pipe").c_str(), 0600), 0);
  const ToolRun fifo = run_assetgen(dist, dir / "out");
  EXPECT_EQ(fifo.exit_code, 1);
  EXPECT_NE(fifo.output.find("not a regular file"), std::string::npos) << fifo.output;
  EXPECT_FALSE(fs::exists(dir / "out/sample.d"));  // the build runs it again next time

  const ToolRun missing = run_assetgen(dir / "nowhere", dir / "out2");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("not a folder"), std::string::npos) << missing.output;

  const ToolRun bad_prefix = run_assetgen(dist, dir / "out3", "--prefix 9lives");
  // A bad option gives 2, while unusable input gives 1.
  EXPECT_EQ(bad_prefix.exit_code, 2);

  // Left in place, the pipe could cause the failure instead of the bad name.
  fs::remove(dist / "assets/pipe");
  // The byte 0xff never occurs in UTF-8.
  write_text(dist / "assets/bad-\xff.js", "x");
  const ToolRun bad_name = run_assetgen(dist, dir / "out4");
  EXPECT_EQ(bad_name.exit_code, 1);
  EXPECT_NE(bad_name.output.find("not UTF-8"), std::string::npos) << bad_name.output;
}

}  // namespace
}  // namespace velquor::assets
