// Session deletion without an engine: which directories are removed, and the refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/morvanta/session_dirs.hpp"
#include "commands/session_title/store.hpp"
#include "router.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class DeleteSession : public ::testing::Test {
 public:
  // On a failure the value is JSON null and only the error says what happened.
  struct Outcome {
    bool ok;
    Json value;
    std::string error;
  };
  // Sends the command through the router and waits for its reply. Without a directory the key is
  // left out of the arguments altogether, which is a different input from an empty string.
  Outcome remove(const std::string& session, const std::string& rollout, const std::optional<std::string>& directory) {
    Json args{{"sessionId", session}, {"rolloutPath", rollout}};
    if (directory) args["directory"] = *directory;
    auto sink = std::make_shared<testing::RecordingSink>();
    Invocation inv{"morvanta_delete_session", args, "main", &app_, ReplyChannel(sink)};
    EXPECT_TRUE(router::invoke_handler(inv));
    auto answer = sink->wait();
    // A missing reply becomes an ordinary failure, so the caller's checks report it and nothing
    // dereferences an empty answer.
    if (!answer) return {false, nullptr, "no answer"};
    return {answer->ok, answer->ok ? answer->json() : Json(), answer->error};
  }
  MorvantaState& state() { return *app_.states().morvanta; }
  fs::path root() { return state().session_root; }

  // Members are initialized in declaration order, and app_ builds its states from this directory's
  // path, so dir_ has to stay first.
  testing::TempDir dir_;
  testing::FakeApp app_{testing::make_states(dir_.path())};
};

TEST_F(DeleteSession, OnlyOwnedSessionDirectoriesAreRemoved) {
  // All cases share one fixture and delete session s1, so whatever a refused case leaves on disk
  // is still there for the later ones.
  struct Case {
    const char* name;
    std::function<fs::path(DeleteSession&)> make;  // gives the directory argument
    // This describes the disk, not the reply: the command answers true even when it leaves the
    // directory alone.
    bool removed;
    const char* warning;  // expected log fragment, "" for none
  };
  // Returns the directory so that a case can use the call as its result. The check is an EXPECT
  // because a failing ASSERT returns nothing, which a lambda with a return value does not allow.
  const auto marker = [](const fs::path& d, const std::string& id) {
    fs::create_directories(d);
    EXPECT_TRUE(write_session_marker(d, id));
    return d;
  };
  const Case cases[] = {
      {"managed without marker",
       [](DeleteSession& t) {
         // Directly under the managed root, a session-like name is enough and no marker is needed.
         fs::create_directories(t.root() / "session-1-0");
         return t.root() / "session-1-0";
       },
       true, ""},
      {"managed legacy directory",
       [](DeleteSession& t) {
         fs::create_directories(t.root() / "legacy-session-ab12");
         return t.root() / "legacy-session-ab12";
       },
       true, ""},
      {"managed with another session's marker",
       [&](DeleteSession& t) { return marker(t.root() / "session-2-0", "other"); }, false,
       "directory-ownership-unconfirmed session=s1"},
      {"the managed root itself",
       [](DeleteSession& t) {
         // The root holds the directories of all managed sessions. Here it is refused for want of
         // proof; in the next case its marker names s1, so the ownership check passes and a
         // separate check refuses it as escaped.
         fs::create_directories(t.root());
         return t.root();
       },
       false, "directory-ownership-unconfirmed"},
      {"the managed root with a marker naming the session", [&](DeleteSession& t) { return marker(t.root(), "s1"); },
       false, "directory-escaped"},
      {"inside a managed session directory",
       [](DeleteSession& t) {
         // The marker that the previous case left in the root names s1, yet it does not vouch for
         // anything below the root.
         fs::create_directories(t.root() / "session-3-0" / "sub");
         return t.root() / "session-3-0" / "sub";
       },
       false, "directory-ownership-unconfirmed"},
      {"managed folder with another name",
       [](DeleteSession& t) {
         fs::create_directories(t.root() / "keep-me");
         return t.root() / "keep-me";
       },
       false, "directory-ownership-unconfirmed"},
      {"workspace session with own marker",
       [&](DeleteSession& t) { return marker(t.dir_ / "W" / "session-4-0", "s1"); }, true, ""},
      {"workspace session with another marker",
       [&](DeleteSession& t) { return marker(t.dir_ / "W" / "session-5-0", "s2"); }, false,
       "directory-ownership-unconfirmed"},
      {"workspace session with a 4097-byte marker",
       [](DeleteSession& t) {
         const auto d = t.dir_ / "W" / "session-6-0";
         fs::create_directories(d);
         std::string text = R"({"schemaVersion":1,"sessionId":"s1"})";
         // The JSON is 36 bytes long and 4061 blanks bring it to 4097. Blanks after a JSON value
         // are legal and the id is the right one, so only the size can cause the refusal.
         std::ofstream(d / ".velquor-session.json") << text + std::string(4097 - text.size(), ' ');
         return d;
       },
       false, "directory-ownership-unconfirmed"},
      {"workspace session without marker",
       [](DeleteSession& t) {
         // The same kind of name without a marker was enough under the managed root; here it is
         // not.
         fs::create_directories(t.dir_ / "W" / "session-7-0");
         return t.dir_ / "W" / "session-7-0";
       },
       false, "directory-ownership-unconfirmed"},
      {"a link named like a session",
       [&](DeleteSession& t) {
         // The target carries the right marker, so a check that followed the link would find proof
         // of ownership. The refusal has to come from the link itself.
         const auto target = marker(t.dir_ / "elsewhere", "s1");
         fs::create_directories(t.dir_ / "W");
         fs::create_directory_symlink(target, t.dir_ / "W" / "session-8-0");
         return t.dir_ / "W" / "session-8-0";
       },
       false, "directory-not-a-plain-directory"},
      {"a user folder",
       [](DeleteSession& t) {
         // The user's folder stays and no directory warning is logged, but the attachments of s1
         // inside it are removed, as checked after the loop.
         fs::create_directories(t.dir_ / "W" / "work" / ".velquor" / "attachments" / "s1");
         return t.dir_ / "W" / "work";
       },
       false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the warnings of earlier cases out of the counts.
    testing::LogCapture log;
    const fs::path directory = c.make(*this);
    auto outcome = remove("s1", "", directory.string());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value, Json(true));
    // fs::exists follows links, so for the link case this shows that both the link and its target
    // are still there.
    EXPECT_EQ(!fs::exists(directory), c.removed);
    if (std::string(c.warning).empty()) {
      EXPECT_EQ(log.count("delete-session:directory"), 0u) << log.text();
    } else {
      EXPECT_EQ(log.count(c.warning), 1u) << log.text();
    }
    // The link case has index 11, counted from zero, and is the first to create "elsewhere". A
    // case inserted before it shifts that index, and the 11 has to move along.
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere") || n < 11) << "a link's target is never touched";
    ++n;
  }
  EXPECT_FALSE(fs::exists(dir_ / "W" / "work" / ".velquor" / "attachments" / "s1"))
      << "the session's attachments go, also from a user folder";
  EXPECT_TRUE(fs::exists(dir_ / "W" / "work"));
}

TEST_F(DeleteSession, RemovalDoesNotFollowLinksInside) {
  const fs::path keep = dir_ / "keep";
  fs::create_directories(keep);
  std::ofstream(keep / "precious.txt") << "x";
  const fs::path session = root() / "session-9-0";
  fs::create_directories(session);
  // The removal has to unlink this entry; descending into it would delete the files in keep.
  fs::create_directory_symlink(keep, session / "link");
  ASSERT_TRUE(remove("s1", "", session.string()).ok);
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(fs::exists(keep / "precious.txt"));
}

TEST_F(DeleteSession, ForgetsBindingsTitleAndTellsTheWindow) {
  auto& s = state();
  s.runtime_dirs->lock()->emplace("s1", (root() / "session-1-0").string());
  s.workspace_dirs->lock()->emplace("s1", "/w");
  // The rollout file is never written, so the deletion also has to succeed when that file is
  // missing.
  s.rollout_paths->lock()->emplace("s1", (dir_ / "r.jsonl").string());
  s.background_conversations->lock()->insert("s1");
  // This cache is keyed by rollout path, not by session id, and the call below gives only blanks
  // for the path.
  s.session_cwd_cache.lock()->emplace((dir_ / "r.jsonl").string(), std::nullopt);
  fs::create_directories(root() / "session-1-0");
  const auto title_path = app_.states().titles->path;
  fs::create_directories(title_path.parent_path());
  // The second title tells the removal of one entry from the loss of the whole file.
  std::ofstream(title_path) << R"({"version":1,"sessions":{"s1":{"title":"a"},"s2":{"title":"b"}}})";

  // A blank rollout path and no directory leave the command with only the session id, so it has to
  // take the runtime directory from the state.
  auto outcome = remove("s1", "  ", std::nullopt);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_FALSE(fs::exists(root() / "session-1-0")) << "the runtime directory is a candidate";
  EXPECT_FALSE(s.runtime_dirs->lock()->contains("s1"));
  EXPECT_FALSE(s.workspace_dirs->lock()->contains("s1"));
  EXPECT_FALSE(s.rollout_paths->lock()->contains("s1"));
  EXPECT_FALSE(s.background_conversations->lock()->contains("s1"));
  EXPECT_TRUE(s.session_cwd_cache.lock()->empty());
  auto titles = session_title::read_session_title_file(title_path);
  ASSERT_TRUE(titles);
  EXPECT_EQ(titles->sessions.size(), 1u);
  EXPECT_TRUE(titles->sessions.contains("s2"));
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].first, "morvanta-event");
  // Comparing the text rather than the parsed value also fixes the member order and the empty
  // turnId.
  EXPECT_EQ(app_.event_texts()[0].second, R"({"conversationId":"s1","turnId":"","msg":{"type":"session_deleted"}})");
}

TEST_F(DeleteSession, ExpertHistoryBlocksDeletionWithoutEngine) {
  auto history = expert_history::new_expert_history("s1", "/r/one.jsonl");
  {
    // The lock ends with this block, before remove runs, because the command has to look at the
    // same history.
    auto lock = state().expert_history->acquire();
    ASSERT_TRUE(state().expert_history->save(history));
  }
  fs::create_directories(root() / "session-1-0");
  // No engine runs, so both refusals would apply here. Getting the mismatch shows that the rollout
  // path is compared first; the matching path below gets as far as the engine check.
  EXPECT_EQ(remove("s1", "/r/other.jsonl", (root() / "session-1-0").string()).error,
            "Expert deletion rollout identity mismatch");
  EXPECT_EQ(remove("s1", "/r/one.jsonl", (root() / "session-1-0").string()).error, "请先连接运行时并确认旧任务已停止");
  // The directory could otherwise be removed by its name alone, so its survival shows that the
  // refusals come before any removal.
  EXPECT_TRUE(fs::exists(root() / "session-1-0"));
  EXPECT_TRUE(app_.events().empty());
}

}  // namespace
}  // namespace velquor::commands::morvanta
