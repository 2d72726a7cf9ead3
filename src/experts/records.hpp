#pragma once
// The records that name an expert wherever the program handles one, with their reader
// and their writer in the compact JSON form (utils/json/compact_writer.hpp):
//   Expert            one catalogue entry (snake_case keys)
//   ExpertPrompt      a sample prompt of an Expert
//   ExpertBadge       the short reference that histories and events carry (camelCase keys)
//   ExpertSnapshot    an offered expert: a full Expert or a badge, without a tag
//   ExpertRunContext  the expert context of one logical task (camelCase keys)
//
// Writers put every member in declared order and write an absent optional as null.
// Readers skip keys a record does not define, refuse a repeated key (when reading text),
// and require required members to be present and not null. Failure texts name the key
// ("missing field `tags`", "duplicate field `id`") or the record ("invalid type: sequence,
// expected struct Expert").
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::experts {

struct ExpertPrompt {
  std::string id;
  std::string text;

  friend bool operator==(const ExpertPrompt&, const ExpertPrompt&) = default;
};

struct Expert {
  // Null marks an entry of an obsolete catalogue format.
  std::optional<std::vector<std::string>> skill_package_urls;
  std::string id;
  std::string version;
  std::string name;
  std::string icon_url;
  std::vector<std::string> tags;
  std::string description;
  std::string role_instructions;
  // The model the expert requires; none when any configured model will do.
  std::optional<std::string> model;
  std::vector<ExpertPrompt> example_prompts;

  friend bool operator==(const Expert&, const Expert&) = default;
};

struct ExpertBadge {
  std::string id;
  std::string version;
  std::string name;
  std::string icon_url;  // written as "iconUrl"

  friend bool operator==(const ExpertBadge&, const ExpertBadge&) = default;
};

using ExpertSnapshot = std::variant<Expert, ExpertBadge>;

struct ExpertRunContext {
  std::string configuration_id;
  std::string logical_turn_id;
  bool continuation = false;
  std::optional<ExpertBadge> expert;

  friend bool operator==(const ExpertRunContext&, const ExpertRunContext&) = default;
};

// Writers: append the record's compact form to the writer.
void write(json::CompactWriter& out, const ExpertPrompt& prompt);
void write(json::CompactWriter& out, const Expert& expert);
void write(json::CompactWriter& out, const ExpertBadge& badge);
void write(json::CompactWriter& out, const ExpertSnapshot& snapshot);
void write(json::CompactWriter& out, const ExpertRunContext& context);

// The compact text of one record; fails only for strings that are not valid UTF-8.
Result<std::string> to_compact_json(const ExpertPrompt& prompt);
Result<std::string> to_compact_json(const Expert& expert);
Result<std::string> to_compact_json(const ExpertBadge& badge);
Result<std::string> to_compact_json(const ExpertSnapshot& snapshot);
Result<std::string> to_compact_json(const ExpertRunContext& context);

// The record as a JSON value with the same members in their declared order, for building
// command answers and event payloads.
nlohmann::ordered_json to_json(const ExpertBadge& badge);
nlohmann::ordered_json to_json(const Expert& expert);
nlohmann::ordered_json to_json(const ExpertRunContext& context);

// Readers from a parsed value (a command argument, or a member of a parsed file).
Result<ExpertPrompt> read_expert_prompt(const nlohmann::json& value);
Result<Expert> read_expert(const nlohmann::json& value);
Result<ExpertBadge> read_expert_badge(const nlohmann::json& value);
// Tries an Expert first, then a badge; otherwise kSnapshotMismatch.
Result<ExpertSnapshot> read_expert_snapshot(const nlohmann::json& value);
Result<ExpertRunContext> read_expert_run_context(const nlohmann::json& value);

// Readers from JSON text through the strict reader (repeated keys refused, nothing but
// whitespace after the value).
Result<Expert> parse_expert(std::string_view text);
Result<ExpertRunContext> parse_expert_run_context(std::string_view text);

inline constexpr std::string_view kSnapshotMismatch = "data did not match any variant of untagged enum ExpertSnapshot";

// SHA-256 of the expert's compact form, as 64 lower-case hexadecimal digits: key order,
// whitespace, escapes and unknown keys of the text it was read from do not change it.
std::string expert_fingerprint(const Expert& expert);

ExpertBadge expert_badge(const Expert& expert);
ExpertBadge expert_snapshot_badge(const ExpertSnapshot& snapshot);

}  // namespace velquor::experts
