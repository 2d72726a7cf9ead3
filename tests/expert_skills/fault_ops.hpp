#pragma once
// A SkillFileOps for tests: records the operations, counts the ones that change the disk,
// and can refuse one of them or stop the process right before or after it.
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expert_skills/file_ops.hpp"

namespace velquor::expert_skills::testing {

inline bool changes_disk(FileOperation op) {
  switch (op) {
    case FileOperation::lookup:
    case FileOperation::list_directory:
    case FileOperation::read_file:
      return false;
    default:
      return true;
  }
}

inline std::error_code os_error(int code) { return {code, std::generic_category()}; }

class FaultOps : public SkillFileOps {
 public:
  struct Seen {
    FileOperation op;
    fs::path path;
  };
  std::vector<Seen> changes;  // the operations that change the disk, in order

  // Refuses the n-th (1-based) disk-changing operation with `error`.
  void fail_at(int n, std::error_code error) { failures_[n] = error; }
  // Refuses the n-th operation of a kind whose path ends with `suffix`.
  void fail_matching(FileOperation op, std::string suffix, std::error_code error) {
    matching_.push_back({op, std::move(suffix), error});
  }
  // Stops the process (SIGSTOP, for the parent to kill) at the n-th disk-changing operation.
  void stop_at(int n, Phase phase) {
    stop_at_ = n;
    stop_phase_ = phase;
  }
  // Answers the lookup of names that a listing did not show as a file system that ignores
  // letter case would.
  void ignore_case(std::function<std::optional<EntryStatus>(const fs::path&)> lookup) {
    case_blind_ = std::move(lookup);
  }

 protected:
  void observe(FileOperation op, const fs::path& path, Phase phase) override {
    if (!changes_disk(op)) return;
    if (phase == Phase::before) changes.push_back({op, path});
    if (stop_at_ && static_cast<int>(changes.size()) == *stop_at_ && phase == stop_phase_) {
      ::raise(SIGSTOP);
      ::_exit(99);
    }
  }
  std::error_code inject(FileOperation op, const fs::path& path) override {
    if (!changes_disk(op)) return {};
    if (auto it = failures_.find(static_cast<int>(changes.size())); it != failures_.end()) return it->second;
    for (const auto& m : matching_) {
      if (m.op == op && path.generic_string().ends_with(m.suffix)) return m.error;
    }
    return {};
  }
  std::error_code lookup_unlisted_entry(const fs::path& path, EntryStatus& status) override {
    if (case_blind_) {
      if (auto found = case_blind_(path)) {
        status = *found;
        return {};
      }
    }
    return SkillFileOps::lookup_unlisted_entry(path, status);
  }

 private:
  struct Matching {
    FileOperation op;
    std::string suffix;
    std::error_code error;
  };
  std::map<int, std::error_code> failures_;
  std::vector<Matching> matching_;
  std::optional<int> stop_at_;
  Phase stop_phase_ = Phase::before;
  std::function<std::optional<EntryStatus>(const fs::path&)> case_blind_;
};

}  // namespace velquor::expert_skills::testing
