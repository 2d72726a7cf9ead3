/*
 * Converts expert records to and from JSON. Each record has a streaming writer for its compact
 * text and a reader that checks a parsed value and returns an error text when it does not fit; the
 * text functions wrap these two. Badges, experts and run contexts can also be built as JSON
 * values, whose members must stay in step with the writers. The fingerprint hashes the output of
 * the expert writer, so that exact output also decides which prepared packages are found again.
 */
#include "experts/records.hpp"

#include "utils/result.hpp"
#include "utils/json/record_io.hpp"
#include "utils/sha256.hpp"

namespace velquor::experts {

namespace j = velquor::json;
using nlohmann::json;
using nlohmann::ordered_json;

using j::write_optional;
using j::write_string_list;

void write(j::CompactWriter& out, const ExpertPrompt& prompt) {
  out.begin_object();
  out.key("id");
  out.string(prompt.id);
  out.key("text");
  out.string(prompt.text);
  out.end_object();
}

// The fingerprint is taken over this output, so a renamed, reordered or added key changes the
// fingerprint of every expert, and packages prepared under the old ones are no longer matched.
void write(j::CompactWriter& out, const Expert& expert) {
  out.begin_object();
  out.key("skill_package_urls");
  if (expert.skill_package_urls) {
    write_string_list(out, *expert.skill_package_urls);
  } else {
    // Null is kept apart from an empty list, so the two also have different fingerprints.
    out.null();
  }
  out.key("id");
  out.string(expert.id);
  out.key("version");
  out.string(expert.version);
  out.key("name");
  out.string(expert.name);
  out.key("icon_url");
  out.string(expert.icon_url);
  out.key("tags");
  write_string_list(out, expert.tags);
  out.key("description");
  out.string(expert.description);
  out.key("role_instructions");
  out.string(expert.role_instructions);
  out.key("model");
  write_optional(out, expert.model);
  out.key("example_prompts");
  out.begin_array();
  for (const auto& p : expert.example_prompts) write(out, p);
  out.end_array();
  out.end_object();
}

void write(j::CompactWriter& out, const ExpertBadge& badge) {
  out.begin_object();
  out.key("id");
  out.string(badge.id);
  out.key("version");
  out.string(badge.version);
  out.key("name");
  out.string(badge.name);
  out.key("iconUrl");
  out.string(badge.icon_url);
  out.end_object();
}

// Writes no tag for the alternative held; read_expert_snapshot has to recognise it by its keys.
void write(j::CompactWriter& out, const ExpertSnapshot& snapshot) {
  std::visit([&](const auto& alternative) { write(out, alternative); }, snapshot);
}

void write(j::CompactWriter& out, const ExpertRunContext& context) {
  out.begin_object();
  out.key("configurationId");
  out.string(context.configuration_id);
  out.key("logicalTurnId");
  out.string(context.logical_turn_id);
  out.key("continuation");
  out.boolean(context.continuation);
  out.key("expert");
  write_optional(out, context.expert);
  out.end_object();
}

Result<std::string> to_compact_json(const ExpertPrompt& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const Expert& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const ExpertBadge& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const ExpertSnapshot& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const ExpertRunContext& r) { return j::compact_record(r); }

ordered_json to_json(const ExpertBadge& badge) {
  return ordered_json{{"id", badge.id}, {"version", badge.version}, {"name", badge.name}, {"iconUrl", badge.icon_url}};
}

ordered_json to_json(const Expert& expert) {
  ordered_json prompts = ordered_json::array();
  for (const auto& p : expert.example_prompts) prompts.push_back(ordered_json{{"id", p.id}, {"text", p.text}});
  // ordered_json keeps the order of insertion, where plain nlohmann::json would sort the keys; the
  // order here repeats the one in write().
  return ordered_json{
      {"skill_package_urls",
       expert.skill_package_urls ? ordered_json(*expert.skill_package_urls) : ordered_json(nullptr)},
      {"id", expert.id},
      {"version", expert.version},
      {"name", expert.name},
      {"icon_url", expert.icon_url},
      {"tags", expert.tags},
      {"description", expert.description},
      {"role_instructions", expert.role_instructions},
      {"model", expert.model ? ordered_json(*expert.model) : ordered_json(nullptr)},
      {"example_prompts", std::move(prompts)},
  };
}

ordered_json to_json(const ExpertRunContext& context) {
  return ordered_json{{"configurationId", context.configuration_id},
                      {"logicalTurnId", context.logical_turn_id},
                      {"continuation", context.continuation},
                      {"expert", context.expert ? to_json(*context.expert) : ordered_json(nullptr)}};
}

Result<ExpertPrompt> read_expert_prompt(const json& v) {
  TRY(j::expect_object(v, "struct ExpertPrompt"));
  ExpertPrompt p;
  VELQUOR_TRY_ASSIGN(p.id, j::required_string(v, "id"));
  VELQUOR_TRY_ASSIGN(p.text, j::required_string(v, "text"));
  return p;
}

// Members are read in the order given, and the first failure is returned. For {} that is the
// missing `id`: skill_package_urls comes earlier but may be absent, which leaves it null.
Result<Expert> read_expert(const json& v) {
  TRY(j::expect_object(v, "struct Expert"));
  Expert e;
  VELQUOR_TRY_ASSIGN(e.skill_package_urls, j::optional_string_list(v, "skill_package_urls"));
  VELQUOR_TRY_ASSIGN(e.id, j::required_string(v, "id"));
  VELQUOR_TRY_ASSIGN(e.version, j::required_string(v, "version"));
  VELQUOR_TRY_ASSIGN(e.name, j::required_string(v, "name"));
  VELQUOR_TRY_ASSIGN(e.icon_url, j::required_string(v, "icon_url"));
  VELQUOR_TRY_ASSIGN(e.tags, j::required_string_list(v, "tags"));
  VELQUOR_TRY_ASSIGN(e.description, j::required_string(v, "description"));
  VELQUOR_TRY_ASSIGN(e.role_instructions, j::required_string(v, "role_instructions"));
  VELQUOR_TRY_ASSIGN(e.model, j::optional_string(v, "model"));
  VELQUOR_TRY_ASSIGN(e.example_prompts, j::required_list<ExpertPrompt>(v, "example_prompts", read_expert_prompt));
  return e;
}

Result<ExpertBadge> read_expert_badge(const json& v) {
  TRY(j::expect_object(v, "struct ExpertBadge"));
  ExpertBadge b;
  VELQUOR_TRY_ASSIGN(b.id, j::required_string(v, "id"));
  VELQUOR_TRY_ASSIGN(b.version, j::required_string(v, "version"));
  VELQUOR_TRY_ASSIGN(b.name, j::required_string(v, "name"));
  // The camelCase key separates a badge from an Expert, which has icon_url.
  VELQUOR_TRY_ASSIGN(b.icon_url, j::required_string(v, "iconUrl"));
  return b;
}

// A badge such as {"id":"a","version":"1","name":"A","iconUrl":"u"} fails as an Expert at icon_url
// and is then read as a badge. A value with the keys of both becomes an Expert, because unknown
// keys are skipped. The errors of the two attempts are dropped in favour of one common text.
Result<ExpertSnapshot> read_expert_snapshot(const json& v) {
  if (auto expert = read_expert(v)) return ExpertSnapshot(std::move(*expert));
  if (auto badge = read_expert_badge(v)) return ExpertSnapshot(std::move(*badge));
  return std::unexpected(std::string(kSnapshotMismatch));
}

Result<ExpertRunContext> read_expert_run_context(const json& v) {
  TRY(j::expect_object(v, "struct ExpertRunContext"));
  ExpertRunContext c;
  VELQUOR_TRY_ASSIGN(c.configuration_id, j::required_string(v, "configurationId"));
  VELQUOR_TRY_ASSIGN(c.logical_turn_id, j::required_string(v, "logicalTurnId"));
  VELQUOR_TRY_ASSIGN(c.continuation, j::required_bool(v, "continuation"));
  // A context without an expert is valid: the writer puts null here and the reader gives back an
  // empty optional.
  VELQUOR_TRY_ASSIGN(c.expert, j::optional_record(v, "expert", read_expert_badge));
  return c;
}

Result<Expert> parse_expert(std::string_view text) { return j::parse_record(text, read_expert); }

Result<ExpertRunContext> parse_expert_run_context(std::string_view text) {
  return j::parse_record(text, read_expert_run_context);
}

// Hashes the writer's text rather than the source. Every field counts: a corrected description or
// one more sample prompt gives a new value, and with it a new package directory in the
// installation.
std::string expert_fingerprint(const Expert& expert) {
  j::CompactWriter out;
  write(out, expert);
  // Strings read from JSON are valid UTF-8, so the writer has no failure to report here;
  // for any other input its text is still well defined.
  return sha256_hex(out.text());
}

// Copies the four fields a badge has; the rest, such as the role instructions, cannot be recovered
// from it.
ExpertBadge expert_badge(const Expert& expert) {
  return ExpertBadge{expert.id, expert.version, expert.name, expert.icon_url};
}

ExpertBadge expert_snapshot_badge(const ExpertSnapshot& snapshot) {
  if (const auto* e = std::get_if<Expert>(&snapshot)) return expert_badge(*e);
  // With Expert ruled out, the badge is the only alternative left.
  return std::get<ExpertBadge>(snapshot);
}

}  // namespace velquor::experts
