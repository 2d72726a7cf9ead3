// The executable's two modes. As the crash-report server it maps none of the desktop stack;
// otherwise it runs the desktop module from its own folder, and says so plainly when that
// module is missing or broken (taking none from the working folder or the library path).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "crash_report/rendezvous.hpp"
#include "desktop_module.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace velquor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProcessModes, TheCrashReportServerMapsNoneOfTheDesktopStack) {
  const std::string name = "modes" + std::to_string(::getpid());
  const auto socket = crash_report::socket_path(name);
  ASSERT_TRUE(socket) << socket.error();
  testing::Program server({"--crash-reporter-server=" + name});
  // Its socket shows that the server is past its start-up, waiting for its client.
  for (int i = 0; i < 500 && !fs::exists(*socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(*socket));
  const std::string maps = read_text(fs::path("/proc") / std::to_string(server.pid()) / "maps");
  ASSERT_NE(maps.find("/velquor\n"), std::string::npos) << maps;
  for (const char* library : {kDesktopModuleName, "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3",
                              "libglib-2.0", "libsoup", "libicu", "libsecret"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
  ::kill(server.pid(), SIGTERM);
  (void)server.wait_exit();
  fs::remove(*socket);
}

struct Ended {
  int code = -1;
  std::string errors;
};

// Runs `program` in `folder` with the library path set to `library_path`, to its end.
Ended run_in(const fs::path& program, const fs::path& folder, const fs::path& library_path, const fs::path& errors) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + library_path.string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(errors)};
}

TEST(ProcessModes, AMissingOrBrokenDesktopModuleIsAClearError) {
  const fs::path built = testing::program_path().parent_path();
  ASSERT_TRUE(fs::exists(built / kDesktopModuleName));
  const struct {
    std::string name;
    std::optional<fs::path> module;  // copied beside the executable
    std::string contents;            // written there instead, when no module is copied
    std::string error;
  } cases[] = {
      {"missing", std::nullopt, "", "No such file or directory"},
      {"not a library", std::nullopt, "not a library", "velquor-desktop.so"},
      {"without the entry", fs::path("/usr/lib/x86_64-linux-gnu/libz.so.1"), "", "no entry velquor_desktop_main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("modes");
    fs::copy_file(testing::program_path(), dir / "velquor");
    if (c.module)
      fs::copy_file(*c.module, dir / kDesktopModuleName);
    else if (!c.contents.empty())
      std::ofstream(dir / kDesktopModuleName) << c.contents;
    // The real module lies in the working folder and on the library path: neither is used.
    const Ended ended = run_in(dir / "velquor", built, built, dir / "errors.txt");
    EXPECT_EQ(ended.code, kDesktopModuleFailure) << ended.errors;
    EXPECT_TRUE(ended.errors.starts_with("velquor: the desktop program cannot be loaded: ")) << ended.errors;
    EXPECT_NE(ended.errors.find(c.error), std::string::npos) << ended.errors;
    if (c.name == "missing") {
      EXPECT_NE(ended.errors.find((dir / kDesktopModuleName).string()), std::string::npos) << ended.errors;
    }
  }
}

}  // namespace
}  // namespace velquor
