// Pasting with Ctrl+V in the real window, as a person does: a picture put on the clipboard by
// another program (an xclip owner, as a screenshot tool leaves it) and a file copied in a file
// manager (its address as text/uri-list) are staged in the composer, on the home page and in a
// task; several files copied at once are all staged, up to the limit of ten; a pasted picture
// survives a first send the engine refuses, and the second 发送 sends it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPasteEditor = "[role=textbox][aria-label='Velquor会在你电脑里自动查找并完成，@引用附件']";

class ClipboardE2E : public e2e::AppE2E {
 protected:
  ClipboardE2E() : AppE2E("velquor-clipboard") {}

  void SetUp() override {
    AppE2E::SetUp();
    if (HasFatalFailure()) return;
    sign_in_stored();
    wait_for_engine();
    picture = dir / "screenshot.png";
    ASSERT_TRUE(run_command({"convert", "-size", "40x30", "xc:red", picture.string()}, 20s));
  }

  // Another program owns the clipboard with `file`'s bytes as `type`, until the next owner.
  void own_clipboard(const std::string& type, const fs::path& file) {
    // xclip serves the clipboard from the background; it holds none of this program's files, so
    // nothing here waits for it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close_range(3, ~0U, 0);
      ::execlp("xclip", "xclip", "-selection", "clipboard", "-t", type.c_str(), "-i", file.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The owner is there once the clipboard answers with that type.
    for (int i = 0; i < 50; ++i) {
      const auto targets =
          run_command({"timeout", "5", "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, 10s);
      if (targets && targets->find(type) != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "no clipboard owner offers " << type;
  }

  // Ctrl+V typed on the keyboard into the window, whose editor has the focus.
  void paste() {
    ASSERT_TRUE(e2e::press(*session, {kPasteEditor}));
    const auto ids = visible_windows("Velquor");
    ASSERT_EQ(ids.size(), 1u);
    run_command({"timeout", "5", "xdotool", "windowactivate", "--sync", ids[0]}, 10s);
    ASSERT_TRUE(run_command({"timeout", "5", "xdotool", "key", "--clearmodifiers", "ctrl+v"}, 10s));
  }

  Json attachments(const Json& want, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "composer_attachments.js", Json::array({want}), limit);
  }
  std::string now() { return attachments(Json::object(), 5s).dump(); }
  void shot(const std::string& name) {
    fs::create_directories(e2e::screenshot_dir());
    const auto saved = session->screenshot(e2e::screenshot_dir() / ("clipboard-" + name + ".png"));
    EXPECT_TRUE(saved) << saved.error();
  }

  void send(const std::string& prompt) {
    ASSERT_TRUE(type_prompt(prompt));
    ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  }

  fs::path picture;
};

TEST_F(ClipboardE2E, CtrlVStagesAPictureOrACopiedFileOnTheHomePageAndInATask) {
  own_clipboard("image/png", picture);
  paste();
  ASSERT_TRUE(attachments({{"images", {"paste.png"}}, {"files", Json::array()}}).is_object())
      << "the pasted picture was not staged on the home page: " << now();

  std::ofstream(dir / "notes.txt") << "quarter figures\n";
  std::ofstream(dir / "copied.uris") << "file://" << (dir / "notes.txt").string() << "\r\n";
  own_clipboard("text/uri-list", dir / "copied.uris");
  paste();
  ASSERT_TRUE(attachments({{"images", {"paste.png"}}, {"files", {"notes.txt"}}}).is_object())
      << "the copied file was not staged: " << now();

  send("[[images]] 看看这张图");
  ASSERT_TRUE(attachments({{"reply", "paste.png present"}, {"images", Json::array()}}).is_object())
      << "the pasted picture did not reach the engine: " << now();

  own_clipboard("image/png", picture);
  paste();
  EXPECT_TRUE(attachments({{"images", {"paste.png"}}}).is_object())
      << "the pasted picture was not staged in the task: " << now();
  shot("picture-pasted-in-a-task");
}

TEST_F(ClipboardE2E, CtrlVStagesEveryFileOfSeveralCopiedAtOnceUpToTheLimit) {
  // Seven files copied together in a file manager: one address a line.
  std::vector<std::string> names;
  std::ofstream seven(dir / "seven.uris");
  for (int i = 1; i <= 7; ++i) {
    names.push_back("quarter-" + std::to_string(i) + ".txt");
    std::ofstream(dir / names.back()) << "figures " << i << "\n";
    seven << "file://" << (dir / names.back()).string() << "\r\n";
  }
  seven.close();
  own_clipboard("text/uri-list", dir / "seven.uris");
  paste();
  ASSERT_TRUE(attachments({{"files", names}}).is_object()) << "not every copied file was staged: " << now();
  shot("seven-files-pasted");

  // Five more: three fit under the limit of ten, the rest is refused with its notice.
  std::ofstream five(dir / "five.uris");
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "table-" + std::to_string(i) + ".txt";
    std::ofstream(dir / name) << "table " << i << "\n";
    five << "file://" << (dir / name).string() << "\r\n";
    if (i <= 3) names.push_back(name);
  }
  five.close();
  own_clipboard("text/uri-list", dir / "five.uris");
  paste();
  const Json full = attachments({{"files", names}});
  ASSERT_TRUE(full.is_object()) << "the files up to the limit were not staged: " << now();
  EXPECT_NE(std::find(full["toasts"].begin(), full["toasts"].end(), "最多可引用 10 个文件或图片"), full["toasts"].end())
      << full;
}

// The engine refuses the first send and takes the next ones.
class RefusedOnceClipboardE2E : public ClipboardE2E {
 protected:
  void SetUp() override {
    std::ofstream(dir / "scenario.json") << R"({"methods": {"sendUserTurn": {"error": "engine refused", "times": 1}}})";
    ::setenv("MORVANTA_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
    ClipboardE2E::SetUp();
  }
  void TearDown() override {
    ClipboardE2E::TearDown();
    ::unsetenv("MORVANTA_STANDIN_SCENARIO");
  }
};

TEST_F(RefusedOnceClipboardE2E, APastedPictureSurvivesAFirstSendTheEngineRefusesAndGoesWithTheSecond) {
  own_clipboard("image/png", picture);
  paste();
  ASSERT_TRUE(attachments({{"images", {"paste.png"}}}).is_object()) << "the picture was not staged: " << now();

  send("[[images]] 看看这张图");
  ASSERT_TRUE(attachments({{"alert", "发送消息失败"}, {"images", {"paste.png"}}}).is_object())
      << "the refused send did not keep the picture: " << now();
  shot("refused-send-keeps-the-picture");

  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const Json sent = attachments({{"reply", "paste.png present;"}, {"images", Json::array()}});
  ASSERT_TRUE(sent.is_object()) << "the second send did not carry the picture: " << now();
  for (const auto& toast : sent["toasts"]) EXPECT_NE(toast, "有附件被删除或移动") << sent;

  // The copy saved at the paste, before the task existed, is not left behind.
  const Json staging = call("get_tmp_upload_dir");
  ASSERT_TRUE(staging.contains("ok")) << staging;
  const fs::path folder = staging["ok"].get<std::string>();
  std::vector<std::string> left;
  if (fs::exists(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "left in the staging folder: " << Json(left).dump();
}

}  // namespace
}  // namespace velquor::testing
