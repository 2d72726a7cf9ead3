#include "support/program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/folders.hpp"
#include "support/build_paths.hpp"

extern char** environ;

namespace velquor::testing {
namespace {

template <typename F>
bool poll_until(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

int spawn(const std::vector<std::string>& argv, int* out_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (out_fd) {
    if (::pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd) {
    ::close(pipe_fds[1]);
    *out_fd = pipe_fds[0];
  }
  return rc == 0 ? pid : -1;
}

std::optional<int> reap(int pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  poll_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

}  // namespace

std::filesystem::path program_path() { return std::filesystem::path(VELQUOR_BIN_DIR) / "velquor"; }

std::optional<std::string> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int fd = -1;
  const int pid = spawn(argv, &fd);
  if (pid < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto code = reap(pid, limit);
  if (!code) {
    ::kill(pid, SIGKILL);
    reap(pid, 5s);
    return std::nullopt;
  }
  if (*code != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Program::Program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, nullptr);
}

Program::~Program() {
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    reap(pid_, 5s);
  }
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  if (!code_ && pid_ > 0) code_ = reap(pid_, limit);
  return code_;
}

bool Program::running() { return !wait_exit(0ms).has_value(); }

namespace {

// xdotool matches names without regard to case, and GTK names a window without a title of
// its own after the program ("velquor"): the tooltip of a button under the pointer, a popup
// menu. Those are not the program's windows as a person sees them; they are the ones the
// window manager does not manage (override-redirect).
bool managed_window_titled(const std::string& id, const std::string& title) {
  auto info = run_command({"xwininfo", "-id", id}, 5s);
  if (!info) return false;
  return info->find(" \"" + title + "\"\n") != std::string::npos &&
         info->find("Override Redirect State: no") != std::string::npos;
}

}  // namespace

std::vector<std::string> visible_windows(const std::string& title) {
  // xdotool exits 1 when nothing matches, and also when a window it walks past is destroyed
  // meanwhile (a tooltip, a menu: X error BadWindow), so a search that found nothing is made
  // again before it counts.
  std::optional<std::string> out;
  for (int attempt = 0; attempt < 3 && !out; ++attempt)
    out = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 5s);
  std::vector<std::string> ids;
  if (!out) return ids;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && managed_window_titled(line, title)) ids.push_back(line);
  return ids;
}

bool wait_for_visible_window(const std::string& title, std::chrono::milliseconds limit) {
  return poll_until([&] { return visible_windows(title).size() == 1; }, limit);
}

bool wait_for_no_visible_window(const std::string& title, std::chrono::milliseconds limit) {
  return poll_until([&] { return visible_windows(title).empty(); }, limit);
}

bool close_window_like_a_user(const std::string& title, std::chrono::milliseconds limit) {
  // The window manager is asked through the windows it lists, so a request right after the
  // window appeared is tried again until it has taken the window over. Once asked, it is not
  // asked again: a busy program would handle a second request late and close the window once
  // more after the test has brought it back.
  const auto end = std::chrono::steady_clock::now() + limit;
  if (!poll_until([&] { return run_command({"wmctrl", "-c", title}, 5s).has_value(); }, limit)) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return poll_until([&] { return visible_windows(title).empty(); }, std::max(left, 0ms));
}

std::filesystem::path log_file_path() { return *platform::folders::app_log_dir() / "velquor.log"; }

std::string read_log() {
  std::ifstream in(log_file_path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) {
  return poll_until([&] { return read_log().find(text) != std::string::npos; }, limit);
}

}  // namespace velquor::testing
