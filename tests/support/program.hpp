#pragma once
// Starting the real program (build/bin/velquor) in end-to-end tests, and looking at its
// windows on the virtual display.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquor::testing {

using namespace std::chrono_literals;

std::filesystem::path program_path();

// Runs a command to its end and answers its standard output (trailing blanks trimmed),
// none when it failed or exceeded `limit`.
std::optional<std::string> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 20s);

class Program {
 public:
  // Starts the program with `args` (after the program path).
  explicit Program(const std::vector<std::string>& args = {});
  ~Program();  // kills the program when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  // The exit code once the program has ended within `limit`; none otherwise (128 + signal
  // for a program ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);
  bool running();

 private:
  int pid_ = -1;
  std::optional<int> code_;
};

// The title of the program's window.
inline const std::string kWindowTitle = "Velquor";

// The X window ids of visible windows titled exactly `title`.
std::vector<std::string> visible_windows(const std::string& title);
// Waits until exactly one visible window has the title (true), or until `limit`.
bool wait_for_visible_window(const std::string& title, std::chrono::milliseconds limit = 20s);
bool wait_for_no_visible_window(const std::string& title, std::chrono::milliseconds limit = 20s);
// Asks the window manager to close the window titled `title`, as its close button does, until
// no such window is visible (true) or `limit` passes.
bool close_window_like_a_user(const std::string& title, std::chrono::milliseconds limit = 20s);

// The program's log file in the test's private home.
std::filesystem::path log_file_path();
std::string read_log();
// Waits until the log holds `text`.
bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 20s);

}  // namespace velquor::testing
