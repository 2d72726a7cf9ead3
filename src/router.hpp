#pragma once
// The command router: matches the name of a page call against the command table and runs
// the command, at once on the calling (main) thread or as a detached task. Each matched
// command takes its states and decodes its arguments itself and answers exactly once; a
// command that throws is answered with the error of command_boundary.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "managed_states.hpp"

namespace velquor::router {

// Sync: on the calling (main) thread. Task: on the task pool. Thread: on a thread of its
// own, for commands that must run even while every pool thread waits (engine start, stop).
// Serial: on the one file worker thread, one call after another in arrival order (file
// commands that must never overlap and never block the window).
enum class Mode { Sync, Task, Thread, Serial };

enum class ArgKind { Text, Bool, U64, I64, TextList, Structured };

// A structured argument's own shape check: nothing, or the mismatch description.
using StructuredCheck = std::optional<std::string> (*)(const Json& value);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
  StructuredCheck check = nullptr;
  // The page's type of a structured argument: a TypeScript type over the records of
  // web/src/shell/command-types.ts (the other kinds map to string, boolean, number, string[]).
  std::string_view page_type = {};
};

enum class StateKind {
  Morvanta,
  ExpertSkills,
  SessionTitles,
  AssistantReactions,
  ComposerRecords,
  NotificationNavigation
};

struct StateSpec {
  std::string_view key;
  StateKind kind;
};

class CommandCall;
using CommandResult = Result<Answer>;
using Handler = CommandResult (*)(CommandCall& call);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<StateSpec> states;
  std::vector<ArgSpec> args;
  // The page's type of the answer, as for ArgSpec::page_type. The page's typed `invoke`
  // is generated from these rows (tools/commandgen).
  std::string_view answer;
  // Null while the command is not built: it is then answered like an unknown name.
  Handler handler = nullptr;
};

// What a command body receives: the application, its states and its decoded arguments.
// The accessors cannot fail: every argument was checked against its spec before the body ran.
class CommandCall {
 public:
  CommandCall(AppHandle& app, std::string_view name, std::string window_label, Json args)
      : app_(app), name_(name), window_label_(std::move(window_label)), args_(std::move(args)) {}

  AppHandle& app() const { return app_; }
  ManagedStates& states() const { return app_.states(); }
  std::string_view name() const { return name_; }
  const std::string& window_label() const { return window_label_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // A structured argument as sent; JSON null for an absent optional one.
  const Json& value(std::string_view key) const;

 private:
  AppHandle& app_;
  std::string_view name_;
  std::string window_label_;
  Json args_;  // the decoded arguments by key; absent optionals are missing
};

// The program's command table (all 68 commands).
std::span<const CommandSpec> command_table();

// Finds a command by its exact name (bytes, case-sensitive, whole name).
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// Routes one call. True when the name is a built command: the invocation now belongs to it
// (it was moved out of `inv`) and it will be answered. False for any other name: `inv` is
// left untouched and unanswered, for the caller to answer with command_not_found_text().
bool invoke_handler(Invocation& inv);
bool invoke_with_table(std::span<const CommandSpec> table, Invocation& inv);

// Takes the states and decodes the arguments of one call in the table's order; the first
// failure is the error text the call is answered with.
Result<Json> decode_arguments(const CommandSpec& spec, const Payload& payload, ManagedStates& states);

}  // namespace velquor::router
