#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

namespace velquor::commands {

// A store's file and the lock that each of its operations holds for its whole read, change
// and write. The file is not read at creation.
struct LockedFile {
  std::filesystem::path path;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace velquor::commands
