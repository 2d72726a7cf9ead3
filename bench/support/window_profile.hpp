#pragma once
// Profiles of the program while a window bench measures a step: the processes the bench started
// (the driver, the program and its web processes) and `perf record` of them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velquor::bench {

// The processes below this one (the driver, the program, its web processes).
inline std::vector<pid_t> descendants() {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// With VELQUOR_BENCH_PROFILE=<folder>, `perf record -g` of the program and its web processes on
// the monotonic clock from its making to its end, into <folder>/<name>.data.
class Profile {
 public:
  explicit Profile(const std::string& name) {
    const char* folder = std::getenv("VELQUOR_BENCH_PROFILE");
    if (!folder || !*folder) return;
    std::string pids;
    for (const pid_t p : descendants()) pids += (pids.empty() ? "" : ",") + std::to_string(p);
    const std::string out = (std::filesystem::path(folder) / (name + ".data")).string();
    std::vector<std::string> argv{"perf", "record", "-g", "-k", "mono", "-q", "-o", out, "-p", pids};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, "perf", nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Profile() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace velquor::bench
