/*
 * Checks how a named call is matched to a command table, has its arguments decoded, runs and is
 * answered. The real table is first rendered to text and compared with the page's contract; the
 * routing tests then give invoke_with_table smaller tables and read each answer from a
 * RecordingSink behind a ReplyChannel. The mode decides where a body runs: Sync inside the call,
 * Task on workers where several may overlap, Serial off the calling thread, one at a time and in
 * arrival order. A call that is not routed must stay unanswered.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace velquor::router {
namespace {

using testing::FakeApp;
using testing::RecordingSink;

// One line per command: "<name> <sync|task> states=<key,...> args=<key[?],...>", where "?"
// marks an optional argument. This is the page's contract with the native side.
constexpr std::string_view kContract = R"(velquor_set_api_key sync states= args=token
get_managed_directory_root sync states=state args=
get_quick_wake_shortcut sync states= args=
set_quick_wake_shortcut sync states= args=shortcut
get_auto_start sync states= args=
set_auto_start sync states= args=enabled
autostart_enable sync states= args=
autostart_disable sync states= args=
autostart_is_enabled sync states= args=
auth_restore_token sync states= args=
auth_store_token sync states= args=accessToken,refreshToken,expiresAt,creditUpgradeConfirmed?,expertFeatureConfirmed?,sdkAccessKey?
auth_clear_token sync states= args=
send_desktop_notification task states= args=title,body,sessionId?
notification_navigation_ready sync states=state args=
check_permissions sync states= args=
open_permission_settings sync states= args=permission
request_notification_permission sync states= args=
request_location_permission task states= args=
set_window_chrome_mode sync states= args=mode
morvanta_load_rollout_history task states= args=path
morvanta_start thread states=skills,state,titleState args=
morvanta_stop thread states=state args=
morvanta_stop_and_wait task states=state args=sessionId,internal?
morvanta_list_sessions task states=state,titleState args=
morvanta_health task states=state args=
morvanta_new_session task states=state args=directory?
morvanta_activate_session task states=state args=path,directory?
morvanta_delete_session task states=state,titleState args=sessionId,rolloutPath,directory?
morvanta_send_message task states=state args=sessionId,parts,layout?,expertConfigurationId?,expertDisplay?
morvanta_list_approvals task states=state args=
morvanta_respond_approval task states=state args=requestId,generation,decision
morvanta_respond_user_input task states=state args=requestId,generation,answers
morvanta_interrupt task states=state args=sessionId
morvanta_prepare_expert_skills task states=state,skills args=experts?
morvanta_configure_expert_session task states=state,skills args=sessionId,account,configurationId,logicalTurnId,continuation,expert?,instructions
morvanta_expert_history task states=state args=sessionId
morvanta_expert_definition task states=state,skills args=sessionId
morvanta_expert_policy task states=state args=sessionId,policy
morvanta_expert_replay task states=state args=sessionId
morvanta_record_expert_offer task states=state args=sessionId,logicalTurnId,offer
morvanta_expert_recovery task states=state args=sessionId
morvanta_decide_expert_question task states=state args=sessionId,logicalTurnId,requestId,accepted,appendedInputs?
artifact_compatible_applications task states= args=path
open_artifact_with_application task states= args=path,applicationPath
open_artifact_with_system_dialog task states= args=path
open_workspace_directory task states=state args=sessionId?
directory_file_list sync states= args=directory,path?
directory_file_read task states= args=directory,path
attachment_image_data_url serial states= args=filePath
check_workspace_directory task states= args=path
upload_save_paste_file serial states= args=directoryPath,fileName,fileData,uploadOwnerId
upload_copy_file_to_directory serial states= args=directoryPath,filePath,uploadOwnerId
upload_delete_file serial states= args=directoryPath,filePath,uploadOwnerId?
check_attachment_paths serial states= args=paths
get_tmp_upload_dir serial states= args=
clipboard_file_paths task states= args=
morvanta_generate_session_title task states=state,titleState args=sessionId,promptTexts,promptTextCount,generationSeq
session_title_list task states=state args=
session_title_record_prompt task states=state args=sessionId,text
session_title_set_auto task states=state args=sessionId,title,promptTextCount
session_title_set_manual task states=state args=sessionId,title
session_title_delete task states=state args=sessionId
assistant_reaction_list task states=state args=
assistant_reaction_set task states=state args=sessionId,messageId,reaction
assistant_reaction_clear task states=state args=sessionId,messageId
assistant_reaction_delete_session task states=state args=sessionId
composer_records_read task states=state args=
composer_records_write task states=state args=records
)";

// Writes one command in the line format of kContract. The mode falls through to " thread" for
// anything that is not Sync, Task or Serial, so a new mode would need its own branch here or it
// would be shown as a thread.
std::string render(const CommandSpec& spec) {
  std::ostringstream out;
  out << spec.name
      << (spec.mode == Mode::Sync     ? " sync"
          : spec.mode == Mode::Task   ? " task"
          : spec.mode == Mode::Serial ? " serial"
                                      : " thread")
      << " states=";
  // The comma goes before every entry but the first, so two keys read "state,skills" and an empty
  // list leaves "states=" with nothing after it.
  for (size_t i = 0; i < spec.states.size(); ++i) out << (i ? "," : "") << spec.states[i].key;
  out << " args=";
  for (size_t i = 0; i < spec.args.size(); ++i)
    out << (i ? "," : "") << spec.args[i].key << (spec.args[i].optional ? "?" : "");
  return out.str();
}

// Compares the whole table as one text, so a row that is added, dropped, moved or changed fails
// until kContract is edited to match. Order counts as well, both of the rows and of the keys
// within them.
TEST(CommandTable, MatchesThePageContract) {
  std::ostringstream all;
  // Each row ends in a newline, the last one too, which is why the contract text closes on a line
  // of its own.
  for (const auto& spec : command_table()) all << render(spec) << "\n";
  EXPECT_EQ(all.str(), kContract);
  // The number of rows is fixed separately, so adding a command means changing this figure as well
  // as the contract.
  EXPECT_EQ(command_table().size(), 68u);
}

TEST(CommandTable, NamesAreUniqueAndStateKeysMatchTheirKinds) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    // The set refuses a name it already holds, so a duplicate shows up as a failed insert.
    // Commands are looked up by name, and a second row with the same name would make that lookup
    // ambiguous.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // The check goes one way only: the key "titleState" must mean SessionTitles, but that kind may
    // also appear under another key, as session_title_list does with "state".
    for (const auto& state : spec.states) {
      if (state.key == "skills") {
        EXPECT_EQ(state.kind, StateKind::ExpertSkills) << spec.name;
      }
      if (state.key == "titleState") {
        EXPECT_EQ(state.kind, StateKind::SessionTitles) << spec.name;
      }
    }
  }
  // The key `state` names a different state per command group.
  EXPECT_EQ(find_command(command_table(), "notification_navigation_ready")->states[0].kind,
            StateKind::NotificationNavigation);
  EXPECT_EQ(find_command(command_table(), "session_title_list")->states[0].kind, StateKind::SessionTitles);
  EXPECT_EQ(find_command(command_table(), "assistant_reaction_list")->states[0].kind, StateKind::AssistantReactions);
  EXPECT_EQ(find_command(command_table(), "composer_records_write")->states[0].kind, StateKind::ComposerRecords);
  EXPECT_EQ(find_command(command_table(), "morvanta_health")->states[0].kind, StateKind::Morvanta);
}

// --- Routing, with a table whose commands echo their decoded arguments ---------------------

CommandResult echo_args(CommandCall& call);

// Copies real rows and swaps only the handler, so decoding is tested against the real argument
// lists, states and modes without running the real commands. The rows are built once and kept. The
// handler echo_args looks itself up in this same table, which works because it runs only after the
// table is complete.
const std::vector<CommandSpec>& test_table() {
  static const std::vector<CommandSpec> rows = [] {
    std::vector<CommandSpec> r;
    for (auto name : {"morvanta_delete_session", "auth_store_token", "morvanta_respond_approval", "morvanta_health",
                      "morvanta_interrupt", "get_tmp_upload_dir", "check_attachment_paths", "assistant_reaction_set",
                      "directory_file_list"}) {
      CommandSpec spec = *find_command(command_table(), name);
      spec.handler = echo_args;
      r.push_back(spec);
    }
    // Takes no arguments and returns an error, to show that a body's own error text reaches the
    // page without a prefix.
    r.push_back({"failing_command", Mode::Sync, {}, {}, "null", [](CommandCall&) -> CommandResult {
                   return std::unexpected(std::string("it failed"));
                 }});
    // Has a row but no handler. The router must treat it like an unknown name and leave the call
    // unanswered.
    r.push_back({"unbuilt_command", Mode::Sync, {}, {}, "null", nullptr});
    return r;
  }();
  return rows;
}

// Returns each argument the table names for this command, as the router decoded it. An optional
// argument that was not sent comes back as null, and keys the table does not name cannot appear,
// since the loop runs over the table and not over the payload.
CommandResult echo_args(CommandCall& call) {
  const CommandSpec* spec = find_command(test_table(), call.name());
  Json out = Json::object();
  for (const auto& arg : spec->args) out[std::string(arg.key)] = call.value(arg.key);
  return Json(out);
}

// Google Test builds a new fixture for each test, so a test may drop a state from app without
// affecting the others. As app is built from dir, dir has to be declared first.
class RouterTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"router"};
  FakeApp app{testing::make_states(dir.path())};

  struct Call {
    bool routed;
    std::shared_ptr<RecordingSink> sink;
  };

  // Routes one call and returns at once, without waiting for an answer. For a name that is not
  // routed it also checks that the reply is still open, so the caller could pass the same
  // invocation on to another handler.
  Call call(std::string name, Payload payload) {
    auto sink = std::make_shared<RecordingSink>();
    Invocation inv{std::move(name), std::move(payload), "main", &app, ReplyChannel(sink)};
    bool routed = invoke_with_table(test_table(), inv);
    if (!routed) {
      EXPECT_FALSE(inv.reply.answered()) << "an unrouted call keeps its reply channel";
    }
    return {routed, sink};
  }

  // Routes and waits for the one answer.
  RecordingSink::Outcome answer(std::string name, Payload payload) {
    auto c = call(std::move(name), std::move(payload));
    EXPECT_TRUE(c.routed);
    auto outcome = c.sink->wait();
    EXPECT_TRUE(outcome.has_value()) << "no answer";
    // A short pause gives a wrong second answer a chance to arrive before the count is checked. It
    // can miss a slower one but cannot make a correct command fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(c.sink->answer_count(), 1u);
    return outcome.value_or(RecordingSink::Outcome{});
  }
};

TEST_F(RouterTest, OnlyExactNamesOfBuiltCommandsAreRouted) {
  // The match is exact: a capital letter, a space or newline at either end, a missing letter or a
  // missing prefix all count as a different name. A plugin name is not routed here either.
  for (const char* name : {"Morvanta_health", "morvanta_health ", " morvanta_health", "health", "morvanta_healt",
                           "morvanta_health\n", "unbuilt_command", "", "plugin:app|version"}) {
    auto c = call(name, Json::object());
    EXPECT_FALSE(c.routed) << name;
    EXPECT_EQ(c.sink->answer_count(), 0u) << name;
  }
}

// Most rows run a copied command whose body only echoes, so a failure there points at decoding and
// not at the command.
TEST_F(RouterTest, ArgumentDecodingFollowsTheTable) {
  const Json delete_args = {{"sessionId", "s1"}, {"rolloutPath", "/r.jsonl"}};
  struct Case {
    const char* command;
    Payload payload;
    std::optional<std::string> error;  // none: the body runs
    Json echoed = nullptr;             // checked when set
  };
  // Arguments are checked in table order and the first bad one is reported: with requestId -1 and
  // no generation the error names requestId, and once requestId is valid it names generation. Null
  // suits an optional argument but not a required one. Numbers are not converted, so 1.0 is no
  // u64. 9223372036854775808 is one more than an i64 can hold, while 18446744073709551615 is the
  // largest u64 and passes. An array is not read by position, and a bytes payload is refused only
  // when a command needs an argument.
  const std::vector<Case> cases = {
      {"morvanta_delete_session", Json{{"sessionId", "s1"}},
       "invalid args `rolloutPath` for command `morvanta_delete_session`: command morvanta_delete_session missing "
       "required key rolloutPath"},
      {"morvanta_delete_session", Json{{"sessionId", "s1"}, {"rolloutPath", "/r"}, {"directory", nullptr}},
       std::nullopt, Json{{"sessionId", "s1"}, {"rolloutPath", "/r"}, {"directory", nullptr}}},
      {"morvanta_delete_session", Json{{"sessionId", nullptr}, {"rolloutPath", "/r"}},
       "invalid args `sessionId` for command `morvanta_delete_session`: invalid type: null, expected a string"},
      {"morvanta_delete_session", Json{{"sessionId", 5}, {"rolloutPath", "/r"}},
       "invalid args `sessionId` for command `morvanta_delete_session`: invalid type: integer `5`, expected a string"},
      {"morvanta_delete_session", Json{{"sessionId", "a"}, {"rolloutPath", "/r"}, {"extra", true}}, std::nullopt},
      {"auth_store_token", Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1.5}},
       "invalid args `expiresAt` for command `auth_store_token`: invalid type: floating point `1.5`, expected i64"},
      {"auth_store_token", Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", "5"}},
       "invalid args `expiresAt` for command `auth_store_token`: invalid type: string \"5\", expected i64"},
      {"auth_store_token", Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 9223372036854775808ull}},
       "invalid args `expiresAt` for command `auth_store_token`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"auth_store_token",
       Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", -7}, {"sdkAccessKey", nullptr}}, std::nullopt,
       Json{{"accessToken", "a"},
            {"refreshToken", "r"},
            {"expiresAt", -7},
            {"creditUpgradeConfirmed", nullptr},
            {"expertFeatureConfirmed", nullptr},
            {"sdkAccessKey", nullptr}}},
      {"auth_store_token",
       Json{{"accessToken", "a"}, {"refreshToken", "r"}, {"expiresAt", 1}, {"creditUpgradeConfirmed", 1}},
       "invalid args `creditUpgradeConfirmed` for command `auth_store_token`: invalid type: integer `1`, expected a "
       "boolean"},
      {"morvanta_respond_approval", Json{{"requestId", -1}, {"decision", "approved"}},
       "invalid args `requestId` for command `morvanta_respond_approval`: invalid value: integer `-1`, expected u64"},
      {"morvanta_respond_approval", Json{{"requestId", "12"}, {"decision", "approved"}},
       "invalid args `requestId` for command `morvanta_respond_approval`: invalid type: string \"12\", expected u64"},
      {"morvanta_respond_approval", Json{{"requestId", 1.0}, {"decision", "approved"}},
       "invalid args `requestId` for command `morvanta_respond_approval`: invalid type: floating point `1.0`, "
       "expected u64"},
      {"morvanta_respond_approval",
       Json{{"requestId", 18446744073709551615ull}, {"generation", 18446744073709551615ull}, {"decision", "d"}},
       std::nullopt},
      {"morvanta_respond_approval", Json{{"requestId", 1u}, {"decision", "approved"}},
       "invalid args `generation` for command `morvanta_respond_approval`: command morvanta_respond_approval missing "
       "required key generation"},
      {"morvanta_health", Json::array(), std::nullopt},
      {"morvanta_health", Json(nullptr), std::nullopt},
      {"morvanta_interrupt", Json::array({"s1"}),
       "invalid args `sessionId` for command `morvanta_interrupt`: command morvanta_interrupt missing required key "
       "sessionId"},
      {"morvanta_interrupt", Json(nullptr),
       "invalid args `sessionId` for command `morvanta_interrupt`: command morvanta_interrupt missing required key "
       "sessionId"},
      {"get_tmp_upload_dir", Bytes{1, 2, 3}, std::nullopt},
      {"morvanta_interrupt", Bytes{1, 2, 3},
       "invalid args `sessionId` for command `morvanta_interrupt`: command morvanta_interrupt expected a value for "
       "key sessionId but the IPC call used a bytes payload"},
      {"directory_file_list", Bytes{},
       "invalid args `directory` for command `directory_file_list`: command directory_file_list expected a value "
       "for key directory but the IPC call used a bytes payload"},
      {"check_attachment_paths", Json{{"paths", {"a", 1}}},
       "invalid args `paths` for command `check_attachment_paths`: invalid type: integer `1`, expected a string"},
      {"check_attachment_paths", Json{{"paths", "a"}},
       "invalid args `paths` for command `check_attachment_paths`: invalid type: string \"a\", expected a sequence"},
      {"assistant_reaction_set", Json{{"sessionId", "s"}, {"messageId", "m"}, {"reaction", "love"}},
       "invalid args `reaction` for command `assistant_reaction_set`: unknown variant `love`, expected `like` or "
       "`dislike`"},
      {"assistant_reaction_set", Json{{"sessionId", "s"}, {"messageId", "m"}, {"reaction", "dislike"}}, std::nullopt},
      {"failing_command", Json::object(), "it failed"},
  };
  for (const auto& c : cases) {
    // The trace shows the payload, because many rows share a command name; raw bytes cannot be
    // dumped as JSON and get a fixed label.
    SCOPED_TRACE(std::string(c.command) + " " +
                 (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "<bytes>"));
    auto outcome = answer(c.command, c.payload);
    if (c.error) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, *c.error);
    } else {
      ASSERT_TRUE(outcome.ok) << outcome.error;
      // Null is the default of echoed and means that the row only asks for success, so the echoed
      // value is compared just in rows that give one.
      if (!c.echoed.is_null()) {
        Json expected = c.echoed;
        EXPECT_EQ(std::get<Json>(outcome.value), expected);
      }
    }
  }
}

// The call lacks both its state and its required sessionId. Only the state error may come back,
// which fixes the order of the two checks.
TEST_F(RouterTest, MissingStateIsReportedBeforeArguments) {
  app.states().morvanta.reset();
  auto outcome = answer("morvanta_interrupt", Json::object());
  EXPECT_EQ(outcome.error,
            "state not managed for field `state` on command `morvanta_interrupt`. You must call `.manage()` before "
            "using this command");
}

// Each body returns a hash of the id of the thread it ran on, which lets the test compare that
// thread with its own.
TEST_F(RouterTest, SyncCommandsRunInsideTheCallAndTasksOnWorkers) {
  std::vector<CommandSpec> table = {
      {"sync_cmd",
       Mode::Sync,
       {},
       {},
       "number",
       [](CommandCall&) -> CommandResult { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); }},
      {"task_cmd",
       Mode::Task,
       {},
       {{"n", ArgKind::U64}},
       "number",
       [](CommandCall&) -> CommandResult { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); }},
  };
  const auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  auto sync_sink = std::make_shared<RecordingSink>();
  Invocation sync_inv{"sync_cmd", Json::object(), "main", &app, ReplyChannel(sync_sink)};
  ASSERT_TRUE(invoke_with_table(table, sync_inv));
  // The count is read before anything waits on the sink, so an answer that arrived even slightly
  // later from another thread could fail here.
  ASSERT_EQ(sync_sink->answer_count(), 1u) << "answered before the router returned";
  EXPECT_EQ(std::get<Json>(sync_sink->wait()->value), here);

  // An argument error of a task command comes from the worker, after the router returned.
  auto task_sink = std::make_shared<RecordingSink>();
  Invocation task_inv{"task_cmd", Json::object(), "main", &app, ReplyChannel(task_sink)};
  // A true result says only that the name was found. The argument is missing, and that error
  // travels through the sink like any other answer.
  ASSERT_TRUE(invoke_with_table(table, task_inv));
  auto outcome = task_sink->wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "invalid args `n` for command `task_cmd`: command task_cmd missing required key n");
}

// If tasks ran one after another, the first would stay at the barrier, the second would never
// start, and the waits below would get no answer.
TEST_F(RouterTest, TaskCommandsRunConcurrently) {
  // Both calls must be inside their bodies at once to pass the barrier.
  static std::barrier<> both(2);
  // The handler captures nothing; it can reach the barrier because that is a static variable.
  std::vector<CommandSpec> table = {
      {"wait_for_other", Mode::Task, {}, {}, "boolean", [](CommandCall&) -> CommandResult {
         both.arrive_and_wait();
         return Json(true);
       }}};
  auto a = std::make_shared<RecordingSink>();
  auto b = std::make_shared<RecordingSink>();
  Invocation ia{"wait_for_other", Json::object(), "main", &app, ReplyChannel(a)};
  Invocation ib{"wait_for_other", Json::object(), "main", &app, ReplyChannel(b)};
  ASSERT_TRUE(invoke_with_table(table, ia));
  ASSERT_TRUE(invoke_with_table(table, ib));
  ASSERT_TRUE(a->wait());
  ASSERT_TRUE(b->wait());
  // Waiting again on a sink that already has its answer is expected to give the same outcome, not
  // to wait for a new one.
  EXPECT_TRUE(a->wait()->ok);
  EXPECT_TRUE(b->wait()->ok);
}

// --- The command boundary -----------------------------------------------------------------

struct Thrown {};  // not a std::exception

// Covers both kinds of throw on workers and a throw inside a Sync call. A std::exception is
// answered with its own message, anything else with "unknown exception", and the command's name
// stands in front either way.
TEST_F(RouterTest, ACommandThatThrowsIsAnsweredWithAnErrorAndServingGoesOn) {
  std::vector<CommandSpec> table = {
      {"task_throws",
       Mode::Task,
       {},
       {},
       "null",
       [](CommandCall&) -> CommandResult { throw std::runtime_error("disk on fire"); }},
      {"task_throws_other", Mode::Task, {}, {}, "null", [](CommandCall&) -> CommandResult { throw Thrown{}; }},
      {"sync_throws",
       Mode::Sync,
       {},
       {},
       "null",
       [](CommandCall&) -> CommandResult { throw std::out_of_range("index 3"); }},
      {"task_misreads_an_argument",
       Mode::Task,
       {},
       {},
       "null",
       [](CommandCall& call) -> CommandResult {
         (void)call.text("missing");  // an argument the table does not name: the accessor throws
         // Not reached, because the line above throws; it is there to give the body a result to
         // return.
         return Json(nullptr);
       }},
      {"task_ok", Mode::Task, {}, {}, "boolean", [](CommandCall&) -> CommandResult { return Json(true); }},
  };
  struct Case {
    const char* command;
    std::string error;
  };
  // Errors are compared by their beginning. The last row stops after "failed: " because the rest
  // is the accessor's own message, which this test leaves open.
  const std::vector<Case> cases = {
      {"task_throws", "command `task_throws` failed: disk on fire"},
      {"task_throws_other", "command `task_throws_other` failed: unknown exception"},
      {"sync_throws", "command `sync_throws` failed: index 3"},
      {"task_misreads_an_argument", "command `task_misreads_an_argument` failed: "},
  };
  // Many more failing calls than the pool has threads: every one is answered, and the pool
  // still serves afterwards.
  for (int round = 0; round < 20; ++round) {
    // Twenty rounds of four cases make 80 failing calls, 60 of them on workers, as sync_throws
    // runs on the calling thread. Each call waits for its answer before the next, so if every
    // throw cost a worker the pool would run dry and a later wait would come back empty.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      auto sink = std::make_shared<RecordingSink>();
      Invocation inv{c.command, Json::object(), "main", &app, ReplyChannel(sink)};
      ASSERT_TRUE(invoke_with_table(table, inv));
      auto outcome = sink->wait();
      ASSERT_TRUE(outcome) << "no answer";
      EXPECT_FALSE(outcome->ok);
      EXPECT_TRUE(outcome->error.starts_with(c.error)) << outcome->error;
    }
  }
  // A normal task after all the failures shows that the workers are still able to run a command
  // and return a value.
  auto sink = std::make_shared<RecordingSink>();
  Invocation inv{"task_ok", Json::object(), "main", &app, ReplyChannel(sink)};
  ASSERT_TRUE(invoke_with_table(table, inv));
  auto outcome = sink->wait();
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_EQ(std::get<Json>(outcome->value), true);
}

}  // namespace
}  // namespace velquor::router

namespace velquor::router {
namespace {

// Serial commands: never on the calling (window) thread, one at a time, in arrival order.
std::atomic<int> serial_running{0};
// Counts how often a body began while another was still running; for serial commands it has to
// stay at zero.
std::atomic<int> serial_overlaps{0};
// Guards serial_order and serial_threads, so that a router that wrongly ran bodies side by side
// would fail the checks and not corrupt the containers.
std::mutex serial_mutex;
// Nothing clears this record or the others beside it, so another test that uses record_serial
// would have to reset them first.
std::vector<std::string> serial_order;
std::set<std::thread::id> serial_threads;

// The body of the serial test command. It notes whether it overlaps another run, then which call
// it is and on which thread it runs.
CommandResult record_serial(CommandCall& call) {
  // fetch_add returns the value before the addition, so anything above zero means that another
  // body has not finished yet.
  if (serial_running.fetch_add(1) > 0) serial_overlaps.fetch_add(1);
  // Keeps the body busy for 5 ms, which makes an overlap likely to be seen and lets later calls
  // pile up behind this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lock(serial_mutex);
    serial_order.push_back(call.text("filePath"));
    serial_threads.insert(std::this_thread::get_id());
  }
  // Comes last, after the record is written, so that the whole of the work counts as running.
  serial_running.fetch_sub(1);
  return Answer(Json(nullptr));
}

TEST(SerialCommands, RunOneAtATimeOffTheCallingThreadInArrivalOrder) {
  testing::TempDir dir{"router"};
  FakeApp app{testing::make_states(dir.path())};
  // Borrows the name of a real command, but the row is the test's own, with no states and with
  // record_serial as its body.
  const std::vector<CommandSpec> table = {{"upload_delete_file",
                                           Mode::Serial,
                                           {},
                                           {{"directoryPath", ArgKind::Text}, {"filePath", ArgKind::Text}},
                                           "null",
                                           record_serial}};
  std::vector<std::shared_ptr<RecordingSink>> sinks;
  // All eight calls are sent without waiting in between. Run one by one they need at least 40 ms,
  // so most are still queued when the loop ends, and their order is really put to the test. The
  // index goes in as filePath, which is what the body records.
  for (int i = 0; i < 8; ++i) {
    auto sink = std::make_shared<RecordingSink>();
    Invocation inv{"upload_delete_file", Json{{"directoryPath", "/d"}, {"filePath", std::to_string(i)}}, "main", &app,
                   ReplyChannel(sink)};
    ASSERT_TRUE(invoke_with_table(table, inv));
    sinks.push_back(sink);
  }
  // Every answer has to be in before the records are read, since the checks below read
  // serial_order and serial_threads without taking the mutex.
  for (auto& sink : sinks) ASSERT_TRUE(sink->wait().has_value());
  EXPECT_EQ(serial_overlaps.load(), 0);
  EXPECT_EQ(serial_order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  // Asks only that the calling thread ran none of the bodies; whether they shared one worker or
  // used several is left open.
  EXPECT_FALSE(serial_threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace velquor::router
