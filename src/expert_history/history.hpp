#pragma once
// The records of a session's expert history file `session.json`, with their reader and
// their writer in the compact JSON form. Member order of the structs is the written order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "experts/records.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::expert_history {

inline constexpr std::uint32_t kHistorySchemaVersion = 1;

struct RecommendationPolicy {
  std::vector<std::string> rejected_expert_ids;
  std::uint32_t consecutive_rejections = 0;
  bool stopped = false;

  friend bool operator==(const RecommendationPolicy&, const RecommendationPolicy&) = default;
};

struct ExpertChoiceOffer {
  std::string request_id;
  std::string original_question;
  std::string kind;  // "recommend" or "switch"
  std::uint64_t expires_at = 0;
  experts::ExpertSnapshot target;
  std::optional<experts::ExpertSnapshot> selected;

  friend bool operator==(const ExpertChoiceOffer&, const ExpertChoiceOffer&) = default;
};

struct ExpertChoiceDecision {
  bool requested_accepted = false;
  bool accepted = false;
  std::uint64_t decided_at = 0;
  std::optional<std::vector<nlohmann::json>> appended_inputs;
};

struct ExpertChoiceRecord {
  bool cancelled = false;
  ExpertChoiceOffer offer;
  std::optional<ExpertChoiceDecision> decision;
};

struct ExpertAttempt {
  experts::ExpertRunContext context;
  std::uint64_t start_offset = 0;
  std::uint64_t submitted_at = 0;
  bool accepted = false;
  bool internal_stop = false;
  std::vector<std::string> expert_question_call_ids;
  std::optional<ExpertChoiceRecord> choice;
  nlohmann::json display;  // any value; null is a value
};

struct ExpertSessionHistory {
  std::uint32_t schema_version = kHistorySchemaVersion;
  std::string session_id;
  std::string rollout_path;
  RecommendationPolicy policy;
  std::vector<ExpertAttempt> attempts;
};

// A new history: schema 1, the session, its rollout file, an empty policy, no attempts.
ExpertSessionHistory new_expert_history(std::string session_id, std::string rollout_path);

void write(json::CompactWriter& out, const RecommendationPolicy& policy);
void write(json::CompactWriter& out, const ExpertChoiceOffer& offer);
void write(json::CompactWriter& out, const ExpertChoiceDecision& decision);
void write(json::CompactWriter& out, const ExpertChoiceRecord& record);
void write(json::CompactWriter& out, const ExpertAttempt& attempt);
void write(json::CompactWriter& out, const ExpertSessionHistory& history);

Result<std::string> to_compact_json(const RecommendationPolicy& policy);
Result<std::string> to_compact_json(const ExpertAttempt& attempt);
Result<std::string> to_compact_json(const ExpertSessionHistory& history);

Result<RecommendationPolicy> read_recommendation_policy(const nlohmann::json& value);
Result<ExpertChoiceOffer> read_expert_choice_offer(const nlohmann::json& value);
Result<ExpertChoiceDecision> read_expert_choice_decision(const nlohmann::json& value);
Result<ExpertChoiceRecord> read_expert_choice_record(const nlohmann::json& value);
Result<ExpertAttempt> read_expert_attempt(const nlohmann::json& value);
Result<ExpertSessionHistory> read_expert_session_history(const nlohmann::json& value);

// The whole text of a history file through the strict reader (repeated keys refused,
// nesting limited to 128 levels, nothing but whitespace after the object).
Result<ExpertSessionHistory> parse_expert_session_history(std::string_view text);

}  // namespace velquor::expert_history
