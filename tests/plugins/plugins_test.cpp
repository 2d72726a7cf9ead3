// The plugin dispatcher and the plugins that need no window: log, event, opener, fs,
// resources, process and the shortcut syntax.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <fstream>

#include "context/access_authority.hpp"
#include "plugins/event/event_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resource_table.hpp"
#include "plugins/resources/resources_plugin.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "utils/log.hpp"

namespace velquor::plugins {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeApp;
using testing::RecordingSink;
using testing::TempDir;

// Knows the single variable HOME; every other name gets nullopt. The string is captured by value,
// so the returned function does not depend on the argument's lifetime.
context::PathVariables home_only(std::string home) {
  return [home](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  };
}

// Member order matters: app is built from dir.path(), so dir has to come first. Destruction runs
// in reverse, so the registry and its plugins go before the authority, the app and the folder they
// use.
struct Fixture {
  TempDir dir{"velquor-plugins"};
  FakeApp app{testing::make_states(dir.path())};
  context::AccessAuthority authority;
  PluginRegistry registry;

  explicit Fixture(context::PathVariables vars = {}) {
    authority = context::build_access_authority(*context::parse_deployment(context::builtin_deployment_text(), "test"),
                                                false, std::move(vars));
    // The registry is given the address of this object's authority, so a copied or moved Fixture
    // would still point at the old one. With no authority set it refuses calls, as the bare
    // registry in the first dispatch test shows.
    registry.set_authority(&authority);
  }

  // Sends one call through the dispatcher and waits up to ten seconds for its answer. A call that
  // stays unanswered is reported as a test failure and then turned into a failed outcome with the
  // text "no answer", so callers can go on comparing instead of handling an empty result.
  RecordingSink::Outcome call(const std::string& name, Payload payload, std::string window = "main",
                              bool local = true) {
    auto sink = std::make_shared<RecordingSink>();
    Invocation inv{name, std::move(payload), window, &app, ReplyChannel(sink)};
    dispatch_plugin_call(registry, inv, local);
    auto outcome = sink->wait(std::chrono::seconds(10));
    EXPECT_TRUE(outcome) << name << " was never answered";
    // This catches a second answer. It allows zero because the line above has already reported a
    // missing one.
    EXPECT_LE(sink->answer_count(), 1u);
    return outcome.value_or(RecordingSink::Outcome{false, {}, "no answer"});
  }
};

// Folds success and failure into one string, so that a table of cases can hold "ok" or an error
// text in the same column.
std::string error_of(const RecordingSink::Outcome& o) { return o.ok ? "ok" : o.error; }
Json json_of(const RecordingSink::Outcome& o) { return o.json(); }

// A plugin that records the scope it was handed.
class Probe : public Plugin {
 public:
  explicit Probe(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Returning false for "popup" without touching the reply leaves the answer to the dispatcher,
  // which is expected to send the "not found" text. Other commands are answered with their own
  // name after the scope is kept.
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override {
    if (command == "popup") return false;
    last_scope = scope;
    inv.reply.ok(Json(std::string(command)));
    return true;
  }
  // Stays empty until a command is handled, so a call that never reached the plugin can be told
  // from one that arrived with an empty scope.
  std::optional<context::CallScope> last_scope;

 private:
  std::string name_;
};

// The rows fix the order of the checks: permission first, then the plugin, then the command. For
// example, autostart|enable from window "other" gets the ACL text although no autostart plugin
// exists, while the same call from "main" gets "plugin autostart not found".
TEST(PluginDispatch, ChecksTheTableThenFindsThePluginAndCommand) {
  Fixture f;
  // The registry takes ownership on the next line; the raw pointer is kept for reading the probe
  // later and is valid as long as f.registry holds the plugin.
  auto* fs_probe = new Probe("fs");
  f.registry.add(std::unique_ptr<Plugin>(fs_probe));
  f.registry.add(std::make_unique<Probe>("menu"));

  struct Case {
    std::string name, window;
    bool local;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"plugin:fs|stat", "main", true, "ok"},
      {"plugin:fs|write_file", "main", true, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:fs|stat", "main", false, "Command plugin:fs|stat not allowed by ACL"},
      {"plugin:autostart|enable", "other", true, "Command plugin:autostart|enable not allowed by ACL"},
      // Granted, but no such plugin is registered here.
      {"plugin:autostart|enable", "main", true, "plugin autostart not found"},
      {"plugin:tray|new", "main", true, "plugin tray not found"},
      {"plugin:menu|new", "main", true, "ok"},
      // Granted, registered, but the plugin does not know the command.
      {"plugin:menu|popup", "main", true, "Command plugin:menu|popup not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(f.call(c.name, Json::object(), c.window, c.local)), c.result) << c.name;
  // Only the first row gets as far as this probe, since the write and the non-local stat are
  // refused earlier. The scope seen here is therefore that of fs|stat from "main". The assertion
  // also guards the dereference below.
  ASSERT_TRUE(fs_probe->last_scope);
  EXPECT_NE(fs_probe->last_scope->command, nullptr) << "fs|stat carries its path scope";

  // Without a table nothing is allowed.
  PluginRegistry bare;
  bare.add(std::make_unique<Probe>("log"));
  auto sink = std::make_shared<RecordingSink>();
  Invocation inv{"plugin:log|log", Json::object(), "main", &f.app, ReplyChannel(sink)};
  dispatch_plugin_call(bare, inv);
  EXPECT_EQ(sink->wait()->error, "Command plugin:log|log not allowed by ACL");
}

TEST(PluginDispatch, APluginThatThrowsIsAnsweredWithAnError) {
  // Goes by the name "menu" because plugin:menu|new is granted to "main"; under a name that is not
  // granted the call would be refused before handle could throw.
  class Exploding : public Plugin {
   public:
    std::string_view name() const override { return "menu"; }
    bool handle(std::string_view, Invocation&, const context::CallScope&) override {
      throw std::runtime_error("menu backend gone");
    }
  };
  Fixture f;
  f.registry.add(std::make_unique<Exploding>());
  // The second round shows that the dispatcher still serves the same plugin after it has thrown
  // once.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(error_of(f.call("plugin:menu|new", Json::object())),
              "command `plugin:menu|new` failed: menu backend gone");
}

// Levels run from 1 to 5. Levels 1 and 2 are answered "ok" like the rest but leave no line in the
// file, so the page cannot tell from the answer whether its line was kept.
TEST(LogPlugin, PageLinesKeepInfoAndAboveAtTheirLevels) {
  TempDir dir("velquor-log-plugin");
  Fixture f;
  f.registry.add(std::make_unique<log::LogPlugin>());
  velquor::log::open_file({.directory = dir.path()});  // Info and above, as the program does
  struct Case {
    int level;
    std::string message, location;
    std::string line;  // expected ending of the written line; empty: nothing written
  };
  const std::vector<Case> cases = {
      {1, "trace line", "", ""},
      {2, "[startup] debug line", "f@app://localhost/x.js:1:2", ""},
      {3, "[startup] info line", "", "[INFO][webview] [startup] info line"},
      {4, "[app] warn line", "init@app://localhost/a.js:3:9",
       "[WARN][webview] [app] warn line (at init@app://localhost/a.js:3:9)"},
      {5, "[runtime] error line", "", "[ERROR][webview] [runtime] error line"},
  };
  for (const auto& c : cases) {
    Json args{{"level", c.level}, {"message", c.message}};
    // An empty location is sent as an explicit null, which the plugin has to accept. The written
    // line then has no "(at ...)" ending, as levels 3 and 5 show.
    args["location"] = c.location.empty() ? Json(nullptr) : Json(c.location);
    EXPECT_EQ(error_of(f.call("plugin:log|log", args)), "ok");
  }
  // The file is closed before it is read, so its content is complete whatever the logger buffers.
  velquor::log::close_file();
  std::ifstream in(dir / "velquor.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three of the five cases expect a line. This has to be an assertion, because the loop below
  // indexes lines without a check of its own.
  ASSERT_EQ(lines.size(), 3u);
  std::size_t i = 0;
  for (const auto& c : cases) {
    if (c.line.empty()) continue;
    // Only the ending is compared; whatever the logger puts in front of the level is left open.
    EXPECT_TRUE(lines[i].ends_with(c.line)) << lines[i];
    // Advances only for cases that were written, so lines[0] is matched with the level 3 case and
    // not with level 1.
    ++i;
  }

  // These are a level just below and just above the range, a level given as text, a call without a
  // message, and an array in place of an object. The log file is already closed, so only the
  // answers count here.
  for (const auto& bad : {Json{{"level", 0}, {"message", "x"}}, Json{{"level", 6}, {"message", "x"}},
                          Json{{"level", "info"}, {"message", "x"}}, Json{{"level", 3}}, Json::array()}) {
    EXPECT_NE(error_of(f.call("plugin:log|log", bad)), "ok") << bad.dump();
  }
  EXPECT_EQ(error_of(f.call("plugin:log|log", Json{{"level", 9}, {"message", "x"}})),
            "invalid args `level` for command `log`: expected a log level from 1 to 5");
}

// Of the three emits only the first may reach the app: the second has a space and '!' in its name,
// and the third aims at a window that does not exist. The single recorded event at the end checks
// all three together.
TEST(EventPlugin, EmitsToThePageAndChecksNames) {
  Fixture f;
  f.registry.add(std::make_unique<event::EventPlugin>());
  EXPECT_EQ(error_of(f.call("plugin:event|emit", Json{{"event", "session-title-updated"}, {"payload", {{"a", 1}}}})),
            "ok");
  EXPECT_EQ(error_of(f.call("plugin:event|emit", Json{{"event", "bad name!"}, {"payload", 1}})),
            "invalid args `event` for command `emit`: event names use only letters, digits, '-', '/', ':' and '_'");
  // No window "nowhere" exists: nothing is sent, and that is no error.
  EXPECT_EQ(error_of(f.call("plugin:event|emit_to", Json{{"target", "nowhere"}, {"event", "x"}, {"payload", 2}})),
            "ok");
  // The answer to listen is a bare unsigned number, which the page hands back as eventId to stop
  // listening.
  const auto listened = f.call("plugin:event|listen", Json{{"event", "window://resized"}});
  ASSERT_TRUE(listened.ok);
  EXPECT_TRUE(json_of(listened).is_number_unsigned());
  EXPECT_EQ(
      error_of(f.call("plugin:event|unlisten", Json{{"event", "window://resized"}, {"eventId", json_of(listened)}})),
      "ok");
  const auto events = f.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "session-title-updated");
  EXPECT_EQ(events[0].second, (Json{{"a", 1}}));
}

// Takes the place of the desktop, so nothing is really opened while the tests run. Both methods
// call done at once with an empty value, which the plugin reports as success.
class RecordingLauncher : public opener::Launcher {
 public:
  void open_uri(const std::string& uri, Done done) override {
    opened.push_back(uri);
    done({});
  }
  void show_items(const std::vector<std::string>& paths, Done done) override {
    // Replaces the earlier list, whereas open_uri appends; shown therefore holds just the latest
    // reveal.
    shown = paths;
    done({});
  }
  std::vector<std::string> opened;
  std::vector<std::string> shown;
};

TEST(OpenerPlugin, OpensOnlyWhatTheScopesAllowAndNoPrograms) {
  TempDir dir("velquor-opener");
  const stdfs::path home = dir / "home";
  stdfs::create_directories(home / "out");
  std::ofstream(home / "out" / "report.pdf") << "%PDF-1.4";
  std::ofstream(home / "out" / "run.sh") << "#!/bin/sh\necho hi\n";
  // Gives the script the executable bit, so it is a program by its mode as well as by its ending.
  // The test does not tell which of the two the plugin goes by.
  stdfs::permissions(home / "out" / "run.sh", stdfs::perms::owner_all);
  std::ofstream(home / "out" / "launch.desktop") << "[Desktop Entry]\nType=Application\nExec=sh -c id\n";
  std::ofstream(dir / "elsewhere.txt") << "x";
  // The link lies in the allowed folder but leads out of it. A check on the text of the path alone
  // would let it through, just as it does report.pdf beside it.
  stdfs::create_symlink(dir / "elsewhere.txt", home / "out" / "link.txt");

  // HOME points at the temporary folder, so scopes written in terms of HOME cover home/out, while
  // elsewhere.txt lies beside home and stays outside them.
  Fixture f(home_only(home.string()));
  auto launcher = std::make_unique<RecordingLauncher>();
  // Taken before the move below hands the launcher to the plugin, which lives in f.registry; the
  // pointer is good as long as f is.
  auto* recorder = launcher.get();
  f.registry.add(std::make_unique<opener::OpenerPlugin>(std::move(launcher)));

  struct Case {
    std::string command;
    Json args;
    std::string result;  // "ok" or the start of the error
  };
  const std::string report = (home / "out" / "report.pdf").string();
  // The second row leads to the same file as the first and is still refused because of its "..". A
  // missing file in an allowed folder gets the same text as a forbidden one. Reveal takes either
  // "path" or "paths", and the path must be absolute: "out/report.pdf" fails.
  const std::vector<Case> cases = {
      {"open_path", {{"path", report}}, "ok"},
      {"open_path", {{"path", home.string() + "/out/../out/report.pdf"}}, "Not allowed to open path"},
      {"open_path", {{"path", (dir / "elsewhere.txt").string()}}, "Not allowed to open path"},
      {"open_path", {{"path", (home / "out" / "link.txt").string()}}, "Not allowed to open path"},
      {"open_path", {{"path", (home / "out" / "run.sh").string()}}, "Refusing to open"},
      {"open_path", {{"path", (home / "out" / "launch.desktop").string()}}, "Refusing to open"},
      {"open_path", {{"path", (home / "out" / "missing.pdf").string()}}, "Not allowed to open path"},
      {"open_path", {{"path", report}, {"with", "firefox"}}, "invalid args `with`"},
      {"open_url", {{"url", "https://127.0.0.1:3000/docs/help/contact"}}, "ok"},
      {"open_url", {{"url", "mailto:help@example.com"}}, "ok"},
      {"open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {"open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url"},
      {"reveal_item_in_dir", {{"path", report}}, "ok"},
      {"reveal_item_in_dir", {{"paths", Json::array({report})}}, "ok"},
      {"reveal_item_in_dir", {{"path", home.string() + "/nothing"}}, "Failed to reveal"},
      {"reveal_item_in_dir", {{"path", "out/report.pdf"}}, "Failed to reveal"},
  };
  for (const auto& c : cases) {
    const auto result = error_of(f.call("plugin:opener|" + c.command, c.args));
    EXPECT_TRUE(result.starts_with(c.result)) << c.command << " " << c.args.dump() << " -> " << result;
  }
  EXPECT_EQ(recorder->opened, (std::vector<std::string>{"file://" + report, "https://127.0.0.1:3000/docs/help/contact",
                                                        "mailto:help@example.com"}));
  // Both accepted reveal calls name the same file, and the refused ones after them must not have
  // replaced the list.
  EXPECT_EQ(recorder->shown, std::vector<std::string>{report});
}

// Runs the default GLib main context on the test's thread until the condition holds or the time is
// up. It does not say which of the two happened, so callers check the condition again. A condition
// that is always false turns it into a plain timed wait that still delivers events.
void pump(const std::function<bool()>& until, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!until() && std::chrono::steady_clock::now() < end) {
    // FALSE makes each step return at once when nothing is ready. A blocking step could sit past
    // the deadline when no event comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
}

// Reads go through the permission table and the plugin. The refused rows tell apart a file that
// cannot be opened, one that opens but is not a regular file, and a path whose form is forbidden.
TEST(FsPlugin, ReadsStatsAndRefusesWhatItMustNot) {
  Fixture f;
  f.registry.add(std::make_unique<fs::FsPlugin>());
  TempDir dir("velquor-fs");
  // The zero byte would cut short anything handled as a C string, and 0xff is not valid UTF-8.
  // Both read commands must return all four bytes unchanged, so read_text_file may not decode or
  // repair the text.
  const Bytes content{0x00, 0xff, 0x41, 0x0a};
  std::ofstream(dir / "data.bin", std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 4);
  stdfs::create_directories(dir / "folder");
  // A pipe with no writer: an ordinary open for reading would wait on it forever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  const auto read = f.call("plugin:fs|read_file", Json{{"path", (dir / "data.bin").string()}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(std::get<Bytes>(read.value), content);
  const auto text = f.call("plugin:fs|read_text_file", Json{{"path", (dir / "data.bin").string()}});
  ASSERT_TRUE(text.ok);
  EXPECT_EQ(std::get<Bytes>(text.value), content);

  const auto st = f.call("plugin:fs|stat", Json{{"path", (dir / "data.bin").string()}});
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(json_of(st)["size"], 4);
  EXPECT_EQ(json_of(st)["isFile"], true);
  EXPECT_EQ(json_of(st)["isDirectory"], false);
  EXPECT_TRUE(json_of(st)["mtime"].is_number_integer());

  struct Case {
    std::string command;
    std::string path;
    std::string error_start;
  };
  // The row with ".." leads to data.bin, which was read without trouble above; it is the form of
  // the path that is refused.
  const std::vector<Case> refused = {
      {"read_file", (dir / "folder").string(), "failed to read"},
      {"read_file", (dir / "pipe").string(), "failed to read"},  // never blocks on a pipe
      {"read_file", (dir / "missing").string(), "failed to open file"},
      {"read_file", "relative/path", "forbidden path"},
      {"read_file", (dir / "folder" / ".." / "data.bin").string(), "forbidden path"},
      {"stat", (dir / "missing").string(), "failed to get information"},
  };
  for (const auto& c : refused) {
    const auto result = error_of(f.call("plugin:fs|" + c.command, Json{{"path", c.path}}));
    EXPECT_TRUE(result.starts_with(c.error_start)) << c.command << " " << c.path << " -> " << result;
  }
  EXPECT_EQ(error_of(f.call("plugin:fs|read_dir", Json{{"path", dir.path().string()}})),
            "Command plugin:fs|read_dir not allowed by ACL");
}

TEST(FsPlugin, StatAnswersTheBirthTimeOnlyWhereTheFileSystemRecordsOne) {
  TempDir disk("velquor-birth");  // the temporary folder's file system (ext4 here)
  // The process id keeps test runs at the same time from sharing a file. No TempDir owns this one,
  // so it is removed by hand at the end.
  const stdfs::path shm = fmt::format("/dev/shm/velquor-birth-{}", ::getpid());  // tmpfs
  std::ofstream(disk / "made.txt") << "x";
  std::ofstream(shm) << "x";
  // Taken after both files are made, so neither birth time should be later than this.
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  struct Case {
    stdfs::path path;
    bool has_birth;
  };
  const std::vector<Case> cases = {
      {disk / "made.txt", true}, {shm, true}, {"/proc/self/status", false},  // procfs keeps no birth time
  };
  for (const auto& c : cases) {
    const auto answer = fs::stat_json(c.path);
    ASSERT_TRUE(answer) << c.path;
    // Where no birth time is known the key is left out altogether; it is not sent as null.
    EXPECT_EQ(answer->contains("birthtime"), c.has_birth) << c.path << ": " << answer->dump();
    if (!c.has_birth) continue;
    ASSERT_TRUE((*answer)["birthtime"].is_number_integer()) << c.path;
    const auto birth = (*answer)["birthtime"].get<std::int64_t>();
    EXPECT_LE(birth, now) << c.path;
    // Allows one minute in milliseconds. A value given in seconds would be about a thousand times
    // too small and fail here.
    EXPECT_GT(birth, now - 60'000) << c.path;
  }
  stdfs::remove(shm);
}

TEST(FsPlugin, WatchesRecursivelyAndGroupsChanges) {
  Fixture f;
  f.registry.add(std::make_unique<fs::FsPlugin>());
  f.registry.add(std::make_unique<resources::ResourcesPlugin>());
  TempDir dir("velquor-watch");
  stdfs::create_directories(dir / "a" / "b");

  const auto immediate =
      f.call("plugin:fs|watch", Json{{"paths", {dir.path().string()}}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(immediate.ok) << immediate.error;
  // One number serves throughout: it is the answer to watch, the "id" in each event of that watch,
  // and the "rid" that ends it.
  const auto rid = json_of(immediate).get<std::uint64_t>();
  std::ofstream(dir / "a" / "b" / "deep.txt") << "x";
  // Looks through everything recorded so far for this watch, and searches the dumped path list, so
  // a bare file name is enough to match.
  auto seen = [&](const std::string& path) {
    for (const auto& [name, payload] : f.app.events())
      if (name == "fs://watch" && payload["id"] == rid && payload["paths"].dump().find(path) != std::string::npos)
        return true;
    return false;
  };
  pump([&] { return seen("deep.txt"); });
  EXPECT_TRUE(seen("deep.txt")) << "a change two folders down is reported";
  stdfs::create_directories(dir / "new");
  // Waits for the folder itself to be reported before writing into it, which gives the plugin time
  // to start watching it.
  pump([&] { return seen((dir / "new").string()); });
  std::ofstream(dir / "new" / "later.txt") << "y";
  pump([&] { return seen("later.txt"); });
  EXPECT_TRUE(seen("later.txt")) << "folders created later are watched too";

  EXPECT_EQ(error_of(f.call("plugin:fs|unwatch", Json{{"rid", rid}})), "ok");
  const auto before = f.app.events().size();
  std::ofstream(dir / "after.txt") << "z";
  // That nothing arrives can only be shown by waiting, so the main context runs for 300 ms before
  // the counts are compared.
  pump([] { return false; }, 300);
  EXPECT_EQ(f.app.events().size(), before) << "nothing after unwatch";
  // The first unwatch gave up the id, so using it again is an error and not a silent success.
  EXPECT_EQ(error_of(f.call("plugin:fs|unwatch", Json{{"rid", rid}})), fmt::format("resource id {} is invalid", rid));

  // Grouped: the changes of the delay arrive as one event.
  const auto grouped =
      f.call("plugin:fs|watch", Json{{"paths", {dir.path().string()}}, {"options", {{"delayMs", 200}}}});
  ASSERT_TRUE(grouped.ok);
  const auto group_rid = json_of(grouped).get<std::uint64_t>();
  std::ofstream(dir / "one.txt") << "1";
  std::ofstream(dir / "two.txt") << "2";
  // Filters by the new id, because events of the first watch are still in the app's list.
  auto group_events = [&] {
    std::vector<Json> out;
    for (const auto& [name, payload] : f.app.events())
      if (name == "fs://watch" && payload["id"] == group_rid) out.push_back(payload);
    return out;
  };
  pump([&] { return !group_events().empty(); });
  // After the first event it waits another 400 ms, twice the delay of 200 ms, so that a second
  // event would show up if the two files had been reported apart.
  pump([] { return false; }, 400);
  const auto events = group_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "any");
  EXPECT_NE(events[0]["paths"].dump().find("one.txt"), std::string::npos);
  EXPECT_NE(events[0]["paths"].dump().find("two.txt"), std::string::npos);
  // A watch is an ordinary resource and can also be ended by the general close command, which is
  // why the resources plugin is registered in this test.
  EXPECT_EQ(error_of(f.call("plugin:resources|close", Json{{"rid", group_rid}})), "ok");

  EXPECT_TRUE(error_of(f.call("plugin:fs|watch", Json{{"paths", {(dir / "missing").string()}}}))
                  .starts_with("failed to watch"));
  EXPECT_TRUE(
      error_of(f.call("plugin:fs|watch", Json{{"paths", {dir.path().string()}}, {"options", {{"delayMs", -1}}}}))
          .starts_with("invalid args `options`"));
}

// The fake app only stores the code, so the test process lives on. The text "3" is not converted
// to a number but refused.
TEST(ProcessPlugin, ExitHandsTheCodeToTheExitPath) {
  Fixture f;
  f.registry.add(std::make_unique<process::ProcessPlugin>());
  EXPECT_EQ(error_of(f.call("plugin:process|exit", Json{{"code", 3}})), "ok");
  EXPECT_EQ(f.app.exit_code, std::optional<int>(3));
  EXPECT_EQ(error_of(f.call("plugin:process|exit", Json{{"code", "3"}})),
            "invalid args `code` for command `exit`: expected an integer");
}

TEST(GlobalShortcut, ShortcutTextBecomesAnAccelerator) {
  struct Case {
    std::string shortcut, accelerator;
  };
  // Modifiers come out in a fixed order whatever order they were typed in, and letters become
  // lower case, so the first two rows give the same result. In "Control++" the last plus is the
  // key itself, so the text cannot simply be cut at every '+'.
  const std::vector<Case> cases = {
      {"Control+Shift+K", "<Control><Shift>k"},
      {"Shift+Control+K", "<Control><Shift>k"},
      {"Alt+A", "<Alt>a"},
      {"CommandOrControl+Space", "<Control>space"},
      {"Super+F5", "<Super>F5"},
      {"Control+Alt+ArrowUp", "<Control><Alt>Up"},
      {"Control++", "<Control>plus"},
  };
  for (const auto& c : cases) {
    auto a = global_shortcut::to_accelerator(c.shortcut);
    ASSERT_TRUE(a) << c.shortcut << ": " << a.error();
    EXPECT_EQ(*a, c.accelerator) << c.shortcut;
  }
  // Covers empty text, a trailing '+' with no key after it, an unknown modifier, an unknown key,
  // and modifiers alone.
  for (const char* bad : {"", "Control+", "Hyper+K", "Control+NotAKey", "Shift+Control+", "Control+Shift"})
    EXPECT_FALSE(global_shortcut::to_accelerator(bad)) << bad;
}

}  // namespace
}  // namespace velquor::plugins
