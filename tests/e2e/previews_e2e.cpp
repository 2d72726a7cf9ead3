// Output files in the real window: a task in a chosen workspace announces a PDF, a workbook, a
// CSV, a Word document, a presentation, Markdown, source and hostile HTML; each card opens its
// preview with its content drawn (a screenshot per kind), a file changed on disk is shown again,
// "open with" starts the chosen application, the HTML runs nothing, and a named pipe announced
// as output is shown as missing without being read. A large file the turn wrote once is not
// marked as synced to its latest version; changed seconds later, it is.
//
// Then files written by a real office suite (tests/fixtures/office, made by its make.sh): a Word
// report with a landscape page, the same report as PDF, a Word document with a continuous
// two-column section, footnotes and a text box, a 5,000-row workbook, a slide deck with
// symbol-font bullets and a source file; and a workbook written by a script, whose formulas carry
// no stored result, with the same items as UTF-16 text. Each is opened from its card in the 1200 × 720 window,
// looked at (a screenshot per kind), zoomed with the zoom button and scrolled with the mouse
// wheel as a reader does.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Milliseconds from a file's making to its last change; -1 where the file system records no making.
long long made_to_changed_ms(const fs::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
    return -1;
  const auto ms = [](const statx_timestamp& t) { return t.tv_sec * 1000LL + t.tv_nsec / 1000000; };
  return ms(st.stx_mtime) - ms(st.stx_btime);
}

TEST_F(PreviewsE2E, ALargeFileWrittenOnceShowsNoSyncedBadgeAndOneChangedLaterDoes) {
  sign_in_and_wait();
  const fs::path outputs = dir / "outputs";
  fs::create_directories(outputs);
  {
    std::ofstream out(outputs / "backup.zip", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) out << block;
  }
  const Json created = call("morvanta_new_session");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  const fs::path copy = fs::path(created["ok"]["cwd"].get<std::string>()) / "backup.zip";
  open_session(id);
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id},
            {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + outputs.string() + "]] 备份文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  const std::string card_text =
      "const b = document.querySelector(\"button[aria-label='预览 backup.zip']\");"
      "return b ? b.parentElement.textContent : null;";
  ASSERT_TRUE(wait_for(card_text, std::chrono::seconds(60)).is_string()) << "no card for the copy";
  const long long writing = made_to_changed_ms(copy);
  if (writing < 0) GTEST_SKIP() << "the file system records no making of a file";
  // The copy's writes took some milliseconds: its change time is not its making.
  EXPECT_GT(writing, 0) << "the copy was written within one millisecond: the test shows nothing";

  // The card has read the file's times (and its watch has had its time) by now.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Json once = wait_for(card_text);
  EXPECT_EQ(once.get<std::string>().find("已同步成最新版"), std::string::npos) << "a file written once: " << once;
  screenshot("written-once");

  // Changed seconds after it was made: now the badge shows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::ofstream(copy, std::ios::binary | std::ios::app) << "more";
  ASSERT_GT(made_to_changed_ms(copy), 3000);
  EXPECT_EQ(wait_for(std::string("const t = (() => {") + card_text +
                         "})(); return t && t.includes('已同步成最新版') ? true : null;",
                     std::chrono::seconds(20)),
            true)
      << "a file changed later shows no badge: " << wait_for(card_text);
  screenshot("changed-later");
}

class OfficePreviewsE2E : public e2e::AppE2E {
 protected:
  OfficePreviewsE2E() : AppE2E("velquor-office-previews") {}

  // Signed in, with a task whose reply announces every office fixture as an output file.
  void announce_office_files() {
    sign_in_through_the_page();
    close_expert_introduction();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    wait_for_engine();
    ASSERT_TRUE(e2e::resize_window(*session, {1200, 720}));
    const Json created = call("morvanta_new_session");
    ASSERT_TRUE(created.contains("ok")) << created;
    const std::string id = created["ok"]["conversationId"];
    Program link({"velquor://session/" + id});
    EXPECT_EQ(link.wait_exit(20s), std::optional<int>(0));
    ASSERT_EQ(wait_for("return document.querySelector('[data-testid=session-title-bar]') ? true : null;"), true);
    const std::string fixtures = (fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/office").string();
    const Json sent =
        call("morvanta_send_message",
             {{"sessionId", id},
              {"parts", Json::array({{{"type", "text"}, {"text", "[[artifacts " + fixtures + "]] 生成办公文件"}}})}});
    ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
    // Each announced file opens in a tab of its own as the reply reaches it, and the last one
    // opened is shown: a preview opened before the reply has ended would be covered by the next.
    // So the person waits until every file has its tab and the reply has ended.
    const auto files = std::distance(fs::directory_iterator(fixtures), fs::directory_iterator());
    EXPECT_TRUE(e2e::wait_for_script(*session, "preview_tabs_state.js", Json::array({files}), 60s).is_object())
        << "not every announced file opened in a tab";
    EXPECT_TRUE(e2e::wait_for_script(*session, "main_view_state.js", Json::array({{{"stop", false}}}), 30s).is_object())
        << "the reply did not end";
  }
  // Opens the file's preview from its card and waits until it shows its content.
  Json open(const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + 40s;
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < end) {
      auto r = session->execute(e2e::page_script("previews_act.js"), Json::array({"open-card", name}));
      opened = r && *r == true;
      if (!opened) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(opened) << "no card for " << name;
    return look_until(name, [](const Json&) { return true; });
  }
  // Opens a table's preview in the whole window and waits until the row numbered `row` is drawn.
  Json open_table_in_full(const std::string& name, const std::string& row) {
    open(name);
    EXPECT_TRUE(e2e::press(*session, {"button", "全屏预览"}));
    return look_until(name, [&](const Json& s) { return s["cells"].contains(row); });
  }
  Json look(const std::string& name) {
    auto r = session->execute(e2e::page_script("office_previews_look.js"), Json::array({name}));
    return r ? *r : Json();
  }
  template <typename Ready>
  Json look_until(const std::string& name, Ready ready, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Json seen;
    while (std::chrono::steady_clock::now() < end) {
      seen = look(name);
      if (seen.is_object() && ready(seen)) return seen;
      std::this_thread::sleep_for(200ms);
    }
    return seen;
  }
  // Chooses a zoom from the preview's zoom button, as a person does.
  void zoom(const std::string& name, const std::string& item) {
    const std::string panel = "section[aria-label='预览 " + name + "']";
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "缩放", panel}, "[role=menu]"));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitemradio]", item, "[role=menu]"}));
  }
  // Turns the mouse wheel over the file's preview, down by `clicks` notches, and waits until the
  // view stops moving (the wheel scrolls smoothly).
  void wheel(const std::string& name, const Json& seen, int clicks) {
    const auto ids = visible_windows("Velquor");
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(seen.contains("center")) << seen;
    // In from outside the preview, so the pointer enters what the preview shows now.
    ASSERT_TRUE(run_command({"xdotool", "mousemove", "--window", ids[0], "600", "360"}, 10s));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(run_command({"xdotool", "mousemove", "--window", ids[0], std::to_string(seen["center"][0].get<int>()),
                             std::to_string(seen["center"][1].get<int>())},
                            10s));
    ASSERT_TRUE(run_command({"xdotool", "click", "--repeat", std::to_string(clicks), "--delay", "20", "5"}, 20s));
    Json last;
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(300ms);
      const Json now = look(name);
      if (now.is_object() && last.is_object() && now["scrollTop"] == last["scrollTop"]) return;
      last = now;
    }
  }
  void screenshot(const std::string& kind) {
    const fs::path folder = e2e::screenshot_dir() / "office-previews";
    fs::create_directories(folder);
    EXPECT_TRUE(session->screenshot(folder / (kind + ".png"))) << kind;
  }
};

// A length of the page styles ("595.3pt") in CSS pixels.
double css_pixels(const Json& value) {
  const std::string text = value.get<std::string>();
  const double number = std::stod(text);
  return text.ends_with("pt") ? number * 96 / 72 : number;
}

// The drawn width of a Word page against its width times the percentage on the zoom button.
void expect_drawn_at_zoom(const Json& seen) {
  ASSERT_TRUE(seen.is_object() && !seen["pages"].empty()) << seen;
  const double page = css_pixels(seen["pages"][0]["width"]);
  const double expected = page * seen["percent"].get<double>() / 100;
  // The percentage shown is rounded: up to half a percent of the page either way.
  EXPECT_NEAR(seen["drawnWidth"].get<double>(), expected, page * 0.005 + 2) << seen;
}

TEST_F(OfficePreviewsE2E, AWordReportShowsEachPageAtItsSizeAtTheZoomShownAndKeepsThePlace) {
  announce_office_files();
  Json seen = open("report.docx");
  seen = look_until("report.docx", [](const Json& s) { return s["percent"].get<int>() != 100; });
  screenshot("docx-fit");
  ASSERT_TRUE(seen.is_object()) << "the Word preview showed nothing";

  // One sheet per page, each with its footer and its own number in it; the landscape section's
  // page is wider than tall.
  const Json& pages = seen["pages"];
  EXPECT_GE(pages.size(), 6u) << seen;
  std::vector<size_t> landscape;
  for (size_t i = 0; i < pages.size(); ++i) {
    ASSERT_TRUE(pages[i]["footer"].is_string()) << "page " << i + 1 << " has no footer: " << pages[i];
    EXPECT_NE(pages[i]["footer"].get<std::string>().find("第 " + std::to_string(i + 1) + " 页"), std::string::npos)
        << "page " << i + 1 << ": " << pages[i];
    if (css_pixels(pages[i]["width"]) > css_pixels(pages[i]["minHeight"])) landscape.push_back(i);
  }
  ASSERT_EQ(landscape.size(), 1u) << seen;
  EXPECT_NE(pages[landscape[0]]["text"].get<std::string>().find("明细数据"), std::string::npos) << pages[landscape[0]];
  EXPECT_EQ(landscape[0], pages.size() - 2) << "the landscape page comes before the last";

  // The page is drawn at the zoom on the button: at the fitting zoom and at 50 %, nothing cut.
  expect_drawn_at_zoom(seen);
  zoom("report.docx", "50%");
  seen = look_until("report.docx", [](const Json& s) { return s["percent"] == 50; });
  expect_drawn_at_zoom(seen);
  screenshot("docx-50");

  // The reader scrolls into the document; a new zoom shows the same place at the top.
  wheel("report.docx", seen, 25);
  const Json before = look("report.docx");
  ASSERT_GE(before["top"]["index"].get<int>(), 1) << before;
  zoom("report.docx", "150%");
  const Json after = look_until("report.docx", [](const Json& s) { return s["percent"] == 150; });
  EXPECT_EQ(after["top"]["index"], before["top"]["index"]) << before["top"] << "\n" << after["top"];
  EXPECT_NEAR(after["top"]["fraction"].get<double>(), before["top"]["fraction"].get<double>(), 0.02)
      << before["top"] << "\n"
      << after["top"];
  // Symbol-font bullets are drawn as ordinary characters.
  EXPECT_TRUE(after["privateUse"].empty()) << after["privateUse"];
}

TEST_F(OfficePreviewsE2E, ContinuousColumnsFootnotesAndATextBoxSitWhereTheOfficeSuitePutsThem) {
  announce_office_files();
  open("columns.docx");
  const Json seen = look_until("columns.docx", [](const Json& s) { return s["percent"].get<int>() != 100; });
  screenshot("docx-columns");
  ASSERT_TRUE(seen.is_object() && seen["pages"].size() >= 2) << "the Word preview showed nothing: " << seen;
  const Json& pages = seen["pages"];
  // As the office suite lays it out: the two-column part on page 1 under its heading (its section
  // is continuous), each footnote at the foot of the page that cites it, and the text box, with
  // its fill and its line, at the top of page 2 above the next heading.
  ASSERT_EQ(pages.size(), 2u) << seen;
  EXPECT_NE(pages[0]["text"].get<std::string>().find("概述"), std::string::npos) << pages[0];
  for (const std::string paragraph : {"Column text 1.", "Column text 8."})
    EXPECT_NE(pages[0]["columnText"].get<std::string>().find(paragraph), std::string::npos) << pages[0];
  EXPECT_EQ(pages[0]["notes"], Json::array({1, 2})) << pages[0];
  EXPECT_EQ(pages[1]["notes"], Json::array({3})) << pages[1];
  EXPECT_TRUE(pages[0]["shapes"].empty()) << pages[0];
  EXPECT_NE(pages[1]["text"].get<std::string>().find("提示 Note"), std::string::npos) << pages[1];
  ASSERT_EQ(pages[1]["shapes"].size(), 1u) << pages[1];
  EXPECT_EQ(pages[1]["shapes"][0]["fill"], "rgb(255, 242, 204)") << pages[1]["shapes"];
  EXPECT_EQ(pages[1]["shapes"][0]["stroke"], "rgb(52, 101, 164)") << pages[1]["shapes"];
  // Looked at in the whole window, beside the office suite's own pages.
  ASSERT_TRUE(e2e::press(*session, {"button", "全屏预览"}));
  look_until("columns.docx", [](const Json& s) { return s["frameWidth"].get<double>() > 900; });
  zoom("columns.docx", "50%");
  look_until("columns.docx", [](const Json& s) { return s["percent"] == 50; });
  screenshot("docx-columns-50");
}

TEST_F(OfficePreviewsE2E, WordEndnotesShowOnceAtTheEndAndALinkedSectionKeepsItsHeaderAndFooter) {
  announce_office_files();
  open("notes.docx");
  const Json seen = look_until("notes.docx", [](const Json& s) { return s["pages"].size() >= 2; });
  screenshot("docx-endnotes");
  ASSERT_TRUE(seen.is_object()) << "the Word preview showed nothing";
  // As the office suite shows it: both pages, the landscape one linked to the first section, with
  // the header and "第 N 页 共 M 页" (M the pages shown); the two endnotes once, after the last text.
  const Json& pages = seen["pages"];
  ASSERT_EQ(pages.size(), 2u) << seen;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pages[i]["header"], "季度报告 页眉") << pages[i];
    EXPECT_EQ(pages[i]["footer"], "第 " + std::to_string(i + 1) + " 页 共 2 页") << pages[i];
  }
  EXPECT_TRUE(pages[0]["endnotes"].empty()) << pages[0];
  // Each note opens with its mark, lower-roman as endnotes are numbered by default.
  EXPECT_EQ(pages[1]["endnotes"], Json::array({"i 区域口径见附表。", "ii 季度按自然季度划分。"})) << pages[1];
}

TEST_F(OfficePreviewsE2E, AWorkbookWrittenByAScriptShowsWhatItsFormulasCompute) {
  announce_office_files();
  const Json seen = open_table_in_full("orders.xlsx", "6");
  screenshot("xlsx-formulas");
  ASSERT_TRUE(seen.is_object()) << "the workbook showed nothing";
  const Json& cells = seen["cells"];
  // 金额 is 单价 × 数量 in the cell's yuan format; the last row sums the column.
  const std::vector<std::pair<std::string, std::string>> amounts = {
      {"2", "¥199.00"}, {"3", "¥271.70"}, {"4", "¥170.00"}, {"5", "¥70.00"}, {"6", "¥710.70"}};
  for (const auto& [row, amount] : amounts) {
    ASSERT_TRUE(cells.contains(row) && cells[row].size() >= 6) << seen;
    EXPECT_EQ(cells[row][5], amount) << "row " << row << ": " << cells[row];
  }
  EXPECT_EQ(cells["6"][4], "147") << cells["6"];
}

TEST_F(OfficePreviewsE2E, FormulasWithoutStoredResultsShowWhatTheOfficeSuiteComputes) {
  announce_office_files();
  Json seen = open_table_in_full("formulas.xlsx", "8");
  ASSERT_TRUE(seen.is_object()) << "the workbook showed nothing";
  EXPECT_EQ(seen["tabs"], Json::array({"明细", "汇总", "销售 日期", "更多", "一月", "二月", "三月"})) << seen;
  ASSERT_TRUE(e2e::press(*session, {"[role=tab]", "汇总"}));
  seen = look_until("formulas.xlsx",
                    [](const Json& s) { return s["cells"].contains("1") && s["cells"]["1"][0] == "华东金额"; });
  screenshot("xlsx-formula-kinds");
  // Label and result of the first rows of the sum sheet, as the office suite shows them: criteria
  // sums with operators and wildcards, counts, across the sheet 明细.
  const std::vector<std::pair<std::string, Json>> rows = {
      {"1", Json::array({"华东金额", "93,860.50"})}, {"2", Json::array({"大单金额", "71,988.00"})},
      {"5", Json::array({"华开头", "7"})},           {"6", Json::array({"南结尾", "3"})},
      {"7", Json::array({"星号字面", "1"})},         {"11", Json::array({"多条件和", "50012.5"})},
  };
  for (const auto& [row, cells] : rows) {
    ASSERT_TRUE(seen["cells"].contains(row)) << seen;
    EXPECT_EQ(seen["cells"][row], cells) << "row " << row;
  }
  ASSERT_TRUE(e2e::press(*session, {"[role=tab]", "销售 日期"}));
  seen = look_until("formulas.xlsx",
                    [](const Json& s) { return s["cells"].contains("1") && s["cells"]["1"][0] == "日期"; });
  screenshot("xlsx-formula-dates");
  // A date in its format and in a General cell, DATEDIF, and one the engine computes otherwise
  // than the suites, shown as its formula.
  const std::vector<std::pair<std::string, Json>> dates = {
      {"1", Json::array({"日期", "2026-01-05"})},
      {"2", Json::array({"日期默认", "2026-01-05"})},
      {"3", Json::array({"相差天", "119"})},
      {"6", Json::array({"月差余天", "=DATEDIF(DATE(2026,1,31),DATE(2026,3,1),\"md\")"})},
  };
  for (const auto& [row, cells] : dates) {
    ASSERT_TRUE(seen["cells"].contains(row)) << seen;
    EXPECT_EQ(seen["cells"][row], cells) << "row " << row;
  }
}

// A deck whose charts cache their values (tests/fixtures/office/make_chart_deck.py): bar, line and
// pie charts are drawn from those values with their plain titles, the area chart stays a box that
// offers to open the file. Screenshots of each slide, to set beside the suite's rendering.
TEST_F(OfficePreviewsE2E, SlideChartsAreDrawnFromTheValuesCachedInTheFile) {
  announce_office_files();
  // The reply's files open in tabs by themselves once its round ends, which may take the place of
  // the file opened before: opened again then.
  const auto drawn = [](const Json& s) { return s["charts"].size() == 4 && s["placeholders"].size() == 1; };
  Json first;
  for (int attempt = 0; attempt < 3 && !(first.is_object() && drawn(first)); ++attempt) {
    open("chart.pptx");
    first = look_until("chart.pptx", drawn, 20s);
  }
  ASSERT_TRUE(first.is_object() && drawn(first)) << first;
  ASSERT_TRUE(e2e::press(*session, {"button", "全屏预览"}));
  // Once the slides are drawn at the zoom the panel reports.
  Json seen = look_until("chart.pptx", [&](const Json& s) {
    return s["percent"].get<int>() > 60 && drawn(s) &&
           std::abs(s["charts"][0]["width"].get<double>() - 1024 * s["percent"].get<double>() / 100) <= 3;
  });
  screenshot("pptx-charts-1");
  ASSERT_TRUE(seen.is_object() && drawn(seen)) << seen;
  const auto has = [](const Json& chart, const std::vector<std::string>& texts) {
    for (const auto& text : texts)
      EXPECT_NE(std::find(chart["texts"].begin(), chart["texts"].end(), text), chart["texts"].end())
          << text << " not drawn in " << chart;
  };
  const Json& charts = seen["charts"];
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const Json& chart : charts) kinds.emplace_back(chart["kind"], chart["label"]);
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"bar", "季度收入（万元） 图表"},
                                                                     {"bar", "渠道构成 图表"},
                                                                     {"line", "月活跃用户（万） 图表"},
                                                                     {"pie", "市场份额 图表"}}));
  // The formatted title as its text, the categories, the series in the legend, the values written
  // beside the line's points and the pie's slices.
  has(charts[0], {"季度收入（万元）", "一季度", "四季度", "华东", "华南"});
  has(charts[1], {"渠道构成", "一季度", "线上", "线下"});
  has(charts[2], {"月活跃用户（万）", "1月", "4月", "12", "15", "14", "19"});
  has(charts[3], {"市场份额", "华东", "西部", "45", "25", "20", "10"});
  EXPECT_EQ(seen["text"].get<std::string>().find("{r0|"), std::string::npos) << seen;
  // The first chart at its size on the slide (10 × 5 of the slide's 12.8 × 7.2 inches).
  const double scale = seen["percent"].get<double>() / 100;
  EXPECT_NEAR(charts[0]["width"].get<double>(), 1024 * scale, 3) << charts[0];
  EXPECT_NEAR(charts[0]["height"].get<double>(), 512 * scale, 3) << charts[0];
  EXPECT_EQ(seen["placeholders"][0]["text"], "累计销售额图表用外部应用打开") << seen;
  for (const std::string slide : {"2", "3"}) {
    wheel("chart.pptx", look("chart.pptx"), 6);
    screenshot("pptx-charts-" + slide);
  }
}

TEST_F(OfficePreviewsE2E, AUtf16TextTableIsReadInTheEncodingItsMarkStates) {
  announce_office_files();
  const Json seen = open_table_in_full("orders-utf16.csv", "4");
  screenshot("csv-utf16");
  ASSERT_TRUE(seen.is_object()) << "the table showed nothing";
  EXPECT_EQ(seen["cells"]["1"], Json::array({"1", "打印纸", "A4 70g", "19.9", "10"})) << seen;
  EXPECT_EQ(seen["cells"]["4"], Json::array({"4", "订书机", "24/6", "35", "2"})) << seen;
}

TEST_F(OfficePreviewsE2E, APdfWithALandscapePageFitsTheWidthAndAZoomKeepsThePage) {
  announce_office_files();
  Json seen = open("report.pdf");
  seen = look_until("report.pdf", [](const Json& s) { return s["pages"].size() >= 6 && s["percent"] != 100; });
  screenshot("pdf-fit");
  ASSERT_TRUE(seen.is_object()) << "the PDF preview showed nothing";
  // At fit no page runs out of the view and nothing scrolls sideways; each page is centred.
  EXPECT_LE(seen["scrollWidth"].get<int>(), seen["clientWidth"].get<int>()) << seen;
  const double view_left = seen["view"]["left"].get<double>();
  const double inner = seen["clientWidth"].get<double>();
  for (const Json& page : seen["pages"]) {
    const double left = page["left"].get<double>() - view_left;
    const double right = inner - (left + page["width"].get<double>());
    EXPECT_GE(left, 0) << page;
    EXPECT_GE(right, 0) << page;
    EXPECT_NEAR(left, right, 1.5) << "page not centred: " << page;
  }

  // At 100 % the reader scrolls past the end of page 4; 150 % and 75 % show the same place.
  zoom("report.pdf", "100%");
  seen = look_until("report.pdf", [](const Json& s) { return s["percent"] == 100; });
  for (int i = 0; i < 60; ++i) {
    const Json now = look("report.pdf");
    if (now["top"]["index"].get<int>() >= 3) break;
    wheel("report.pdf", now, 15);
  }
  const Json before = look("report.pdf");
  ASSERT_GE(before["top"]["index"].get<int>(), 1) << before;
  for (const std::string item : {"150%", "75%"}) {
    SCOPED_TRACE(item);
    zoom("report.pdf", item);
    std::this_thread::sleep_for(500ms);
    const Json after = look("report.pdf");
    EXPECT_EQ(after["top"]["index"], before["top"]["index"]) << before << "\n" << after;
    EXPECT_NEAR(after["top"]["fraction"].get<double>(), before["top"]["fraction"].get<double>(), 0.03) << before << "\n"
                                                                                                       << after;
  }
}

// Pages that ask to be turned (90° and 270° of portrait and landscape boxes, 180°) show whole and
// turned as the file asks: each drawn page, as a grid of mean grey levels, against the reference
// rendering of the same page, in the panel at fit, at 25 % and in full screen at fit.
TEST_F(OfficePreviewsE2E, PdfPagesTurnedByTheFileShowWholeAsTheReferenceRendersThem) {
  std::ifstream in(fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/office/turned.json");
  const Json reference = Json::parse(in);
  const int columns = reference["columns"];
  const int rows = reference["rows"];
  announce_office_files();
  open("turned.pdf");
  std::set<int> compared;
  const auto compare_drawn = [&](const std::string& view, const std::function<bool(const Json&)>& ready) {
    SCOPED_TRACE(view);
    Json seen;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(e2e::page_script("pdf_page_greys.js"), Json::array({"turned.pdf", columns, rows}));
      seen = r ? *r : Json();
      if (seen.is_object() && ready(seen)) break;
      std::this_thread::sleep_for(300ms);
    }
    screenshot("pdf-turned-" + view);
    ASSERT_TRUE(seen.is_object() && !seen["pages"].empty()) << "no page drawn: " << seen;
    for (const Json& page : seen["pages"]) {
      const int index = page["index"];
      const Json& expected = reference["pages"][index];
      SCOPED_TRACE("page " + std::to_string(index + 1));
      // The frame has the shape of the page as shown, and the drawing fills it.
      const double shape = expected["width"].get<double>() / expected["height"].get<double>();
      EXPECT_NEAR(page["frame"]["width"].get<double>() / page["frame"]["height"].get<double>(), shape, 0.02) << page;
      EXPECT_NEAR(page["canvas"]["width"].get<double>() / page["canvas"]["height"].get<double>(), shape, 0.02) << page;
      double difference = 0;
      for (int i = 0; i < columns * rows; ++i)
        difference += std::abs(page["grid"][i].get<int>() - expected["grid"][i].get<int>());
      EXPECT_LT(difference / (columns * rows), 8) << "drawn " << page["grid"] << "\nreference " << expected["grid"];
      compared.insert(index);
    }
  };
  compare_drawn("panel-fit", [](const Json& s) { return s["percent"] != 100 && s["pages"].size() >= 2; });
  zoom("turned.pdf", "25%");
  compare_drawn("panel-25", [](const Json& s) { return s["percent"] == 25 && s["pages"].size() == 6; });
  EXPECT_EQ(compared, (std::set<int>{0, 1, 2, 3, 4, 5}));
  zoom("turned.pdf", "适应宽度");
  ASSERT_TRUE(e2e::press(*session, {"button", "全屏预览"}));
  compare_drawn("full-screen-fit", [](const Json& s) { return s["percent"] > 100; });
}

TEST_F(OfficePreviewsE2E, SlidesSheetAndCodeKeepTheirPlaceAcrossAZoom) {
  announce_office_files();

  // Slides: no symbol-font character is left; a zoom keeps the slide at the top.
  Json seen = open("deck.pptx");
  seen = look_until("deck.pptx",
                    [](const Json& s) { return s["text"].get<std::string>().find("point") != std::string::npos; });
  screenshot("pptx-fit");
  ASSERT_TRUE(seen.is_object()) << "the slides showed nothing";
  EXPECT_NE(seen["text"].get<std::string>().find("产品路线图"), std::string::npos) << seen;
  EXPECT_TRUE(seen["privateUse"].empty()) << seen["privateUse"];
  wheel("deck.pptx", seen, 12);
  Json before = look("deck.pptx");
  ASSERT_GE(before["top"]["index"].get<int>(), 1) << before;
  zoom("deck.pptx", "75%");
  std::this_thread::sleep_for(800ms);
  Json after = look_until("deck.pptx", [](const Json& s) { return s["percent"] == 75; });
  EXPECT_EQ(after["top"]["index"], before["top"]["index"]) << before << "\n" << after;
  EXPECT_TRUE(after["privateUse"].empty()) << after["privateUse"];

  // Sheet: the row at the top stays after 100 % → 150 %.
  seen = open("sheet.xlsx");
  screenshot("xlsx-100");
  ASSERT_TRUE(seen.is_object()) << "the workbook showed nothing";
  wheel("sheet.xlsx", seen, 30);
  before = look("sheet.xlsx");
  ASSERT_GT(before["topRow"].get<int>(), 10) << before;
  zoom("sheet.xlsx", "150%");
  after = look_until("sheet.xlsx", [](const Json& s) { return s["percent"] == 150; });
  EXPECT_NEAR(after["topRow"].get<int>(), before["topRow"].get<int>(), 1) << before << "\n" << after;

  // Code: the gutter and the text share each line's height at every zoom.
  seen = open("main.py");
  ASSERT_TRUE(seen.is_object()) << "the source showed nothing";
  const std::vector<std::pair<std::string, double>> heights = {{"25%", 5}, {"50%", 10}, {"75%", 15}, {"150%", 30}};
  for (const auto& [item, height] : heights) {
    SCOPED_TRACE(item);
    zoom("main.py", item);
    // The viewer measures its lines again after the change: the numbers follow within moments.
    const auto aligned = [&](const Json& s) {
      if (s["percent"] != std::stoi(item) || s["pairs"].empty()) return false;
      for (size_t i = 0; i < s["pairs"].size(); ++i)
        if (s["pairs"][i]["number"] != static_cast<int>(i + 1)) return false;
      return true;
    };
    seen = look_until("main.py", aligned, 5s);
    screenshot("py-" + item.substr(0, item.size() - 1));
    // The file's 30 lines and the empty line after its last line break.
    ASSERT_EQ(seen["pairs"].size(), 31u) << seen;
    for (size_t i = 0; i < seen["pairs"].size(); ++i) {
      const Json& line = seen["pairs"][i];
      EXPECT_NEAR(line["height"].get<double>(), height, 0.01) << line;
      EXPECT_EQ(line["number"], static_cast<int>(i + 1)) << "line " << i + 1 << " drawn beside " << line;
    }
    EXPECT_EQ(seen["numbers"].back(), 31) << seen["numbers"];
  }
}

}  // namespace
}  // namespace velquor::testing
