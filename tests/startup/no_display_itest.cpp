// A start without a display it can open (none named, or one named with nothing there):
// building the application fails with the start-up's own text and the reason naming what
// was tried, in the log and on the error stream, and the process ends with the code of a
// failed build. GTK says nothing of its own and ends nothing itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace velquor::testing {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct DisplayCase {
  const char* name;
  // The display variables of the start; the others are removed.
  std::vector<std::string> display_env;
  std::string reason;
};

class NoDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, AStartWithoutAUsableDisplayEndsAsAFailedBuildNamingWhatItTried) {
  const auto& c = GetParam();
  TempDir dir;
  const auto errors = dir / "errors.txt";
  std::vector<std::string> env = c.display_env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program_path().string();
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

  const std::string reason = "error while building Velquor: " + c.reason;
  EXPECT_EQ(WEXITSTATUS(status), 101) << "the code of a failed build";
  const std::string said = read_text(errors);
  EXPECT_NE(said.find(reason + "\n"), std::string::npos) << said;
  EXPECT_EQ(occurrences(said, "cannot open display"), 1u) << "GTK reports nothing of its own:\n" << said;
  EXPECT_TRUE(wait_for_log("[ERROR][velquor] " + reason, 0ms)) << read_log();
}

// Nothing answers on display 999 or on the Wayland socket named below.
INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplay,
    ::testing::Values(DisplayCase{"NoneNamed", {}, "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
                      DisplayCase{"AnXDisplayWithNothingThere", {"DISPLAY=:999"}, "cannot open display: :999"},
                      DisplayCase{"BothWithNothingThere",
                                  {"DISPLAY=:999", "WAYLAND_DISPLAY=velquor-no-such-wayland"},
                                  "cannot open display: velquor-no-such-wayland, :999"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velquor::testing
