/*
 * Builds histories with fixed, predictable contents and moves whole files to and from strings, so
 * a test can compare stored bytes with expected ones. Text is read and written in binary mode,
 * which keeps every byte as it is.
 */
#pragma once
// Histories and small file helpers shared by the expert history tests.
#include <fstream>
#include <sstream>
#include <string>

#include "expert_history/history.hpp"

namespace velquor::expert_history::testing {

// Histories with the same id differ only in their number of attempts, so tests use that number to
// tell which copy was loaded. With attempts = 2, the second one has configuration "cfg-1", offset
// 1000 and continuation true.
inline ExpertSessionHistory sample_history(const std::string& session_id, int attempts = 1) {
  ExpertSessionHistory h = new_expert_history(session_id, "/home/u/.velquor/.morvanta/sessions/rollout-1.jsonl");
  h.policy.rejected_expert_ids = {"legal"};
  h.policy.consecutive_rejections = 1;
  for (int i = 0; i < attempts; ++i) {
    ExpertAttempt a;
    a.context = experts::ExpertRunContext{"cfg-" + std::to_string(i), "turn-1", i > 0,
                                          experts::ExpertBadge{"pdf", "1", "PDF", "https://x.test/i.png"}};
    a.start_offset = 1000u * static_cast<unsigned>(i);
    a.submitted_at = 1700000000000u + static_cast<unsigned>(i);
    a.accepted = true;
    a.display = nlohmann::json::parse(R"({"parts":[{"type":"text","text":"hello"}],"layout":null})");
    h.attempts.push_back(std::move(a));
  }
  return h;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string compact(const ExpertSessionHistory& h) { return to_compact_json(h).value(); }

}  // namespace velquor::expert_history::testing
