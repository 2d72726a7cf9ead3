// A conversation in the real window: after sign-in the expert catalogue is prepared and the
// engine starts; a session made and sent through the bridge opens from its velquor:// address
// while its reply streams, and the reply shows as formatted text with a highlighted code block;
// an address naming no task leaves the shown task as it is, with a notice.
// A message sent with more attachments than its strip holds shows them all, from the first,
// and the wheel walks the strip to the last.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

class ConversationE2E : public e2e::AppE2E {
 protected:
  ConversationE2E() : AppE2E("velquor-conversation") {}
};

TEST_F(ConversationE2E, ASessionOpenedByItsAddressShowsItsStreamedReplyFormatted) {
  sign_in_through_the_page();
  bool fetched = false;
  for (int i = 0; i < 100 && !fetched; ++i) {
    fetched = service.counters().value("GET /api/experts", 0) >= 1;
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(fetched) << "the catalogue was fetched";
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  ASSERT_TRUE(session->execute(e2e::page_script("conversation_watch.js")));

  const Json created = call("morvanta_new_session");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  const Json sent =
      call("morvanta_send_message",
           {{"sessionId", id}, {"parts", Json::array({{{"type", "text"}, {"text", "[[markdown]] 整理文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));

  Program link({"velquor://session/" + id});
  EXPECT_EQ(link.wait_exit(20s), std::optional<int>(0));

  const Json reply = wait_for(e2e::page_script("conversation_reply.js"), 30s);
  ASSERT_TRUE(reply.is_object()) << "the reply never finished rendering";
  EXPECT_EQ(reply["strong"], Json::array({"日期"}));
  EXPECT_EQ(reply["items"], Json::array({"一月.xlsx", "二月.xlsx"}));
  EXPECT_EQ(reply["code"], "def total(rows):\n    return sum(row[\"amount\"] for row in rows)\n");
  EXPECT_GE(reply["colours"].get<int>(), 2) << "the code block is highlighted";
  EXPECT_EQ(reply["copyCode"], true);
  EXPECT_EQ(reply["progressSeen"], true) << "the progress indicator ran while the reply streamed";
}

TEST_F(ConversationE2E, AMessageWithMoreAttachmentsThanItsStripHoldsShowsThemAllFromTheFirst) {
  sign_in_stored();
  wait_for_engine();
  ASSERT_TRUE(e2e::resize_window(*session, e2e::kWindowSizes[1]));
  ASSERT_TRUE(type_prompt("合并这些笔记"));
  ASSERT_EQ(e2e::wait_for_script(*session, "conversation_strip.js", Json::array({"paste", 10})), true);
  ASSERT_EQ(wait_for("return document.querySelectorAll('[role=list][aria-label=附件] [role=listitem]').length === 10"
                     " ? true : null;"),
            true);
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));

  const auto look = [this] { return e2e::wait_for_script(*session, "conversation_strip.js", Json::array({"look"})); };
  ASSERT_TRUE(look().is_object()) << "the sent message shows no attachments";
  // Once laid out, the strip's right edge fades over the chips beyond.
  Json strip = e2e::wait_for_script(*session, "conversation_strip.js", Json::array({"look", "faded"}));
  if (!strip.is_object()) strip = look();
  EXPECT_EQ(strip["chips"], 10) << strip;
  ASSERT_GT(strip["scrolls"].get<double>(), strip["width"].get<double>() + 1) << "the chips fit: " << strip;
  // The strip starts at its first chip, and its right edge fades over the chips beyond.
  EXPECT_EQ(strip["scrolled"], 0) << strip;
  EXPECT_EQ(strip["firstInside"], true) << "the first chip lies out of reach: " << strip;
  EXPECT_EQ(strip["fades"], true) << strip;
  std::filesystem::create_directories(e2e::screenshot_dir());
  const auto saved = session->screenshot(e2e::screenshot_dir() / "conversation-attachment-strip.png");
  EXPECT_TRUE(saved) << saved.error();

  // The wheel turned down over the strip walks it sideways to its last chip.
  const auto ids = visible_windows("Velquor");
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(run_command({"xdotool", "mousemove", "--window", ids[0], std::to_string(strip["middle"][0].get<int>()),
                           std::to_string(strip["middle"][1].get<int>())},
                          10s));
  ASSERT_TRUE(run_command({"xdotool", "click", "--repeat", "20", "--delay", "30", "5"}, 10s));
  Json end;
  for (int i = 0; i < 30; ++i) {
    end = look();
    if (end.is_object() && end["lastInside"] == true) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(end["lastInside"], true) << "the strip did not scroll to its last chip: " << end;
  EXPECT_EQ(end["fades"], false) << end;
  const auto scrolled = session->screenshot(e2e::screenshot_dir() / "conversation-attachment-strip-end.png");
  EXPECT_TRUE(scrolled) << scrolled.error();
}

TEST_F(ConversationE2E, AnAddressOfATaskThatDoesNotExistLeavesTheShownTaskWithANotice) {
  sign_in_stored();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  const Json created = call("morvanta_new_session");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  const Json sent = call("morvanta_send_message",
                         {{"sessionId", id}, {"parts", Json::array({{{"type", "text"}, {"text", "整理文件"}}})}});
  ASSERT_EQ(sent, (Json{{"ok", nullptr}}));
  Program open({"velquor://session/" + id});
  EXPECT_EQ(open.wait_exit(20s), std::optional<int>(0));
  const auto shows = [&](const std::string& text, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "task_flow_text.js", Json::array({text, nullptr}), limit) == true;
  };
  ASSERT_TRUE(shows("Echo: 整理文件")) << "the task opened from its address";
  const std::string shown_task =
      "const bar = document.querySelector('[data-testid=session-title-bar]');"
      "const composer = document.querySelector('[contenteditable=true]');"
      "return JSON.stringify([bar ? bar.innerText.trim() : null, !!composer, "
      "document.body.innerText.includes('Echo: 整理文件')]);";
  const Json before = wait_for(shown_task);

  // The program passes these on (the last one decodes to "../../etc/passwd"); the page knows no
  // such task, so each leaves the view alone and says so.
  for (const std::string link :
       {"velquor://session/doesnotexist", "velquor://session/..", "velquor://session/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"}) {
    SCOPED_TRACE(link);
    Program second({link});
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0));
    EXPECT_TRUE(shows("该任务不存在或已被删除", 10s)) << "a notice says the task is not there";
    EXPECT_EQ(wait_for(shown_task), before) << "the shown task stays";
    if (link.ends_with("doesnotexist")) {
      const auto folder = e2e::screenshot_dir() / "deep-links";
      std::filesystem::create_directories(folder);
      EXPECT_TRUE(session->screenshot(folder / "unknown-task.png"));
    }
  }
  EXPECT_EQ(Json::parse(before.get<std::string>())[1], true) << "the composer is there";
}

}  // namespace
}  // namespace velquor::testing
