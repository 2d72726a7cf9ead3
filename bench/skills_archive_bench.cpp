// Inspection and extraction of a large skill package against `bsdtar -x` of the same
// archive, measured in the same run. Prints the ratio (our time / bsdtar's time).
//
//   ninja -C build benches && build/bin/skills_archive_bench
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "expert_skills/archive.hpp"

namespace fs = std::filesystem;

// posix_spawnp takes the child's environment explicitly, so bsdtar gets this process's own.
extern char** environ;

namespace {

// Both benchmarks count 1500 × 32768 = 49,152,000 uncompressed bytes per iteration; the small
// SKILL.md is left out of that figure.
constexpr int kFiles = 1500;
constexpr std::size_t kFileBytes = 32 * 1024;

// Set once by make_archive before the benchmarks run. g_bytes holds the same archive as the file
// at g_archive: one side takes it from memory, the other from disk.
fs::path g_root;
fs::path g_archive;
std::string g_bytes;

// Text that compresses about as well as documentation and scripts do.
std::string sample_text(std::mt19937& rng, std::size_t size) {
  static const char* words[] = {"skill",  "expert", "table",  "chart", "value", "report", "=",  "(",    ")",    "\n",
                                "import", "def",    "return", "for",   "in",    "the",    "of", "数据", "分析", "0.5"};
  std::string out;
  while (out.size() < size) {
    out += words[rng() % (sizeof words / sizeof *words)];
    out += ' ';
  }
  // The last word usually overshoots, so the text is cut to exactly the size that the byte counts
  // assume.
  out.resize(size);
  return out;
}

void make_archive() {
  g_root = fs::temp_directory_path() / ("skills-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root);
  g_archive = g_root / "large.zip";
  int error = 0;
  zip_t* archive = zip_open(g_archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A fixed seed gives the same texts on every run, so results can be compared between runs.
  std::mt19937 rng(42);
  // Must outlive zip_close: the sources below only point into these strings (last argument 0), and
  // libzip reads them when it closes the archive. The vector is filled before any pointer is
  // taken, since growing it could move them.
  std::vector<std::string> contents;
  contents.push_back("---\nname: large\ndescription: A large Skill for the benchmark.\n---\n# Large\n");
  for (int i = 0; i < kFiles; ++i) contents.push_back(sample_text(rng, kFileBytes));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // Entry 0 is the manifest; the others spread over 20 directories of 75 files, e.g. 21 becomes
    // docs/part1/file21.md.
    const std::string name =
        i == 0 ? "SKILL.md" : "docs/part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".md";
    zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
    const auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  // The archive is written here, so it can be read back only afterwards.
  zip_close(archive);
  std::ifstream in(g_archive, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  g_bytes = s.str();
}

void BM_InspectAndExtract(benchmark::State& state) {
  const fs::path stage = g_root / "stage";
  for (auto _ : state) {
    // Each iteration starts from an empty stage, and clearing the previous one's files stays out
    // of the measured time.
    state.PauseTiming();
    fs::remove_all(stage);
    fs::create_directories(stage / "skills");
    state.ResumeTiming();
    auto result = velquor::expert_skills::inspect_skill_archive(g_bytes, stage);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles *
                          static_cast<std::int64_t>(kFileBytes));
}

void BM_BsdtarExtract(benchmark::State& state) {
  const fs::path target = g_root / "bsdtar";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    std::string archive = g_archive.string(), dir = target.string();
    char* argv[] = {const_cast<char*>("bsdtar"),
                    const_cast<char*>("-xf"),
                    archive.data(),
                    const_cast<char*>("-C"),
                    dir.data(),
                    nullptr};
    pid_t pid = 0;
    // The time measured includes starting the process and waiting for its end. The error comes
    // back as the return value, and pid is valid only when that is 0.
    if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("bsdtar not found");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("bsdtar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles *
                          static_cast<std::int64_t>(kFileBytes));
}

// Keeps the mean real time of every benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregate rows and runs without iterations are skipped; with repetitions, the last one's
      // time stays.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes first because both benchmarks use the globals it fills.
  make_archive();
  // Real time is needed because bsdtar's work happens in a child process, outside this thread's
  // CPU time. It also adds the "/real_time" suffix that the lookups below rely on.
  benchmark::RegisterBenchmark("BM_BsdtarExtract", BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_InspectAndExtract", BM_InspectAndExtract)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_InspectAndExtract/real_time");
  const auto theirs = reporter.times.find("BM_BsdtarExtract/real_time");
  // A filter on the command line can leave one of them out; then no ratio is printed. Both times
  // are in milliseconds, so 300 against 200 gives 1.50.
  if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0) {
    std::printf("archive: %zu bytes, %d files of %zu bytes\n", g_bytes.size(), kFiles, kFileBytes);
    std::printf("ratio inspect_skill_archive / bsdtar -x = %.2f\n", ours->second / theirs->second);
  }
  fs::remove_all(g_root);
  return 0;
}
