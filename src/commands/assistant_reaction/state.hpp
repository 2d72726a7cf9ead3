#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

namespace velquor::commands::assistant_reaction {

// The reaction store file and its own lock.
struct AssistantReactionState {
  std::filesystem::path path;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace velquor::commands::assistant_reaction
