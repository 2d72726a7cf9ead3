// Reactions in the real window: a user likes one reply and dislikes another, a restart shows
// both marks again, a reply liked while it is live is still liked after the next restart, and
// deleting the session drops them from the native store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

class ReactionsE2E : public e2e::AppE2E {
 protected:
  ReactionsE2E() : AppE2E("velquor-reactions") {}

  void open(const std::string& id) {
    Program link({"velquor://session/" + id});
    EXPECT_EQ(link.wait_exit(20s), std::optional<int>(0));
  }
  // Starts the program again and opens the session once the engine answers.
  void restart_and_open(const std::string& id) {
    restart_program();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    wait_for_engine();
    open(id);
  }
  // The bars' pressed states once they are `expected` (the page hydrates and renders on its
  // own time), else the last ones seen.
  Json bars(const char* expected) {
    const Json want = Json::parse(expected);
    const std::string body =
        fmt::format("return (function () {{ {} }})({});", e2e::page_script("reactions_bars.js"), want.size());
    Json seen;
    for (int i = 0; i < 200 && seen != want; ++i) {
      if (i) std::this_thread::sleep_for(100ms);
      auto r = session->execute(body);
      seen = r ? *r : Json(r.error());
    }
    return seen;
  }
  void press(int reply, const char* label) {
    auto clicked =
        session->execute(fmt::format("const b = document.querySelectorAll(\"[data-testid=main-view] "
                                     "button[aria-label='{}']\")[{}]; b.click(); return true;",
                                     label, reply));
    ASSERT_TRUE(clicked) << clicked.error();
  }
  // Runs a page script of the suites with `args` until it answers something other than null.
  Json run_until(const char* script, const Json& args) {
    return wait_for(
        fmt::format("return (function () {{ {} }}).apply(null, {});", e2e::page_script(script), args.dump()));
  }
  // Waits until the native store holds `count` marks of the session.
  bool holds_marks(const std::string& id, std::size_t count) {
    return wait_for(fmt::format("return window.__VELQUOR_BRIDGE__.invoke('assistant_reaction_list').then((l) => "
                                "l.sessions['{}'] && Object.keys(l.sessions['{}'].messages).length === {} || null);",
                                id, id, count)) == true;
  }
  // The native store's marks of a session: message id -> reaction.
  Json stored(const std::string& id) {
    const Json listed = call("assistant_reaction_list");
    Json out = Json::object();
    if (auto s = listed["ok"]["sessions"].find(id); s != listed["ok"]["sessions"].end())
      for (const auto& [message, entry] : (*s)["messages"].items()) out[message] = entry["reaction"];
    return out;
  }
};

TEST_F(ReactionsE2E, MarksSurviveARestartAndGoWithTheirSession) {
  sign_in_through_the_page();
  wait_for_engine();
  const Json created = call("morvanta_new_session");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string id = created["ok"]["conversationId"];
  const std::string rollout = created["ok"].value("rolloutPath", "");
  ASSERT_FALSE(rollout.empty()) << created;
  for (const char* prompt : {"第一个问题", "第二个问题"}) {
    auto done = session->execute_async(e2e::page_script("reactions_send.js"), Json::array({id, prompt}));
    ASSERT_TRUE(done && *done == true) << (done ? done->dump() : done.error());
  }

  // The next start lists the session with its history.
  ASSERT_NO_FATAL_FAILURE(restart_and_open(id));
  ASSERT_EQ(bars("[[false,false],[false,false]]"), Json::parse("[[false,false],[false,false]]"));
  press(0, "点赞");
  press(1, "不喜欢");
  EXPECT_EQ(bars("[[true,false],[false,true]]"), Json::parse("[[true,false],[false,true]]"));
  EXPECT_TRUE(holds_marks(id, 2));
  const Json marks = stored(id);
  EXPECT_EQ(marks.size(), 2u) << marks;

  ASSERT_NO_FATAL_FAILURE(restart_and_open(id));
  EXPECT_EQ(bars("[[true,false],[false,true]]"), Json::parse("[[true,false],[false,true]]"));
  EXPECT_EQ(stored(id), marks);

  // A reply marked while it is live keeps its mark after a restart.
  ASSERT_EQ(run_until("task_flow_type.js", Json::array({"第三个问题"})), true);
  ASSERT_EQ(run_until("task_flow_press.js", Json::array({"发送"})), true);
  ASSERT_EQ(bars("[[true,false],[false,true],[false,false]]"),
            Json::parse("[[true,false],[false,true],[false,false]]"));
  press(2, "点赞");
  EXPECT_TRUE(holds_marks(id, 3));
  ASSERT_NO_FATAL_FAILURE(restart_and_open(id));
  EXPECT_EQ(bars("[[true,false],[false,true],[true,false]]"), Json::parse("[[true,false],[false,true],[true,false]]"));

  // Deleting the session forgets its marks.
  const Json deleted = call("morvanta_delete_session", {{"sessionId", id}, {"rolloutPath", rollout}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  EXPECT_EQ(wait_for(fmt::format("return window.__VELQUOR_BRIDGE__.invoke('assistant_reaction_list').then((l) => "
                                 "l.sessions['{}'] ? null : true);",
                                 id)),
            true);
}

}  // namespace
}  // namespace velquor::testing
