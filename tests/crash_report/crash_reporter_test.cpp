// The crash reporter end to end: a test program crashes on purpose under it; its server
// writes a dump that the system debugger loads with the program's own function names on
// the crashing thread, and the stand-in intake receives the crash event with the dump.
// And the server's lifetime: it ends when its client is silent, has said goodbye or never
// came.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "standin_service/service_process.hpp"
#include "support/build_paths.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path probe_path() { return fs::path(VELQUOR_BIN_DIR) / "velquor_crash_probe"; }
fs::path dump_dir() { return fs::path(std::getenv("XDG_CACHE_HOME")) / "cn.velquor" / "Crashes"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A started probe with its standard output in a file.
struct Probe {
  pid_t pid = -1;
  fs::path out;
  Probe(const std::string& mode, const fs::path& out_file, const std::vector<std::string>& env_extra) : out(out_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = probe_path().string();
    std::string m = mode;
    char* argv[] = {program.data(), m.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Probe() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The wait status once the probe has ended within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // The pid of its crash-report server, once it printed it.
  pid_t server(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::smatch m;
      const std::string text = read_file(out);
      if (std::regex_search(text, m, std::regex("server (\\d+)"))) return std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// True when the process has ended (gone, or a zombie nobody reaped yet).
bool process_ended(pid_t pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::optional<double> seconds_until_ended(pid_t pid, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    if (process_ended(pid)) return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The minidump's stream of that type (rva and size); none when absent.
std::optional<std::pair<std::uint32_t, std::uint32_t>> stream(const std::string& dump, std::uint32_t type) {
  const auto count = u32(dump, 8), dir = u32(dump, 12);
  for (std::uint32_t i = 0; i < count; ++i)
    if (u32(dump, dir + 12 * i) == type) return std::pair{u32(dump, dir + 12 * i + 8), u32(dump, dir + 12 * i + 4)};
  return std::nullopt;
}

// The build id `readelf -n` names for the file, as lower-case hex.
std::string readelf_build_id(const fs::path& file) {
  const auto text = run_command({"readelf", "-n", file.string()});
  std::smatch m;
  if (!text || !std::regex_search(*text, m, std::regex("Build ID: ([0-9a-f]+)"))) return "";
  return m[1];
}

// The build ids that the dump's module list gives a module whose path ends with `name`.
std::string dumped_build_id(const std::string& dump, const std::string& name) {
  const auto modules = stream(dump, 4);
  if (!modules) return "";
  const auto count = u32(dump, modules->first);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto e = modules->first + 4 + 108 * i;
    const auto name_at = u32(dump, e + 20);
    const auto bytes = u32(dump, name_at);
    std::string path;
    for (std::uint32_t k = 0; k < bytes; k += 2) path += dump[name_at + 4 + k];
    if (!path.ends_with("/" + name)) continue;
    const auto cv_size = u32(dump, e + 76), cv_at = u32(dump, e + 80);
    if (u32(dump, cv_at) != 0x4c457042) return "bad signature";
    std::string hex;
    for (std::uint32_t k = 4; k < cv_size; ++k)
      hex += fmt::format("{:02x}", static_cast<unsigned char>(dump[cv_at + k]));
    return hex;
  }
  return "";
}

class CrashReporter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new StandinService();
    dir_ = new TempDir("velquor-crash");
    deployment_ = new fs::path(service_->write_deployment(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete deployment_;
    delete dir_;
  }
  void SetUp() override {
    service_->request("POST", "/__control/crash-reports/reset");
    std::error_code ec;
    fs::remove_all(dump_dir(), ec);
  }
  std::vector<std::string> env() const {
    return {"VELQUOR_DEPLOYMENT=" + deployment_->string(),
            "VELQUOR_CA_BUNDLE=" + service_->ca_file(),
            "HTTPS_PROXY=",
            "https_proxy=",
            "HTTP_PROXY=",
            "http_proxy="};
  }
  nlohmann::json reports() const {
    return nlohmann::json::parse(service_->request("GET", "/__control/crash-reports").body);
  }
  nlohmann::json wait_for_reports(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = Clock::now() + limit;
    auto r = reports();
    while (r.size() < n && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r = reports();
    }
    return r;
  }
  fs::path out(const std::string& name) const { return dir_->path() / name; }

  static StandinService* service_;
  static TempDir* dir_;
  static fs::path* deployment_;
};
StandinService* CrashReporter::service_ = nullptr;
TempDir* CrashReporter::dir_ = nullptr;
fs::path* CrashReporter::deployment_ = nullptr;

TEST_F(CrashReporter, ACrashLeavesADumpTheDebuggerReadsAndReachesTheIntake) {
  struct Case {
    std::string mode;
    int signo;
    std::vector<std::string> frames;  // our functions on the crashing thread, innermost first
    std::string crashed_file;         // the file of the crashing code, beside the probe
  };
  const Case cases[] = {
      {"worker-null-write", SIGSEGV, {"probe_write_through_null", "probe_worker"}, "velquor_crash_probe"},
      {"main-abort", SIGABRT, {"probe_abort_on_main", "main"}, "velquor_crash_probe"},
      {"module-null-write", SIGSEGV, {"probe_module_write_through_null", "main"}, "velquor_crash_probe_module.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SetUp();
    Probe probe(c.mode, out(c.mode + ".out"), env());
    const pid_t server = probe.server();
    ASSERT_GT(server, 0) << read_file(probe.out);
    // The probe dies of its own signal, as it would without the reporter.
    const auto status = probe.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), c.signo);

    const auto received = wait_for_reports(1);
    ASSERT_EQ(received.size(), 1u) << received.dump();
    const auto& report = received[0];
    EXPECT_EQ(report["problems"], nlohmann::json::array()) << report.dump();
    EXPECT_EQ(report["project"], "3");
    EXPECT_EQ(report["event"]["release"], "velquor@0.11.1");
    EXPECT_EQ(report["event"]["environment"], "production");
    EXPECT_EQ(report["event"]["level"], "fatal");
    EXPECT_EQ(report["event"]["extra"]["event.process"], "crash-reporter");
    EXPECT_EQ(report["event"]["exception"]["signal"], c.signo);
    ASSERT_TRUE(report["minidump"].is_object()) << report.dump();
    EXPECT_TRUE(seconds_until_ended(server, std::chrono::seconds(5))) << "the server outlives its report";

    // One private dump whose bytes the intake received.
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dump_dir())) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dump_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dumps[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dump = read_file(dumps[0]);
    EXPECT_EQ(report["minidump"]["size"], dump.size());
    EXPECT_EQ(report["minidump"]["name"], dumps[0].filename().string());
    ASSERT_EQ(dump.substr(0, 4), "MDMP");
    const auto exception = stream(dump, 6);
    ASSERT_TRUE(exception);
    EXPECT_EQ(u32(dump, exception->first + 8), static_cast<std::uint32_t>(c.signo));
    for (const auto& file : {std::string("velquor_crash_probe"), c.crashed_file}) {
      const auto build_id = readelf_build_id(probe_path().parent_path() / file);
      ASSERT_FALSE(build_id.empty()) << file;
      EXPECT_EQ(dumped_build_id(dump, file), build_id) << file;
    }

    // The debugger loads it with the program and shows the crashing thread's stack.
    const auto backtrace =
        run_command({"lldb", "--batch", "--core", dumps[0].string(), probe_path().string(), "-o", "thread backtrace"},
                    std::chrono::seconds(60));
    ASSERT_TRUE(backtrace);
    std::size_t at = 0;
    for (const auto& frame : c.frames) {
      const auto found = backtrace->find(frame, at);
      ASSERT_NE(found, std::string::npos) << frame << " missing in\n" << *backtrace;
      at = found + frame.size();
    }
  }
}

TEST_F(CrashReporter, TheServerEndsWhenItsClientFallsSilentOrSaysGoodbye) {
  {
    Probe probe("idle", out("idle.out"), env());
    const pid_t server = probe.server();
    ASSERT_GT(server, 0);
    // Alive while pings come.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(process_ended(server));
    ::kill(probe.pid, SIGSTOP);
    const auto ended = seconds_until_ended(server, std::chrono::seconds(8));
    ASSERT_TRUE(ended) << "the server outlived a silent client";
    EXPECT_GT(*ended, 3.0);
    EXPECT_LT(*ended, 6.5);
    ::kill(probe.pid, SIGCONT);
  }
  {
    Probe probe("goodbye", out("goodbye.out"), env());
    const pid_t server = probe.server();
    ASSERT_GT(server, 0);
    const auto ended = seconds_until_ended(server, std::chrono::seconds(8));
    ASSERT_TRUE(ended);
    EXPECT_LT(*ended, 1.5) << "a goodbye ends the server at once";
  }
  EXPECT_EQ(reports().size(), 0u);
  EXPECT_FALSE(fs::exists(dump_dir()) && !fs::is_empty(dump_dir()));
}

TEST_F(CrashReporter, TheProgramAsAServerWithoutAClientEndsWithinTheStaleTime) {
  for (const char* argument :
       {"--crash-reporter-server=x", "--crash-reporter-server=", "--crash-reporter-server=../x"}) {
    SCOPED_TRACE(argument);
    const auto start = Clock::now();
    Program program({argument});
    const auto code = program.wait_exit(std::chrono::seconds(8));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took, 8.0);  // the stale time and the start of a large program on a busy machine
  }
  // Nothing was written: no log, no dump.
  EXPECT_FALSE(fs::exists(log_file_path()));
  EXPECT_FALSE(fs::exists(dump_dir()));
}

}  // namespace
}  // namespace velquor::testing
