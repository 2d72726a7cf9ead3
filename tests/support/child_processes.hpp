#pragma once
// The running children of a process, by their name as /proc/<pid>/stat gives it (the first 15
// bytes of the executable's name): the program's web processes, the engines a test started.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velquor::testing {

// The pids of the processes whose parent is `parent` and whose name is `name`; ended ones
// that wait to be reaped are left out.
inline std::vector<int> children_named(int parent, const std::string& name) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int of = 0;
    rest >> state >> of;
    if (of == parent && state != "Z") out.push_back(std::stoi(pid));
  }
  return out;
}

}  // namespace velquor::testing
