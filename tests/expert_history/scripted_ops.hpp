#pragma once
// A FileOps that records every operation and can refuse chosen ones.
#include <signal.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "expert_history/file_ops.hpp"

namespace velquor::expert_history::testing {

class ScriptedOps : public FileOps {
 public:
  std::vector<std::pair<FileOperation, fs::path>> seen;

  // Refuses the n-th (1-based) operation of this kind with `error`, without performing it.
  void fail_on(FileOperation operation, int occurrence, std::error_code error) {
    failures_[{operation, occurrence}] = error;
  }
  int count(FileOperation operation) const {
    int n = 0;
    for (const auto& [op, path] : seen) n += op == operation;
    return n;
  }

 protected:
  void observe(FileOperation operation, const fs::path& path, Phase phase) override {
    if (phase == Phase::before) seen.emplace_back(operation, path);
  }
  std::error_code inject(FileOperation operation, const fs::path&) override {
    const auto it = failures_.find({operation, count(operation)});
    return it == failures_.end() ? std::error_code{} : it->second;
  }

 private:
  std::map<std::pair<FileOperation, int>, std::error_code> failures_;
};

inline std::error_code os_error(int code) { return {code, std::generic_category()}; }

// Stops the process (SIGSTOP) right before or right after its n-th operation, for a crash
// test to kill it there (support/kill_at_stop.hpp); optionally refuses hard links, as some
// file systems do, so the old file is moved aside instead.
class StopAtOperation : public FileOps {
 public:
  StopAtOperation(int stop_at, Phase phase, bool links_unsupported = false)
      : stop_at_(stop_at), phase_(phase), links_unsupported_(links_unsupported) {}

 protected:
  void observe(FileOperation, const fs::path&, Phase phase) override {
    if (phase == Phase::before) ++count_;
    if (count_ == stop_at_ && phase == phase_) {
      ::raise(SIGSTOP);  // the test kills the process here
      ::_exit(99);
    }
  }
  std::error_code inject(FileOperation operation, const fs::path&) override {
    if (links_unsupported_ && operation == FileOperation::hard_link) return os_error(EPERM);
    return {};
  }

 private:
  int stop_at_;
  Phase phase_;
  bool links_unsupported_;
  int count_ = 0;
};

}  // namespace velquor::expert_history::testing
