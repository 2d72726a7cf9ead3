#pragma once
// A FileOps that records every operation and can refuse chosen ones.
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

}  // namespace velquor::expert_history::testing
