/*
 * Appends records to a rollout, a file of JSON lines, and reads a byte range of one back as the
 * entries to show. Reading cuts the bytes into lines and parses them, lets collect keep and
 * reshape the records it wants, then drops what is_displayable_rollout_item rejects. That last
 * pass needs the ids of skill calls, so they are gathered from the whole list first.
 * classify_attempt_outcome judges an attempt from entries in that same shape, where an event's
 * type stands at the top level. Failures come back as error text, and no state is kept between
 * calls.
 */
#include "morvanta/rollout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "morvanta/json_lines.hpp"
#include "utils/utf8.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/regular_file.hpp"
#include "utils/text.hpp"
#include "utils/unique_fd.hpp"

namespace velquor::morvanta {

namespace fs = std::filesystem;
using utils::open_regular_file_for_reading;
using utils::trim_start_unicode;
using utils::trim_unicode;
using utils::trimmed_non_empty;
using utils::truncate_for_log;

namespace {

constexpr const char* kCommandTarget = "velquor::commands::morvanta";
constexpr std::size_t kReadBuffer = 8192;

// Reads errno at the moment of the call, so it has to run before another library call can replace
// the value.
std::string errno_text() { return std::strerror(errno); }

// The pointer leads into `object` and holds only while that value lives unchanged. A value that is
// no object, a missing key and a member that is not a string all give null, so callers need no
// checks of their own.
const std::string* text_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool member_is(const Json& object, const char* key, std::string_view value) {
  const std::string* text = text_member(object, key);
  return text && *text == value;
}

std::optional<std::string> call_id_of(const Json& item) {
  if (const auto* id = text_member(item, "call_id")) return *id;
  if (const auto* id = text_member(item, "callId")) return *id;
  return std::nullopt;
}

bool is_injected_context(const std::string& t) {
  // The size test asks for room for both tags, 21 + 22 = 43 characters, so an empty pair of
  // exactly 43 still counts.
  if (t.starts_with("<skills_instructions>") && t.ends_with("</skills_instructions>") &&
      t.size() >=
          std::string_view("<skills_instructions>").size() + std::string_view("</skills_instructions>").size()) {
    return true;
  }
  if (t.starts_with("# AGENTS.md instructions for ") || t.starts_with("<user_instructions>")) return true;
  // The two tags below match after leading white space and in any ASCII case, so "
  // <Environment_Context>" counts, while the other prefixes must match exactly from the first
  // byte. Lowering only A to Z leaves the bytes of multi-byte characters alone.
  std::string lowered(trim_start_unicode(t));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lowered.starts_with("<environment_context>") || lowered.starts_with("<user_shell_command>")) return true;
  return t.starts_with("<Plan Mode") || t.starts_with("<plan-mode-instructions>");
}

// A single part that is not plain text, such as an image beside a skill block, keeps the whole
// message visible. Several texts are hidden only when each is a skill block; injected context
// counts only as the sole part.
bool hides_user_message(const Json& item) {
  if (!member_is(item, "type", "message") || !member_is(item, "role", "user")) return false;
  auto content = item.find("content");
  if (content == item.end() || !content->is_array()) return false;
  std::vector<const std::string*> texts;
  for (const auto& part : *content) {
    if (!part.is_object()) return false;
    if (!member_is(part, "type", "text") && !member_is(part, "type", "input_text")) return false;
    const std::string* text = text_member(part, "text");
    if (!text) return false;
    texts.push_back(text);
  }
  // all_of is true for an empty list, so without the empty check a message with no parts would be
  // hidden.
  if (!texts.empty() &&
      std::all_of(texts.begin(), texts.end(), [](const std::string* t) { return is_skill_block(*t); })) {
    return true;
  }
  return texts.size() == 1 && is_injected_context(*texts[0]);
}

// Tests run from cheap to costly: the call id, then the output's structure, then its text, and
// last the text parsed as JSON. `skill_call_ids` must come from the same history as `item`, or an
// output known only by its id stays visible.
bool hides_skill_output(const std::set<std::string>& skill_call_ids, const Json& item) {
  if (!member_is(item, "type", "function_call_output")) return false;
  if (auto id = call_id_of(item); id && skill_call_ids.contains(*id)) return true;
  auto output = item.find("output");
  if (output == item.end()) return false;
  if (mentions_skill_reference(*output)) return true;
  const std::string* text =
      output->is_string() ? output->get_ptr<const std::string*>() : text_member(*output, "content");
  if (!text) return false;
  if (is_skill_block(*text)) return true;
  // Output that is not JSON is ordinary here: a failed parse just means that no reference was
  // found.
  auto parsed = json::parse_strict(*text);
  return parsed && mentions_skill_reference(*parsed);
}

// Adds the entries of one record value to `entries`.
void collect(const Json& value, bool skip_host, bool keep_unended_turn_ends, std::vector<Json>& entries) {
  if (!value.is_object()) return;
  const bool unended_turn_end = value.contains(kUnendedTurnMember);
  // Drops task starts and ends that carry debugSource when the caller skips host boundaries. With
  // keep_unended_turn_ends set, a record that has kUnendedTurnMember is spared. Other payload
  // types with debugSource go on to the rules below.
  if (skip_host && value.contains("debugSource") && !(keep_unended_turn_ends && unended_turn_end)) {
    auto payload = value.find("payload");
    if (payload != value.end() && payload->is_object()) {
      const std::string* type = text_member(*payload, "type");
      if (type && (*type == "task_started" || *type == "task_complete" || *type == "turn_aborted")) return;
    }
  }
  const std::string* type = text_member(value, "type");
  auto payload = value.find("payload");
  if (!type || payload == value.end()) return;
  if (*type == "response_item") {
    if (!payload->is_object()) return;
    if (const std::string* kind = text_member(*payload, "type")) {
      if (*kind == "ghost_snapshot" || *kind == "reasoning") return;
      // Of the messages, only those with the user role pass. Other kinds, such as function_call,
      // are not touched by this test and are kept.
      if (*kind == "message" && !member_is(*payload, "role", "user")) return;
    }
    // The entry is rebuilt from payload and type alone, so other members of the record do not
    // reach the caller.
    entries.push_back(Json{{"payload", *payload}, {"type", "response_item"}});
  } else if (*type == "event_msg") {
    // The payload replaces its wrapper, which puts "task_started" or "task_complete" at the top
    // level, where is_task_end_event and classify_attempt_outcome look for it.
    if (payload->is_object()) entries.push_back(*payload);
  } else if (*type == "approval_decision" || *type == "approval_request") {
    if (payload->is_object()) entries.push_back(Json{{"payload", *payload}, {"type", *type}});
  }
}

}  // namespace

Result<void> append_rollout_record(const std::optional<std::string>& path_text, const Json& record) {
  const auto path = trimmed_non_empty(path_text);
  if (!path) return std::unexpected(std::string("Missing rollout path for record append"));
  const fs::path file(*path);
  // A bare file name has no parent, and there is then no directory to create.
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      return std::unexpected("Failed to create rollout parent " + file.parent_path().string() + ": " + ec.message());
  }
  // O_APPEND makes each write land at the current end of the file, even if it grew since the open.
  // Mode 0600 matters only when this call creates the file.
  utils::UniqueFd fd{::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)};
  if (fd.get() < 0) return std::unexpected("Failed to open rollout " + *path + " for append: " + errno_text());
  // The record is serialised whole before the first write, so one that cannot be serialised adds
  // no bytes to the file.
  auto line = json::write_compact(record);
  if (!line) return std::unexpected("Failed to serialize rollout record: " + line.error());
  line->push_back('\n');
  // One write for the whole line; a short write (rare for files) continues where it stopped.
  std::size_t written = 0;
  while (written < line->size()) {
    const ssize_t n = ::write(fd.get(), line->data() + written, line->size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too; otherwise the loop could spin without
    // progress.
    if (n <= 0) return std::unexpected("Failed to append record to rollout " + *path + ": " + errno_text());
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads the bytes from `start` up to but not including `end`, or up to the file's length at the
// fstat below when `end` is absent. Bytes appended after that are left for a later call.
Result<std::vector<Json>> read_rollout_history(const std::string& path, std::uint64_t start,
                                               std::optional<std::uint64_t> end, bool skip_host_task_boundaries,
                                               bool keep_unended_turn_ends) {
  if (log::enabled(log::Level::Debug)) {
    log::debug(kCommandTarget, "[morvanta-command] rollout-history:start path={}", truncate_for_log(path));
  }
  auto opened = open_regular_file_for_reading(path);
  if (!opened) return std::unexpected("Failed to open rollout history " + path + ": " + opened.error());
  utils::UniqueFd fd{*opened};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text());
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t stop = end.value_or(length);
  // With a length of 100, the range 40 to 120 fails because the file is shorter than the recorded
  // range. Equal bounds are valid and give an empty list.
  if (!(start <= stop && stop <= length)) {
    return std::unexpected(std::string("Rollout history no longer contains the recorded task range"));
  }
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return std::unexpected(errno_text());

  std::vector<Json> entries;
  std::uint64_t remaining = stop - start;
  std::string line;
  char buffer[kReadBuffer];
  bool finished = false;

  // Handles one line (with its line feed when it had one); false to stop reading.
  auto handle = [&](const std::string& raw) -> Result<bool> {
    // Given an explicit `end`, the last piece counts as a finished line even without a line feed.
    // Without one, a last line lacking its line feed may still be in the middle of being written,
    // and the checks below are lenient with it.
    const bool terminated = end.has_value() || (!raw.empty() && raw.back() == '\n');
    const auto check = utils::utf8::validate(raw);
    if (!check.valid) {
      // An unfinished last line whose check reports error_len 0 is dropped whole without an error;
      // any other invalid UTF-8 fails the read.
      if (!terminated && check.error_len == 0) return false;
      return std::unexpected("Invalid rollout history UTF-8: " + utils::utf8::describe(check));
    }
    const std::string_view text = trim_unicode(raw);
    if (text.empty()) return true;
    auto parsed = parse_json_values(text);
    // Values are collected before the line's end is judged, so in an unfinished last line
    // {"a":1}{"b" the first value still reaches collect and only the cut rest is ignored.
    for (const auto& value : parsed.values) collect(value, skip_host_task_boundaries, keep_unended_turn_ends, entries);
    if (parsed.end == LineValues::End::Incomplete && !terminated) return true;
    if (parsed.end != LineValues::End::Complete) {
      std::string message = parsed.error;
      if (message.empty()) {
        // The line parser may leave no error text, so the unread rest is parsed once more just to
        // obtain one.
        auto again = json::parse_strict(text.substr(parsed.rest));
        message = again ? std::string("EOF while parsing a value") : again.error();
      }
      return std::unexpected("Invalid rollout history JSON in " + path + ": " + message);
    }
    return true;
  };

  while (!finished && remaining > 0) {
    // Never asks for more than the range still holds: with 10000 bytes left, the first read asks
    // for 8192 and, if that is filled, the next for 1808.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof buffer));
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text());
    // The file ended before the range did, as when it was shortened after the fstat; what was read
    // so far is still used.
    if (n == 0) break;
    remaining -= static_cast<std::uint64_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        // A line may span several reads, so its beginning waits in `line` until a later chunk
        // brings the line feed.
        line.append(chunk);
        break;
      }
      // The line feed stays on the line because handle uses it to tell a finished line from a cut
      // one.
      line.append(chunk.substr(0, lf + 1));
      chunk.remove_prefix(lf + 1);
      auto go_on = TRY(handle(line));
      line.clear();
      if (!go_on) {
        finished = true;
        break;
      }
    }
  }
  if (!finished && !line.empty()) {
    TRY(handle(line));
  }

  // The ids are gathered in a pass of their own because the filter below hides the skill calls
  // themselves, and an output is matched wherever its call stands in the list.
  std::set<std::string> skill_call_ids;
  for (const auto& entry : entries) {
    const Json* item = rollout_entry_item(entry);
    if (item && item->is_object() && member_is(*item, "type", "function_call") && member_is(*item, "name", "skill")) {
      if (auto id = call_id_of(*item)) skill_call_ids.insert(*id);
    }
  }
  std::vector<Json> shown;
  shown.reserve(entries.size());
  for (auto& entry : entries) {
    // The entry is moved out only after the test has read it; `skill_call_ids` holds copies, so
    // the moves do not disturb it.
    if (is_displayable_rollout_item(skill_call_ids, entry)) shown.push_back(std::move(entry));
  }
  if (log::enabled(log::Level::Debug)) {
    log::debug(kCommandTarget, "[morvanta-command] rollout-history:done path={} count={}", truncate_for_log(path),
               shown.size());
  }
  return shown;
}

Result<Json> load_rollout_history_command(const std::string& path) {
  // Takes the whole file with host task boundaries kept.
  auto entries = TRY(read_rollout_history(path, 0, std::nullopt, false));
  Json array = Json::array();
  for (auto& entry : entries) array.push_back(std::move(entry));
  return array;
}

// The result points into `entry`, so it must not outlive or survive a change of it. Null means
// that the entry wraps no item, as with an unwrapped event.
const Json* rollout_entry_item(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const std::string* type = text_member(entry, "type");
  if (!type) return nullptr;
  if (*type == "response_item") {
    auto it = entry.find("payload");
    return it == entry.end() ? nullptr : &*it;
  }
  if (*type == "raw_response_item") {
    auto it = entry.find("item");
    if (it == entry.end()) it = entry.find("payload");
    return it == entry.end() ? nullptr : &*it;
  }
  return nullptr;
}

bool is_displayable_rollout_item(const std::set<std::string>& skill_call_ids, const Json& entry) {
  const Json* item = rollout_entry_item(entry);
  // Entries without an item, such as task events and approvals, are shown; the rules below can
  // hide only wrapped items.
  if (!item || !item->is_object()) return true;
  if (hides_user_message(*item)) return false;
  if (member_is(*item, "type", "function_call") && member_is(*item, "name", "skill")) return false;
  if (hides_skill_output(skill_call_ids, *item)) return false;
  return true;
}

// Expects an unwrapped event: a record still inside its event_msg wrapper gives false.
bool is_task_end_event(const Json& entry) {
  return member_is(entry, "type", "task_complete") || member_is(entry, "type", "turn_aborted");
}

bool is_skill_block(std::string_view text) {
  constexpr std::string_view open = "<skill>\n<name>";
  constexpr std::string_view name_close = "</name>\n<path>";
  constexpr std::string_view path_close = "</path>\n";
  constexpr std::string_view close = "\n</skill>";
  if (!text.starts_with(open)) return false;
  const std::size_t name_end = text.find(name_close, open.size());
  // The search starts right after the opening, so a match at that very place means an empty name,
  // which is refused; the path is held to the same rule.
  if (name_end == std::string_view::npos || name_end == open.size()) return false;
  const std::size_t path_begin = name_end + name_close.size();
  const std::size_t path_end = text.find(path_close, path_begin);
  if (path_end == std::string_view::npos || path_end == path_begin) return false;
  const std::size_t body_begin = path_end + path_close.size();
  // Keeps the line feed after </path> from also serving as the one before </skill>. An empty body
  // therefore needs two line feeds between those tags; with one, the text is no skill block.
  if (text.size() < body_begin + close.size()) return false;
  return text.ends_with(close);
}

// Searches objects and arrays at any depth. A member named skill_reference counts whatever its
// value, even null. Strings are not searched for JSON inside them, which is why hides_skill_output
// parses output text first.
bool mentions_skill_reference(const Json& value) {
  if (value.is_object()) {
    if (member_is(value, "type", "skill_reference") || value.contains("skill_reference") ||
        value.contains("SkillReference")) {
      return true;
    }
    for (const auto& [key, member] : value.items()) {
      if (mentions_skill_reference(member)) return true;
    }
    return false;
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (mentions_skill_reference(element)) return true;
    }
  }
  return false;
}

std::string_view attempt_outcome_text(AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::Complete:
      return "complete";
    case AttemptOutcome::Cancelled:
      return "cancelled";
    case AttemptOutcome::AwaitingChoice:
      return "awaiting_choice";
    case AttemptOutcome::DecisionPending:
      return "decision_pending";
    case AttemptOutcome::Interrupted:
      return "interrupted";
    case AttemptOutcome::Uncertain:
      return "uncertain";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new outcome is not handled.
  return "uncertain";
}

// Expects the entries of one attempt in file order, with events unwrapped. Whatever does not form
// one clear start and end, or one open start with a choice, falls to Uncertain.
AttemptOutcome classify_attempt_outcome(const AttemptFacts& attempt, const std::vector<Json>& entries) {
  std::vector<std::size_t> starts, ends;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (member_is(entries[i], "type", "task_started")) starts.push_back(i);
    if (is_task_end_event(entries[i])) ends.push_back(i);
  }
  const auto by_choice = [&] {
    return attempt.choice_has_decision ? AttemptOutcome::DecisionPending : AttemptOutcome::AwaitingChoice;
  };
  if (ends.empty()) {
    // A turn that began and has no end is explained only by a choice: one start, no internal stop
    // and an undecided choice give AwaitingChoice.
    if (starts.size() == 1 && !attempt.internal_stop) {
      if (!attempt.has_choice) return AttemptOutcome::Uncertain;
      return by_choice();
    }
    return AttemptOutcome::Uncertain;
  }
  // Start at index 0 and end at 5 passes; a second start, a second end or an end ahead of its
  // start makes the record ambiguous.
  if (starts.size() != 1 || ends.size() != 1 || starts[0] >= ends[0]) return AttemptOutcome::Uncertain;
  if (member_is(entries[ends[0]], "type", "turn_aborted")) {
    // For an aborted turn the choice is not consulted; internal_stop alone decides between the two
    // outcomes.
    return attempt.internal_stop ? AttemptOutcome::Interrupted : AttemptOutcome::Cancelled;
  }
  if (!attempt.has_choice) return attempt.internal_stop ? AttemptOutcome::Uncertain : AttemptOutcome::Complete;
  // Tested before internal_stop, so a cancelled choice gives Cancelled even when the attempt was
  // also stopped internally.
  if (attempt.choice_cancelled) return AttemptOutcome::Cancelled;
  if (attempt.internal_stop) return AttemptOutcome::Uncertain;
  return by_choice();
}

}  // namespace velquor::morvanta
