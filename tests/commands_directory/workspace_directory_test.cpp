// Workspace folders: the status a chosen folder reports, and which folder opening a
// session's workspace hands to the file manager.
#include "commands/directory/workspace_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::commands::directory {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceDirectoryStatus, ReportsWhatTheFolderAllows) {
  velquor::testing::TempDir dir;
  fs::create_directories(dir / "ok");
  // A regular file, to show that something which exists but is not a folder reports "missing".
  std::ofstream(dir / "file.txt") << "x";
  fs::create_directories(dir / "locked" / "inner");
  // Two ways to lack access: "locked" gets mode 0, so nothing below it can be reached, while
  // "unlistable" gets 0300, which allows entering and writing but not reading the list of names.
  fs::create_directories(dir / "unlistable");
  ::chmod((dir / "locked").c_str(), 0);
  ::chmod((dir / "unlistable").c_str(), 0300);
  const bool root = ::geteuid() == 0;  // root passes every permission check
  struct Case {
    std::string path;
    std::string status;
  };
  // Outer whitespace is trimmed, so a blank path equals an empty one. A path that runs through a
  // regular file is also "missing" and not a permission problem.
  const Case cases[] = {
      {"  " + (dir / "ok").string() + "\t", "available"},
      {"", "missing"},
      {"   ", "missing"},
      {(dir / "gone").string(), "missing"},
      {(dir / "file.txt").string(), "missing"},
      {(dir / "file.txt" / "below").string(), "missing"},
      {(dir / "locked" / "inner").string(), root ? "available" : "permissionDenied"},
      {(dir / "unlistable").string(), root ? "available" : "permissionDenied"},
  };
  // The modes are put back only after the loop, as the checks need them locked. An EXPECT is used
  // so that a failing case cannot skip that step and leave folders that cannot be emptied.
  for (const auto& c : cases) EXPECT_EQ(workspace_directory_status(c.path), c.status) << c.path;
  ::chmod((dir / "locked").c_str(), 0700);
  ::chmod((dir / "unlistable").c_str(), 0700);
}

TEST(OpenWorkspaceDirectory, OpensTheBoundFolderOrTheManagedRoot) {
  velquor::testing::TempDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "workspace");
  fs::create_directories(dir / "root" / "session-1");
  std::ofstream(dir / "plain") << "x";
  // The sessions cover the lookup: "bound" is in both maps, "own" only among the runtime folders,
  // "moved" points to nothing and "file" to a regular file.
  commands::morvanta::MorvantaState state(dir / "root", nullptr);
  (*state.workspace_dirs->lock())["bound"] = (dir / "workspace").string();
  (*state.runtime_dirs->lock())["bound"] = (dir / "root" / "session-1").string();
  (*state.runtime_dirs->lock())["own"] = (dir / "root" / "session-1").string();
  (*state.runtime_dirs->lock())["moved"] = (dir / "moved").string();
  (*state.runtime_dirs->lock())["file"] = (dir / "plain").string();

  std::vector<std::string> opened;
  // Stands in for the file manager: it notes the path and reports success, so no window opens.
  const FolderOpener record = [&](const std::string& path) -> std::expected<void, std::string> {
    opened.push_back(path);
    return {};
  };
  ASSERT_TRUE(open_workspace_directory(state, "bound", record));
  ASSERT_TRUE(open_workspace_directory(state, "own", record));
  ASSERT_TRUE(open_workspace_directory(state, std::nullopt, record));
  // For "bound" the workspace folder wins over the runtime folder. Without a session id the
  // managed root is opened.
  EXPECT_EQ(opened, (std::vector<std::string>{(dir / "workspace").string(), (dir / "root" / "session-1").string(),
                                              (dir / "root").string()}));

  // An unknown id is an error and does not fall back to the root.
  EXPECT_EQ(open_workspace_directory(state, "unknown", record).error(), "Workspace session not found");
  EXPECT_EQ(open_workspace_directory(state, "moved", record).error(), "Workspace directory does not exist");
  EXPECT_EQ(open_workspace_directory(state, "file", record).error(), "Workspace path is not a directory");
  const FolderOpener failing = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no file manager"));
  };
  // The opener's own error text is passed on unchanged.
  EXPECT_EQ(open_workspace_directory(state, "own", failing).error(), "no file manager");
  // Still the three paths from above: the refused requests never reached the opener.
  EXPECT_EQ(opened.size(), 3u);
}

}  // namespace
}  // namespace velquor::commands::directory
