#pragma once
// Earlier tasks as the engine leaves them on disk: a rollout file per task in the engine's
// folder of one day, holding the session's start in `workspace` and its one prompt.
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace velquor::testing {

inline void write_recorded_task(const std::filesystem::path& day, const std::string& id, const std::string& at,
                                const std::filesystem::path& workspace, const std::string& prompt) {
  using nlohmann::json;
  std::filesystem::create_directories(day);
  std::ofstream out(day / ("rollout-2026-01-05T00-00-00-" + id + ".jsonl"));
  out << json{{"timestamp", at},
              {"type", "session_meta"},
              {"payload", {{"id", id}, {"timestamp", at}, {"cwd", workspace.string()}, {"originator", "test"}}}}
             .dump()
      << "\n"
      << json{{"timestamp", at},
              {"type", "event_msg"},
              {"payload", {{"type", "user_message"}, {"message", prompt}, {"images", json::array()}}}}
             .dump()
      << "\n";
}

}  // namespace velquor::testing
