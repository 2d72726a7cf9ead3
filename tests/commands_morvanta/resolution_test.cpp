// How a session's runtime directory, bound folder and workspace are found.
#include "commands/morvanta/resolution.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/morvanta/session_dirs.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The state's root is the "root" folder inside the temporary directory, which lets a test place
// folders inside or outside it. dir_ has to be declared before state_, whose construction uses its
// path.
class Resolution : public ::testing::Test {
 protected:
  Resolution() : state_(dir_ / "root", std::make_shared<expert_history::ExpertHistoryStore>(dir_ / "history")) {
    fs::create_directories(dir_ / "root");
  }
  // Writing the same name again replaces the content but returns the same path text, which the
  // cache test relies on.
  std::string rollout(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string folder(const std::string& name) {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
  testing::TempDir dir_;
  MorvantaState state_;
};

TEST_F(Resolution, SessionMetaCwdIsTheFirstSessionMetaRecord) {
  // Lines that are not JSON and empty lines are passed over, and the folder found is trimmed.
  const auto garbage_first = rollout("a.jsonl",
                                     "not json\n\n"
                                     R"({"type":"session_meta","payload":{"cwd":" /w/a "}})"
                                     "\n");
  EXPECT_EQ(rollout_session_cwd(state_, garbage_first), "/w/a");
  // The first session_meta record decides. It has no cwd here, so the answer is empty and the /w/b
  // of the second record is not used.
  const auto first_without_cwd = rollout("b.jsonl", R"({"type":"session_meta","payload":{}})"
                                                    "\n"
                                                    R"({"type":"session_meta","payload":{"cwd":"/w/b"}})");
  EXPECT_EQ(rollout_session_cwd(state_, first_without_cwd), std::nullopt);
  const auto blank_cwd = rollout("c.jsonl", R"({"type":"session_meta","payload":{"cwd":"  "}})");
  EXPECT_EQ(rollout_session_cwd(state_, blank_cwd), std::nullopt);
  EXPECT_EQ(rollout_session_cwd(state_, (dir_ / "absent.jsonl").string()), std::nullopt);
}

TEST_F(Resolution, SessionMetaAnswersAreCachedPerPathText) {
  const auto path = rollout("d.jsonl", R"({"type":"session_meta","payload":{"cwd":"/first"}})");
  EXPECT_EQ(rollout_session_cwd(state_, path), "/first");
  rollout("d.jsonl", R"({"type":"session_meta","payload":{"cwd":"/second"}})");
  EXPECT_EQ(rollout_session_cwd(state_, path), "/first") << "read once";
  const auto absent = (dir_ / "later.jsonl").string();
  EXPECT_EQ(rollout_session_cwd(state_, absent), std::nullopt);
  rollout("later.jsonl", R"({"type":"session_meta","payload":{"cwd":"/now"}})");
  EXPECT_EQ(rollout_session_cwd(state_, absent), std::nullopt) << "a negative answer is cached too";
  // One entry for each path asked, the positive answer and the negative one alike.
  EXPECT_EQ(state_.session_cwd_cache.lock()->size(), 2u);
}

TEST_F(Resolution, DirectoryFromItem) {
  struct Case {
    const char* item;
    std::optional<std::string> directory;
  };
  // The first member that holds a text decides, even when that text is blank: a cwd of two spaces
  // ends the search although workspacePath is set. A member of another type, such as the number 5
  // or null, is passed over instead. The chosen text is trimmed.
  const Case cases[] = {
      {R"({"directory":" /d ","cwd":"/c"})", "/d"},
      {R"({"cwd":"  ","workspacePath":"/w"})", std::nullopt},
      {R"({"cwd":5,"workspacePath":"/w"})", "/w"},
      {R"({"workspace":{"path":" /p "}})", "/p"},
      {R"({"directory":null,"workspace":{"path":7}})", std::nullopt},
      {R"(["/d"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(directory_from_item(Json::parse(c.item)), c.directory);
  }
}

TEST_F(Resolution, BoundAndWorkspaceFolders) {
  const auto user = folder("user folder");
  // This folder is named like a session folder but lies outside the state's root, while the next
  // one lies inside it. The two behave differently below.
  const auto workspace_session = folder("w/session-5-0");
  const auto managed = folder("root/session-1-0");
  EXPECT_EQ(bound_workspace_directory(state_, user), user);
  EXPECT_EQ(bound_workspace_directory(state_, user + " "), user + " ") << "kept as given";
  // A session folder does not count as a folder the user bound, wherever it lies. Outside the root
  // its parent still serves as the workspace, so w/session-5-0 gives w; directly inside the root
  // there is no workspace to name.
  EXPECT_EQ(bound_workspace_directory(state_, workspace_session), std::nullopt);
  EXPECT_EQ(bound_workspace_directory(state_, managed), std::nullopt);
  EXPECT_EQ(workspace_of_directory(state_, managed), std::nullopt);
  EXPECT_EQ(workspace_of_directory(state_, workspace_session), (dir_ / "w").string());
  EXPECT_EQ(workspace_of_directory(state_, user), user);
}

TEST_F(Resolution, RuntimeDirectoryCandidatesThenLegacy) {
  const auto requested = folder("requested");
  const auto from_meta = folder("meta");
  const auto path = rollout("r.jsonl", R"({"type":"session_meta","payload":{"cwd":")" + from_meta + R"("}})");

  RuntimeDirectoryRequest request;
  request.rollout_path = path;
  // The candidate is trimmed before it is looked up; with the spaces it would name no existing
  // folder.
  request.requested = " " + requested + " ";
  auto chosen = resolve_runtime_directory(state_, request);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->directory, requested);
  EXPECT_FALSE(chosen->used_legacy);
  EXPECT_TRUE(state_.session_cwd_cache.lock()->contains(path)) << "the session_meta lookup runs anyway";

  // A requested folder that does not exist is passed over, and the cwd of the session_meta record
  // comes next.
  request.requested = (dir_ / "gone").string();
  chosen = resolve_runtime_directory(state_, request);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->directory, from_meta);

  std::ofstream(dir_ / "a-file") << "x";
  // Both candidates fail here: the requested path exists but is a file, and the rollout file is
  // absent and so yields no cwd. What remains is the legacy folder under the root.
  RuntimeDirectoryRequest nothing;
  nothing.rollout_path = "  " + (dir_ / "no-such.jsonl").string() + " ";
  nothing.requested = (dir_ / "a-file").string();
  chosen = resolve_runtime_directory(state_, nothing);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->used_legacy);
  EXPECT_EQ(chosen->directory, (dir_ / "root" / legacy_directory_name((dir_ / "no-such.jsonl").string())).string())
      << "keyed by the trimmed rollout path";

  // Without a rollout path the legacy folder is named after the fallback key, and without either
  // of them after the fixed text "legacy-session".
  RuntimeDirectoryRequest keyed;
  keyed.fallback_key = "session-id";
  EXPECT_EQ(resolve_runtime_directory(state_, keyed)->directory,
            (dir_ / "root" / legacy_directory_name("session-id")).string());
  EXPECT_EQ(resolve_runtime_directory(state_, {})->directory,
            (dir_ / "root" / legacy_directory_name("legacy-session")).string());
}

}  // namespace
}  // namespace velquor::commands::morvanta
