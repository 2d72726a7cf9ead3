// A conversation in the real window: after sign-in the expert catalogue is prepared and the
// engine starts; a session made and sent through the bridge opens from its velquor:// address
// while its reply streams, and the reply shows as formatted text with a highlighted code block.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_app.hpp"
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

}  // namespace
}  // namespace velquor::testing
