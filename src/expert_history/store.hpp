#pragma once
#include <filesystem>
#include <mutex>

namespace velquor::expert_history {

// The per-session expert history files under one root, serialised by one lock.
class ExpertHistoryStore {
 public:
  explicit ExpertHistoryStore(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  std::timed_mutex& lock() { return lock_; }

 private:
  std::filesystem::path root_;
  std::timed_mutex lock_;
};

}  // namespace velquor::expert_history
