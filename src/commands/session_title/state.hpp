#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

namespace velquor::commands::session_title {

// The title store file and the lock that every title-store operation holds for its
// whole read, change and write. The file is not read at creation.
struct SessionTitleState {
  std::filesystem::path path;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace velquor::commands::session_title
