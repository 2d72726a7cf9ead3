/*
 * Takes a page call from its name to its answer. The name is looked up in a command table, the
 * invocation is moved out of the caller's hands, and the command's mode decides which thread runs
 * it. There the states are checked and the arguments decoded before the handler sees them, which
 * is what lets the handler read its arguments without checks of its own. Decoding and handler both
 * run inside the command boundary.
 */
#include "router.hpp"

#include <fmt/format.h>

#include "command_boundary.hpp"
#include "runtime/task_pool.hpp"

namespace velquor::router {
namespace {

// How the page's JSON value reads in a shape mismatch ("invalid type: {}, expected {}").
std::string describe(const Json& v) {
  // Strings and floats go through dump(), so a string shows its quotes and escapes: the text abc
  // reads as string "abc", the number 5 as integer `5`.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Nothing when `v` has the kind's shape, else the mismatch description.
std::optional<std::string> check_kind(const ArgSpec& arg, const Json& v) {
  switch (arg.kind) {
    case ArgKind::Text:
      if (!v.is_string()) return invalid_type(v, "a string");
      return std::nullopt;
    case ArgKind::Bool:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return std::nullopt;
    case ArgKind::U64:
      // The JSON library keeps signed and unsigned integers apart, and is_number_integer is true
      // for both, so the unsigned test has to come first. With it passed, -1 gives "invalid value:
      // integer `-1`, expected u64", while 1.5 falls through to "invalid type: floating point
      // `1.5`, expected u64".
      if (v.is_number_unsigned()) return std::nullopt;
      if (v.is_number_integer()) return fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>());
      return invalid_type(v, "u64");
    case ArgKind::I64:
      if (v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
      if (v.is_number_unsigned()) {
        // An unsigned number fits up to 9223372036854775807; one more is refused, where a cast
        // would turn it negative.
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return fmt::format("invalid value: integer `{}`, expected i64", v.get<std::uint64_t>());
      }
      return invalid_type(v, "i64");
    case ArgKind::TextList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The first item that is not a string ends the check, and the message describes that item
      // and not the list. An empty list passes.
      for (const auto& item : v)
        if (!item.is_string()) return invalid_type(item, "a string");
      return std::nullopt;
    case ArgKind::Structured:
      // A structured argument without a check of its own is accepted in any shape.
      if (arg.check) return arg.check(v);
      return std::nullopt;
  }
  return std::nullopt;
}

// A new StateKind needs its case here; without one it falls to the final false and its commands
// answer that the state is not managed.
bool state_present(StateKind kind, ManagedStates& s) {
  switch (kind) {
    case StateKind::Morvanta:
      return s.morvanta != nullptr;
    case StateKind::ExpertSkills:
      return s.skills != nullptr;
    case StateKind::SessionTitles:
      return s.titles != nullptr;
    case StateKind::AssistantReactions:
      return s.reactions != nullptr;
    case StateKind::ComposerRecords:
      return s.composer_records != nullptr;
    case StateKind::NotificationNavigation:
      return s.navigation != nullptr;
  }
  return false;
}

// Decodes, runs and answers one call, inside the command boundary (both modes).
void run_command(const CommandSpec& spec, Invocation& inv) {
  run_command_body(spec.name, inv.reply, [&] {
    auto decoded = decode_arguments(spec, inv.payload, inv.app->states());
    // A call that does not decode is answered here and its handler never runs.
    if (!decoded) {
      inv.reply.err(std::move(decoded.error()));
      return;
    }
    CommandCall call(*inv.app, spec.name, inv.window_label, std::move(*decoded));
    CommandResult result = spec.handler(call);
    if (result)
      inv.reply.ok(std::move(*result));
    else
      inv.reply.err(std::move(result.error()));
  });
}

}  // namespace

// The result points into the table, and jobs started by invoke_with_table keep it, so the table
// has to outlive them. If a name occurs twice, the first row wins.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const auto& spec : table)
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

Result<Json> decode_arguments(const CommandSpec& spec, const Payload& payload, ManagedStates& states) {
  // States come before arguments: when both are wrong, the page hears about the state.
  for (const auto& state : spec.states) {
    if (!state_present(state.kind, states))
      return std::unexpected(fmt::format(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
          state.key, spec.name));
  }
  Json decoded = Json::object();
  const Json* object = nullptr;
  const bool bytes = std::holds_alternative<Bytes>(payload);
  if (!bytes) {
    const Json& j = std::get<Json>(payload);
    // Any other JSON, such as an array or null, leaves object null, so each argument then counts
    // as missing: optional ones are skipped and the first required one fails.
    if (j.is_object()) object = &j;
  }
  for (const auto& arg : spec.args) {
    auto fail = [&](const std::string& detail) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, detail));
    };
    // A bytes payload fails on the first argument, even an optional one. A command without
    // arguments accepts it.
    if (bytes)
      return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name,
                              arg.key));
    const Json* member = nullptr;
    if (object) {
      auto it = object->find(std::string(arg.key));
      if (it != object->end()) member = &*it;
    }
    // An explicit null counts as absent for an optional argument. For a required one it goes on to
    // check_kind and is refused there as a wrong type.
    if (member == nullptr || (arg.optional && member->is_null())) {
      if (arg.optional) continue;
      // With fail's prefix, a command open that lacks id answers: invalid args `id` for command
      // `open`: command open missing required key id.
      return fail(fmt::format("command {} missing required key {}", spec.name, arg.key));
    }
    if (auto mismatch = check_kind(arg, *member)) return fail(*mismatch);
    // Only keys named in the spec are copied, so extra members sent by the page never reach the
    // handler.
    decoded[std::string(arg.key)] = *member;
  }
  return decoded;
}

namespace {

// One thread: the serial commands run one at a time, in the order they arrived.
runtime::TaskPool& file_worker() {
  static runtime::TaskPool pool("file-commands", 1);
  return pool;
}

}  // namespace

bool invoke_with_table(std::span<const CommandSpec> table, Invocation& inv) {
  const CommandSpec* spec = find_command(table, inv.name);
  // Both cases return before the invocation is moved, which leaves it whole for the caller to
  // answer.
  if (spec == nullptr || spec->handler == nullptr) return false;
  if (spec->mode == Mode::Sync) {
    Invocation owned = std::move(inv);
    run_command(*spec, owned);
    return true;
  }
  // The job may run after the caller's inv is gone, so it owns the invocation. The shared pointer
  // keeps the closure copyable.
  auto job = [spec, owned = std::make_shared<Invocation>(std::move(inv))] { run_command(*spec, *owned); };
  if (spec->mode == Mode::Thread) {
    runtime::spawn_own_thread(std::move(job));
  } else if (spec->mode == Mode::Serial) {
    file_worker().spawn(std::move(job));
  } else {
    runtime::spawn_task(std::move(job));
  }
  return true;
}

bool invoke_handler(Invocation& inv) { return invoke_with_table(command_table(), inv); }

// --- CommandCall accessors ---------------------------------------------------------------

const Json& CommandCall::value(std::string_view key) const {
  // A static null lets the method return a reference even for an absent key; the optional
  // accessors turn that null into nullopt.
  static const Json null_value;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? null_value : *it;
}

// For required arguments only: an absent one reads as null, and converting null to a string
// throws. The other accessors without "optional" in their name behave the same way.
std::string CommandCall::text(std::string_view key) const { return value(key).get<std::string>(); }

std::optional<std::string> CommandCall::optional_text(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

bool CommandCall::boolean(std::string_view key) const { return value(key).get<bool>(); }

std::optional<bool> CommandCall::optional_boolean(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

std::uint64_t CommandCall::u64(std::string_view key) const { return value(key).get<std::uint64_t>(); }

std::int64_t CommandCall::i64(std::string_view key) const { return value(key).get<std::int64_t>(); }

std::vector<std::string> CommandCall::text_list(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}

}  // namespace velquor::router
