// Recording an expert offer: the turn that made it must have really ended, completed
// normally, executed nothing and said exactly the offer's text; then its question call id
// is registered on the current attempt and the offer stored as the attempt's choice.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_commands.hpp"
#include "morvanta/client.hpp"
#include "morvanta/rollout.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/json/compact_writer.hpp"
#include "utils/json/equal.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace engine = velquor::morvanta;

// Formatted at run time by check_expert_offer with the offer's kind and the target's id: kind
// "switch" and target "a1" put "switch:a1" between the two tags. The result is compared as a
// prefix, so a question may go on with free text after the closing tag.
constexpr std::string_view kQuestionPrefixFormat = "<__velquor_expert_v1__>{}:{}</__velquor_expert_v1__>";

// Skips Unicode white space from `at`.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  // Moves by whole code points, because decode_utf8_at reports each one's byte length. Returns the
  // first position that isn't white space, or text.size() when the rest is blank, so the result
  // can be given to substr without going out of range.
  while (at < text.size()) {
    std::size_t length = 0;
    if (!utils::is_unicode_white_space(utils::decode_utf8_at(text, at, length))) break;
    at += length;
  }
  return at;
}

// The end of the text doesn't count as white space, so a tag name with nothing after it is
// refused.
bool starts_white_space(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t length = 0;
  return utils::is_unicode_white_space(utils::decode_utf8_at(text, at, length));
}

// The id is "xml:" plus the request id, so a request id "r7" gives "xml:r7". The size limit
// applies to the whole id, including the four prefix bytes. store_choice and expert_attempt_view
// build the same form by themselves, so the prefix has to change in all three places together.
Result<std::string> question_call_id(const std::string& request_id) {
  std::string id = fmt::format("xml:{}", request_id);
  if (id.empty() || id.size() > kMaxQuestionCallIdBytes) {
    return std::unexpected(std::string("Invalid expert question identity"));
  }
  return id;
}

// Registers the call id on the attempt the turn belongs to (saved even when the offer
// itself is refused afterwards).
Result<void> register_question(expert_history::ExpertHistoryStore& store, const std::string& session,
                               const std::string& configuration_id, const std::string& call_id) {
  // Held from the load to the save, so the history that is written back is the one that was just
  // read and checked.
  auto lock = store.acquire();
  auto history = TRY(store.load_existing(session));
  // Only the last attempt can take a question. The configuration id is compared again because the
  // caller read its history before this lock was taken, and another attempt may have been appended
  // since.
  if (history.attempts.empty() || history.attempts.back().context.configuration_id != configuration_id) {
    return std::unexpected(std::string("Expert question has no matching task"));
  }
  auto& ids = history.attempts.back().expert_question_call_ids;
  // The limit is tested only for a new id, so repeating a registered id still succeeds when the
  // list is full.
  if (std::find(ids.begin(), ids.end(), call_id) == ids.end()) {
    if (ids.size() >= kMaxQuestionsPerAttempt) {
      return std::unexpected(std::string("Too many expert questions in one task"));
    }
    ids.push_back(call_id);
  }
  return store.save(history);
}

// Stores the offer on the last attempt, or accepts a repeat of the offer already there. It takes
// the lock anew and reloads the history, so it can't rely on what register_question saw and checks
// the attempt again, this time also refusing one that was stopped internally.
Result<void> store_choice(expert_history::ExpertHistoryStore& store, const std::string& session,
                          const std::string& configuration_id, const std::string& call_id,
                          const expert_history::ExpertChoiceOffer& offer) {
  auto lock = store.acquire();
  auto history = TRY(store.load_existing(session));
  if (history.attempts.empty() || history.attempts.back().context.configuration_id != configuration_id ||
      history.attempts.back().internal_stop) {
    return std::unexpected(std::string("Expert choice has no matching running task"));
  }
  auto& attempt = history.attempts.back();
  const auto& context = attempt.context;
  // The offer must fit the expert the attempt started with: a selected expert must have the same
  // badge as the one in the context, and an offer without one needs an attempt that ran without an
  // expert. A continuation never matches.
  const bool matches_expert =
      !context.continuation &&
      (offer.selected ? context.expert && *context.expert == experts::expert_snapshot_badge(*offer.selected)
                      : !context.expert.has_value());
  if (!matches_expert) return std::unexpected(std::string("Expert choice does not match the initial task expert"));
  const auto& ids = attempt.expert_question_call_ids;
  if (std::find(ids.begin(), ids.end(), call_id) == ids.end()) {
    return std::unexpected(std::string("Expert choice has no verified question"));
  }
  // A first offer starts out neither cancelled nor decided.
  if (!attempt.choice) {
    attempt.choice = expert_history::ExpertChoiceRecord{false, offer, std::nullopt};
  } else {
    // A repeated offer must have the same request id and equal JSON. The stored record is then
    // left as it is, so a cancellation or decision already made on it survives the repeat.
    const auto stored = TRY(expert_offer_json(attempt.choice->offer));
    const auto given = TRY(expert_offer_json(offer));
    const bool same = fmt::format("xml:{}", attempt.choice->offer.request_id) == call_id &&
                      json::json_equal(Json::parse(stored), Json::parse(given));
    if (!same) return std::unexpected(std::string("Expert choice cannot be replaced"));
  }
  return store.save(history);
}

}  // namespace

// Accepts one expert_call element that names expert_id and holds one non-blank reason, with
// nothing else around it but white space. The size limit counts the text before trimming. Each
// step moves `at` only past text that has matched, so `at` never exceeds trimmed.size() and the
// substr calls can't throw.
bool parse_expert_call(std::string_view text, std::string_view expert_id) {
  if (text.size() > kMaxOriginalQuestionBytes) return false;
  const std::string_view trimmed = utils::trim_unicode(text);
  constexpr std::string_view kOpen = "<expert_call";
  if (!trimmed.starts_with(kOpen) || trimmed.size() <= kOpen.size()) return false;
  if (!starts_white_space(trimmed, kOpen.size())) return false;
  std::size_t at = skip_white_space(trimmed, kOpen.size());
  // Compared byte for byte, so for id "a1" the attribute must read name="a1", with double quotes
  // and no spaces around the equals sign.
  const std::string name = "name=\"" + std::string(expert_id) + "\"";
  if (trimmed.substr(at, name.size()) != name) return false;
  at = skip_white_space(trimmed, at + name.size());
  // White space may stand before the bracket, but a second attribute makes the call invalid.
  if (trimmed.substr(at, 1) != ">") return false;
  at = skip_white_space(trimmed, at + 1);
  constexpr std::string_view kReason = "<reason>";
  if (trimmed.substr(at, kReason.size()) != kReason) return false;
  at += kReason.size();
  constexpr std::string_view kReasonEnd = "</reason>";
  // The first closing tag ends the reason. Any angle bracket left inside it is refused below, so a
  // reason can't hold nested tags.
  const std::size_t end = trimmed.find(kReasonEnd, at);
  if (end == std::string_view::npos) return false;
  const std::string_view reason = trimmed.substr(at, end - at);
  if (utils::trim_unicode(reason).empty()) return false;
  if (reason.find_first_of("<>") != std::string_view::npos) return false;
  // Only white space may separate the two closing tags, and nothing may follow the last one, since
  // the text was trimmed at the start.
  return utils::trim_unicode(trimmed.substr(end + kReasonEnd.size())) == "</expert_call>";
}

// Tells whether a rollout record shows the turn running something, either by its own type or by
// the type of the item it wraps. For example, a "response_item" whose payload has type
// "function_call" isn't in kDirect but is a wrapper, and its payload type is in kCalls, so the
// result is true; with payload type "message" it is false.
bool is_execution_event(const Json& record) {
  static constexpr std::array<std::string_view, 6> kDirect = {"plan_update",         "web_search_begin",
                                                              "patch_apply_begin",   "exec_command_begin",
                                                              "mcp_tool_call_begin", "view_image_tool_call"};
  static constexpr std::array<std::string_view, 4> kWrappers = {"item_started", "item_completed", "response_item",
                                                                "raw_response_item"};
  static constexpr std::array<std::string_view, 6> kCalls = {"tool_call",       "function_call",    "computer_call",
                                                             "web_search_call", "custom_tool_call", "local_shell_call"};
  const auto type = string_member(record, "type");
  if (!type) return false;
  const auto one_of = [](const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  if (one_of(kDirect, *type)) return true;
  if (!one_of(kWrappers, *type)) return false;
  // "item" wins when both members are there: if it isn't an object, the result is false and
  // "payload" isn't tried.
  auto item = record.find("item");
  if (item == record.end()) item = record.find("payload");
  if (item == record.end() || !item->is_object()) return false;
  const auto item_type = string_member(*item, "type");
  return item_type && one_of(kCalls, *item_type);
}

// The message must equal the text exactly; one that merely contains it doesn't count. A record
// without a "type" or "message" string can't match.
bool has_agent_message(const std::vector<Json>& records, std::string_view text) {
  return std::any_of(records.begin(), records.end(), [&](const Json& record) {
    return string_member(record, "type") == "agent_message" && string_member(record, "message") == text;
  });
}

// This one form serves both the size limit in check_expert_offer and the comparison in
// store_choice.
Result<std::string> expert_offer_json(const expert_history::ExpertChoiceOffer& offer) {
  json::CompactWriter out;
  expert_history::write(out, offer);
  return std::move(out).finish();
}

// Checks the offer by itself, without the history. A "recommend" must have no selected expert; a
// "switch" must have one whose id differs from the target's, so a switch from "a1" to "a1" is
// refused.
Result<void> check_expert_offer(const expert_history::ExpertChoiceOffer& offer) {
  const auto invalid = [] { return std::unexpected(std::string("Invalid expert choice snapshot")); };
  const std::string target = experts::expert_snapshot_badge(offer.target).id;
  if (offer.kind == "recommend") {
    if (offer.selected) return invalid();
  } else if (offer.kind == "switch") {
    if (!offer.selected || experts::expert_snapshot_badge(*offer.selected).id == target) return invalid();
  } else {
    return invalid();
  }
  if (offer.request_id.empty() || offer.request_id.size() > kMaxOfferRequestIdBytes) return invalid();
  const std::string prefix = fmt::format(fmt::runtime(kQuestionPrefixFormat), offer.kind, target);
  if (!offer.original_question.starts_with(prefix) && !parse_expert_call(offer.original_question, target)) {
    return invalid();
  }
  // Needed for questions accepted by their prefix; parse_expert_call applies the same limit
  // itself.
  if (offer.original_question.size() > kMaxOriginalQuestionBytes) return invalid();
  if (offer.expires_at == 0) return invalid();
  // The parts can each be within bounds while the whole offer, with its expert snapshots, is too
  // large to store.
  const auto compact = TRY(expert_offer_json(offer));
  if (compact.size() > kMaxOfferBytes) return invalid();
  return {};
}

// Checks the turn against the rollout rather than taking the caller's word, then changes the
// history in two separate saves. `slot` lives until the method returns, so the idle client stays
// taken while the rollout is read and the offer is stored.
CommandOutcome morvanta_record_expert_offer(MorvantaState& state, const std::string& session_id,
                                            const std::string& logical_turn_id,
                                            const expert_history::ExpertChoiceOffer& offer) {
  auto slot = TRY(take_idle_client(state, session_id, "Expert recommendation turn is not finished"));
  auto loaded = TRY(load_session_expert_history(state, session_id));
  if (!loaded) return std::unexpected(std::string("Expert task is missing"));
  if (loaded->attempts.empty() || loaded->attempts.back().context.logical_turn_id != logical_turn_id ||
      loaded->attempts.back().context.continuation) {
    return std::unexpected(std::string("Expert recommendation has no matching task"));
  }
  const auto& attempt = loaded->attempts.back();
  const std::string configuration_id = attempt.context.configuration_id;
  // The attempt is the last one, so its records run from its start offset to the end of the
  // rollout.
  const auto records =
      TRY(engine::read_rollout_history(loaded->rollout_path, attempt.start_offset, std::nullopt, true));
  const bool genuine =
      engine::classify_attempt_outcome(attempt_facts(attempt), records) == engine::AttemptOutcome::Complete &&
      has_agent_message(records, offer.original_question) &&
      std::none_of(records.begin(), records.end(), is_execution_event);
  if (!genuine) return std::unexpected(std::string("Expert recommendation was not a completed, execution-free turn"));

  const auto call_id = TRY(question_call_id(offer.request_id));
  auto& store = *state.expert_history;
  // Must come before store_choice, which refuses an offer whose call id isn't yet on the attempt.
  TRY(register_question(store, session_id, configuration_id, call_id));
  TRY(check_expert_offer(offer));
  TRY(store_choice(store, session_id, configuration_id, call_id, offer));
  log::debug(kTarget, "[expert] offer:recorded session={} call={}", session_id, call_id);
  return Json(nullptr);
}

}  // namespace velquor::commands::morvanta
