// Output files in the real window: a task in a chosen workspace announces a PDF, a workbook, a
// CSV, a Word document, a presentation, Markdown, source and hostile HTML; each card opens its
// preview with its content drawn (a screenshot per kind), a file changed on disk is shown again,
// "open with" starts the chosen application, the HTML runs nothing, and a named pipe announced
// as output is shown as missing without being read.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/build_paths.hpp"
#include "support/desktop_fixture.hpp"
#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

class PreviewsE2E : public e2e::AppE2E {
 protected:
  // The fixture desktop is set up before the program starts, so its lookups see it.
  PreviewsE2E() : AppE2E("velquor-previews") {
    const DesktopFixture& desktop = DesktopFixture::get();
    desktop.clear_launches();
    // The window itself still needs the machine's shared data (settings schemas, themes).
    ::setenv("XDG_DATA_DIRS", ((desktop.root() / "sys").string() + ":/usr/local/share:/usr/share").c_str(), 1);
  }

  // Signed in, with the main view shown and the engine running.
  void sign_in_and_wait() {
    sign_in_through_the_page();
    close_expert_introduction();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    wait_for_engine();
  }
  // Shows the task through its address before its turn runs, so the reply streams into view.
  void open_session(const std::string& id) {
    Program link({"velquor://session/" + id});
    EXPECT_EQ(link.wait_exit(20s), std::optional<int>(0));
    // The title bar shows once the window has the session selected.
    ASSERT_EQ(wait_for("return document.querySelector('[data-testid=session-title-bar]') ? true : null;"), true);
  }
  bool act_until(const std::string& action, const std::string& name, const std::string& item = "") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(e2e::page_script("previews_act.js"), Json::array({action, name, item}));
      if (r && *r == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  Json shown(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(e2e::page_script("previews_shown.js"), Json::array({name}));
      if (r && !r->is_null()) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return nullptr;
  }
  void screenshot(const std::string& kind) {
    const fs::path folder = e2e::screenshot_dir() / "previews";
    fs::create_directories(folder);
    EXPECT_TRUE(session->screenshot(folder / (kind + ".png"))) << kind;
  }
};

TEST_F(PreviewsE2E, OutputFilesOpenInTheirPreviewsAndFollowChangesOnDisk) {
  sign_in_and_wait();
  const fs::path workspace = dir / "workspace";
  fs::create_directories(workspace);
  const Json created = call("morvanta_new_session", {{"directory", workspace.string()}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  const fs::path cwd = created["ok"]["cwd"].get<std::string>();
  const std::string fixtures = (fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/previews").string();
  open_session(id);
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + fixtures + "]] 生成文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));

  struct Kind {
    std::string file;
    std::function<void(const Json&)> check;
  };
  const std::vector<Kind> kinds = {
      {"sales.csv",
       [](const Json& s) {
         EXPECT_NE(std::find(s["cells"].begin(), s["cells"].end(), "地区"), s["cells"].end()) << s;
         EXPECT_NE(std::find(s["cells"].begin(), s["cells"].end(), "华东"), s["cells"].end()) << s;
       }},
      {"stock.xlsx",
       [](const Json& s) {
         EXPECT_EQ(s["tabs"], Json::array({"库存", "收入"}));
         EXPECT_NE(std::find(s["cells"].begin(), s["cells"].end(), "笔记本"), s["cells"].end()) << s;
       }},
      {"report.pdf", [](const Json& s) { EXPECT_EQ(s["pages"], 1) << s; }},
      {"letter.docx",
       [](const Json& s) { EXPECT_NE(s["text"].get<std::string>().find("季度工作总结"), std::string::npos) << s; }},
      {"slides.pptx",
       [](const Json& s) { EXPECT_NE(s["text"].get<std::string>().find("产品路线图"), std::string::npos) << s; }},
      {"notes.md", [](const Json& s) { EXPECT_EQ(s["heading"], "会议纪要"); }},
      {"summary.py",
       [](const Json& s) {
         EXPECT_NE(s["code"].get<std::string>().find("def total(rows):"), std::string::npos) << s;
         EXPECT_EQ(s["label"], "源代码预览：summary.py");
       }},
      {"hostile.html",
       [](const Json& s) {
         EXPECT_EQ(s["heading"], "公告");
         EXPECT_EQ(s["sandbox"], "allow-same-origin");
         EXPECT_TRUE(s["ran"].is_null()) << "a script of the previewed page ran: " << s;
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.file);
    ASSERT_TRUE(act_until("open-card", kind.file)) << "no card for " << kind.file;
    const Json s = shown(kind.file);
    screenshot(fs::path(kind.file).extension().string().substr(1));
    EXPECT_TRUE(s.is_object()) << kind.file << " showed nothing";
    EXPECT_FALSE(s.contains("notice")) << s;
    if (s.is_object() && !s.contains("notice")) kind.check(s);
  }

  // A link of the hostile page runs nothing either.
  ASSERT_TRUE(act_until("open-card", "hostile.html"));
  ASSERT_TRUE(act_until("click-frame-link", "hostile.html", "js"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(shown("hostile.html")["ran"].is_null());

  // The CSV changes on disk: its preview shows the new content.
  ASSERT_TRUE(act_until("open-card", "sales.csv"));
  ASSERT_TRUE(shown("sales.csv").is_object());
  std::ofstream(cwd / "sales.csv") << "城市,人口\n上海,2487\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Json after;
  while (std::chrono::steady_clock::now() < end) {
    after = shown("sales.csv");
    if (after.is_object() && std::find(after["cells"].begin(), after["cells"].end(), "城市") != after["cells"].end())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(after.is_object());
  EXPECT_NE(std::find(after["cells"].begin(), after["cells"].end(), "城市"), after["cells"].end()) << after;

  // Open with: the chosen application starts with the file.
  const std::string card = "div:has(> button[aria-label='预览 letter.docx'])";
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开方式", card}, "[role=menu]"));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "Writer", "[role=menu]"}, std::chrono::seconds(30)));
  const auto launches = DesktopFixture::get().launches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].find("letter.docx"), std::string::npos) << launches[0];
}

TEST_F(PreviewsE2E, APipeAnnouncedAsOutputIsShownAsMissing) {
  sign_in_and_wait();
  const Json created = call("morvanta_new_session");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  open_session(id);
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[fifo-artifact pipe.csv]] 生成管道"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  ASSERT_TRUE(act_until("open-card", "pipe.csv"));
  EXPECT_EQ(wait_for("return document.body.textContent.includes('文件不存在，可能已被移动或删除') || null;"), true)
      << "the card says the file is missing";
  // The output opens in the preview by itself, whose panel refuses to read what is no file.
  EXPECT_EQ(wait_for("const p = document.querySelector('section[aria-label=\"预览 pipe.csv\"]');"
                     "return (p && p.textContent.includes('无法读取该文件')) || null;"),
            true)
      << "the preview of the pipe says it cannot be read";
  // The page is still alive: a read of the pipe would have blocked it.
  EXPECT_EQ(session->execute("return 1 + 1;").value_or(Json()), 2);
}

}  // namespace
}  // namespace velquor::testing
