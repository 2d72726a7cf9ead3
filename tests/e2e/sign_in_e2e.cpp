// Signing in in the real window against the stand-in service: the CAPTCHA in its frame, the
// SMS code, the window's modes, the login record in the keyring, a restart that restores the
// login, an expired access token refreshed once, a session that ended at the service, an
// offline start from the cached user record, a sign-out from the settings page that returns
// the window to its small fixed size in the middle of the screen, a sign-out while a task runs
// that leaves the next sign-in usable, a sign-in started while the service was away that works
// once it is back, no secret anywhere the page or the log keeps, a token refresh that fails
// without the service refusing it (the login is kept for the offline start), and a new
// account's expert introduction closed while the service is away (its acknowledgement reaches
// the service once the service is back), and a service behind a certificate nobody trusts (the
// log names it, the page says that no safe connection can be made), a start while the service
// takes calls and does not answer them (the main view shows from the kept record at once and
// catches up later), and a sign-in that got no answer (its message shows whole beside the code).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "support/e2e_app.hpp"
#include "support/e2e_person.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;
using e2e::kPhone;

class SignInE2E : public e2e::AppE2E {
 protected:
  SignInE2E() : AppE2E("velquor-sign-in") {}

  json stored_record() { return call("auth_restore_token").value("ok", json()); }

  // Every text `secrets` names that appears in the log, local storage or IndexedDB.
  std::vector<std::string> leaked(const std::vector<std::string>& secrets) {
    auto stored = session->execute_async(e2e::page_script("sign_in_storage.js"));
    const std::string page = stored ? stored->dump() : stored.error();
    const std::string log = read_log();
    std::vector<std::string> found;
    for (const auto& s : secrets) {
      if (s.empty()) continue;
      if (log.find(s) != std::string::npos) found.push_back("log: " + s);
      if (page.find(s) != std::string::npos) found.push_back("page storage: " + s);
    }
    return found;
  }

  // The main view once it is as `want` says (see main_view_state.js), else null.
  json main_view(const json& want, std::chrono::milliseconds limit = 30s) {
    return e2e::wait_for_script(*session, "main_view_state.js", json::array({want}), limit);
  }
  std::string main_view_now() { return e2e::wait_for_script(*session, "main_view_state.js", json::array()).dump(); }
  // Opens the task sidebar when it is folded away.
  void open_task_sidebar() {
    if (wait_for("return document.querySelector('button[aria-label=展开侧边栏]') ? true : null;", 2s).is_boolean()) {
      ASSERT_TRUE(e2e::press(*session, {"button", "展开侧边栏"}));
    }
  }
};

TEST_F(SignInE2E, SignsInRestoresRefreshesAndEndsWithoutLeakingSecrets) {
  sign_in_through_the_page();
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  const json record = stored_record();
  ASSERT_TRUE(record.is_object()) << record;
  const std::string access = record["access_token"], refresh = record["refresh_token"],
                    engine_key = record["sdk_access_key"];
  EXPECT_TRUE(engine_key.starts_with("sk_")) << "the engine key of the token answer is kept";
  const std::string api_key =
      json::parse(service.request("GET", "/api/users", "", {"Authorization: Bearer " + access}).body)["api_key"];
  // The cache holds the user record without its key.
  auto cached = session->execute_async(e2e::page_script("sign_in_storage.js"));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["indexedDB"].value("mobile_phone", ""), kPhone) << *cached;

  // A restart restores the login; its expired access token is refreshed once.
  service.request("POST", "/__control/tokens/expire-access");
  const int refreshes_before = service.counters().value("POST /api/auth/tokens/refresh", 0);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  EXPECT_EQ(service.counters().value("POST /api/auth/tokens/refresh", 0), refreshes_before + 1);
  const json refreshed = stored_record();
  EXPECT_NE(refreshed.value("refresh_token", refresh), refresh) << "the rotated refresh token is stored";
  EXPECT_EQ(refreshed.value("sdk_access_key", ""), engine_key);
  EXPECT_TRUE(
      session->execute("return document.querySelector('[data-testid=sign-in-page]') === null;").value_or(false));

  const std::vector<std::string> secrets = {
      access, refresh, refreshed.value("access_token", ""), refreshed.value("refresh_token", ""), engine_key, api_key};
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});

  // The session ended at the service: the next start signs out, back in the small window.
  service.request("POST", "/__control/tokens/expire-refresh");
  restart_program();
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  // The window started large for the stored login and shrinks to the fixed sign-in size.
  EXPECT_EQ(e2e::wait_for_geometry("640x680"), "640x680");
  EXPECT_EQ(call("plugin:window|is_resizable"), (json{{"ok", false}}));
  EXPECT_EQ(call("auth_restore_token"), (json{{"ok", nullptr}}));
  auto after = session->execute_async(e2e::page_script("sign_in_storage.js"));
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["indexedDB"].is_null()) << *after;
  EXPECT_EQ(leaked(secrets), std::vector<std::string>{});
}

// The program's window as the X server and the window manager hold it: the frame's place and
// size, the content's size, and the size bounds the window manager was given.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;  // the frame
  std::string content;                      // "640x680"
  std::string min, max;                     // "640 by 680", empty when not given
};

std::optional<Placed> placed_window() {
  const auto ids = visible_windows("Velquor");
  if (ids.size() != 1) return std::nullopt;
  auto info = run_command({"xwininfo", "-id", ids[0]}, 5s);
  auto props = run_command({"xprop", "-id", ids[0], "_NET_FRAME_EXTENTS", "WM_NORMAL_HINTS"}, 5s);
  std::smatch m;
  if (!info || !props) return std::nullopt;
  const auto number = [&](const char* label) {
    return std::regex_search(*info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : 0;
  };
  Placed p;
  const int x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
  const int w = number("Width"), h = number("Height");
  p.content = std::to_string(w) + "x" + std::to_string(h);
  int left = 0, right = 0, top = 0, bottom = 0;
  if (std::regex_search(*props, m, std::regex(R"(_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+))")))
    left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]), bottom = std::stoi(m[4]);
  p.x = x - left, p.y = y - top, p.width = w + left + right, p.height = h + top + bottom;
  if (std::regex_search(*props, m, std::regex(R"(minimum size: (\d+ by \d+))"))) p.min = m[1];
  if (std::regex_search(*props, m, std::regex(R"(maximum size: (\d+ by \d+))"))) p.max = m[1];
  return p;
}

// The work area of the virtual screen (x, y, width, height).
std::array<int, 4> work_area() {
  auto out = run_command({"xprop", "-root", "_NET_WORKAREA"}, 5s);
  std::smatch m;
  if (!out || !std::regex_search(*out, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return {};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// A window that had its main size, at 1200 × 720 (grown from the sign-in size after a sign-in,
// or started at it for a stored login), signs out from the settings page and becomes the
// small sign-in window that cannot be resized, in the middle of the screen.
TEST_F(SignInE2E, SigningOutFromTheSettingsPageReturnsToTheSmallFixedWindowInTheMiddle) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "started with a stored login" : "signed in through the page");
    if (stored) {
      sign_in_stored();
    } else {
      sign_in_through_the_page();
      // A new account is introduced to the experts; the person closes the introduction.
      ASSERT_TRUE(e2e::press(*session, {"button", "关闭专家介绍"}, 30s));
    }
    ASSERT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", 30s));
    ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
    ASSERT_TRUE(e2e::press(*session, {"button", "退出登录"}));
    ASSERT_TRUE(e2e::press(*session, {"button", "确认"}));
    ASSERT_TRUE(wait_for_test_id("sign-in-page"));

    const auto area = work_area();
    // The margins on either side differ by a few pixels at most: the window manager may take
    // the resize handle off the frame once the window is fixed, after the window was placed.
    const auto centred = [&](const Placed& p) {
      return std::abs((p.x - area[0]) - (area[0] + area[2] - p.x - p.width)) <= 6 &&
             std::abs((p.y - area[1]) - (area[1] + area[3] - p.y - p.height)) <= 6;
    };
    std::optional<Placed> now = placed_window();
    for (const auto end = std::chrono::steady_clock::now() + 15s;
         !(now && now->content == "640x680" && now->max == "640 by 680" && centred(*now)) &&
         std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
      now = placed_window();
    }
    ASSERT_TRUE(now) << "no window";
    EXPECT_EQ(now->content, "640x680");
    EXPECT_EQ(now->min, "640 by 680");
    EXPECT_EQ(now->max, "640 by 680") << "the window can be resized";
    EXPECT_TRUE(centred(*now)) << "the frame at " << now->x << "," << now->y << " (" << now->width << " × "
                               << now->height << ") is not in the middle of the work area " << area[0] << "," << area[1]
                               << " " << area[2] << " × " << area[3];
    EXPECT_EQ(call("plugin:window|is_resizable"), (Json{{"ok", false}}));
  }
}

// A move that the window manager dropped is asked for again, never over one the person made:
// the window that the person moves just after the page put it in the middle stays where they
// put it.
TEST_F(SignInE2E, AWindowMovedRightAfterItWasCentredStaysWhereThePersonPutIt) {
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  ASSERT_EQ(e2e::wait_for_geometry("640x680"), "640x680");
  const auto ids = visible_windows("Velquor");
  ASSERT_EQ(ids.size(), 1u);
  const auto move_to = [&](int x, int y) {
    run_command({"xdotool", "windowmove", ids[0], std::to_string(x), std::to_string(y)}, 5s);
  };
  // The frame's place once the window manager has applied what it was asked.
  const auto settled_at = [&](const std::function<bool(const Placed&)>& wanted) {
    std::optional<Placed> now = placed_window();
    for (const auto end = std::chrono::steady_clock::now() + 15s;
         !(now && wanted(*now)) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
      now = placed_window();
    }
    return now;
  };
  const auto centred = placed_window();
  ASSERT_TRUE(centred);
  move_to(20, 20);
  const auto aside = settled_at([&](const Placed& p) { return p.x != centred->x; });
  ASSERT_TRUE(aside && aside->x != centred->x) << "the window did not move aside";

  EXPECT_EQ(call("plugin:window|center"), (Json{{"ok", nullptr}}));
  move_to(90, 60);
  const auto put = settled_at([&](const Placed& p) { return p.x != aside->x && p.x != centred->x; });
  ASSERT_TRUE(put && put->x != centred->x) << "the person's move did not take";
  // The checks of the page's move come and go within a few of their quarter seconds.
  std::this_thread::sleep_for(2s);
  const auto later = placed_window();
  ASSERT_TRUE(later);
  EXPECT_EQ(std::pair(later->x, later->y), std::pair(put->x, put->y)) << "the window went back to the middle";
}

TEST_F(SignInE2E, StartsOfflineFromTheCachedUserRecord) {
  sign_in_through_the_page();
  service.stop_now();
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  EXPECT_EQ(e2e::wait_for_geometry("1200x720"), "1200x720");
  EXPECT_TRUE(stored_record().is_object());
}

// The program starts while the service cannot be reached: the CAPTCHA widget of the code button
// fails and the button says a press tries again. A press while the service is still away puts a
// new widget in place (failing again); once the service is back, the page's own next try makes
// the button ready and the person signs in, with no restart of the program.
TEST_F(SignInE2E, ASignInStartedWhileTheServiceIsAwayWorksOnceItIsBack) {
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  service.stop_now();
  restart_program();
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  const std::string button = "const b = document.querySelector('[id^=aliyun-captcha-button-]');";
  ASSERT_EQ(wait_for(button + "return b && b.dataset.captchaState === 'failed' && !b.disabled"
                              "  ? b.getAttribute('aria-label') : null;",
                     60s),
            "验证不可用，点击重试");
  std::filesystem::create_directories(e2e::screenshot_dir());
  (void)session->screenshot(e2e::screenshot_dir() / "sign-in-captcha-retry.png");
  // The failed widget's frame, marked: a press puts another in its place.
  const auto marked = session->execute(
      "document.querySelector('[data-testid=captcha-frame-host] iframe').dataset.gone = 'yes'; return true;");
  ASSERT_TRUE(marked && *marked == true);
  ASSERT_TRUE(e2e::press(*session, {"button", "验证不可用，点击重试"}));
  EXPECT_EQ(wait_for("const f = document.querySelector('[data-testid=captcha-frame-host] iframe');"
                     "return f && !f.dataset.gone ? true : null;"),
            true);

  service.start_again();
  ASSERT_EQ(wait_for(button + "return b && b.dataset.captchaState === 'ready' ? true : null;", 90s), true);
  sign_in_through_the_page();
}

// Signing out while a task runs: the old account's task ends with the sign-out, and the next
// sign-in (here of another account) starts with a usable main view, no recovery panel and no
// error line, whose first send runs and shows its prompt.
TEST_F(SignInE2E, ASignOutWhileATaskRunsLeavesTheNextSignInUsable) {
  sign_in_through_the_page();
  close_expert_introduction();
  wait_for_engine();
  ASSERT_TRUE(type_prompt("整理文件 [[slow 40]]"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(main_view({{"stop", true}, {"shows", "...."}}).is_object())
      << "the slow reply did not begin: " << main_view_now();

  open_task_sidebar();
  ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", 30s));
  ASSERT_TRUE(e2e::press(*session, {"[role=menuitem]", "设置"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "退出登录"}));
  ASSERT_TRUE(e2e::press(*session, {"button", "确认"}));
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  // Another account signs in (a new one: its credit notice and the expert introduction come first).
  sign_in_through_the_page("13900139000");
  close_expert_introduction();
  wait_for_engine();
  // What the expert side and the engine did with the old task settles within a few seconds.
  std::this_thread::sleep_for(3s);
  const json usable = main_view({{"banner", false}, {"alert", nullptr}, {"stop", false}}, 20s);
  (void)session->screenshot(e2e::screenshot_dir() / "sign-in-after-sign-out-while-running.png");
  ASSERT_TRUE(usable.is_object()) << "the main view after the second sign-in: " << main_view_now();

  ASSERT_TRUE(type_prompt("写一份周报"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  const json answered = main_view({{"shows", "Echo: 写一份周报"}, {"banner", false}, {"alert", nullptr}}, 30s);
  ASSERT_TRUE(answered.is_object()) << "the first send after the sign-in did not run: " << main_view_now();
  open_task_sidebar();
  const json replied = main_view({{"shows", "Echo: 写一份周报"}}, 5s);
  (void)session->screenshot(e2e::screenshot_dir() / "sign-in-after-sign-out-first-send.png");
  ASSERT_TRUE(replied.is_object()) << "the first send after the sign-in did not run: " << main_view_now();
  EXPECT_TRUE(main_view({{"shows", "写一份周报"}}, 5s).is_object()) << "the prompt is not shown";
  EXPECT_EQ(replied["idTitles"], json::array()) << "a task is named by a fragment of its id";
}

// A stored login whose access token has expired starts while the token refresh fails without
// the service refusing it (a server fault, a gateway's HTML page, the connection cut): the
// program starts offline from the cached user record and keeps the login; once the service is
// well again the next start refreshes with that login and the person is still signed in.
TEST_F(SignInE2E, ARefreshThatFailsWithoutARefusalKeepsTheLoginForTheOfflineStart) {
  sign_in_stored();
  const json failures = json::array({
      {"a server fault", "/__control/fail", {{"status", 500}, {"message", "boom"}}},
      {"a gateway's page", "/__control/answer", {{"kind", "html"}}},
      {"a cut connection", "/__control/answer", {{"kind", "cut"}}},
  });
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure[0].get<std::string>());
    // The offline start needs the cached user record that the online start writes.
    bool cached = false;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !cached && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(200ms)) {
      auto stored = session->execute_async(e2e::page_script("sign_in_storage.js"));
      cached = stored && (*stored)["indexedDB"].is_object();
    }
    ASSERT_TRUE(cached) << "the user record was not cached";
    // The program is ended first: a running one would refresh the expired token itself.
    e2e::clear_screenshot_source();
    session.reset();
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    service.request("POST", "/__control/tokens/expire-access");
    json injected = failure[2];
    injected["method"] = "POST";
    injected["path"] = "/api/auth/tokens/refresh";
    ASSERT_EQ(service.post_json(failure[1].get<std::string>(), injected).status, 200);
    const int refreshes = service.counters().value("POST /api/auth/tokens/refresh", 0);
    start_program();
    ASSERT_TRUE(wait_for_test_id("main-view")) << "the refresh's failure ended the session";
    EXPECT_GT(service.counters().value("POST /api/auth/tokens/refresh", 0), refreshes);
    EXPECT_TRUE(stored_record().is_object()) << "the stored login is gone";

    // The service is well again: the page's next call refreshes with the kept login, and the
    // stored login is the service's current one.
    const auto usable = [&] {
      const json record = stored_record();
      return record.is_object() &&
             service.request("GET", "/api/users", "",
                             {"Authorization: Bearer " + record.value("access_token", std::string())})
                     .status == 200;
    };
    bool works = usable();
    for (const auto until = std::chrono::steady_clock::now() + 60s; !works && std::chrono::steady_clock::now() < until;
         works = usable())
      std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(works) << "the kept login was not refreshed once the service was well";
    EXPECT_EQ(wait_for("return document.querySelector('[data-testid=sign-in-page]') ? null : true;"), true);

    // And the next start is signed in.
    restart_program();
    ASSERT_TRUE(wait_for_test_id("main-view"));
    EXPECT_EQ(wait_for("return document.querySelector('[data-testid=sign-in-page]') ? null : true;"), true);
  }
}

// A new account's expert introduction is still to be acknowledged when the program starts with
// the service away: the person closes it with ×, the window is free and the composer takes a
// prompt; once the service is back the acknowledgement reaches it, once, and the introduction
// does not come back.
TEST_F(SignInE2E, TheExpertIntroductionClosesWhileTheServiceIsAwayAndIsAcknowledgedOnceItIsBack) {
  sign_in_through_the_page();
  // The introduction of the new account shows; the person leaves it for now.
  ASSERT_EQ(wait_for("return document.querySelector(\"[aria-label='关闭专家介绍']\") ? true : null;", 60s), true);
  const std::string confirmation = "POST /api/users/expert-feature-confirmation";
  ASSERT_EQ(service.counters().value(confirmation, 0), 0);

  ASSERT_EQ(service.post_json("/__control/away", {{"away", true}}).status, 200);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  close_expert_introduction();
  wait_for_engine();
  ASSERT_TRUE(type_prompt("整理本周工作"));
  ASSERT_TRUE(e2e::press(*session, {"button", "发送"}));
  ASSERT_TRUE(main_view({{"shows", "Echo: 整理本周工作"}}, 60s).is_object())
      << "the prompt did not go out: " << main_view_now();
  (void)session->screenshot(e2e::screenshot_dir() / "offline-introduction-closed.png");
  EXPECT_EQ(service.counters().value(confirmation, 0), 0);

  ASSERT_EQ(service.post_json("/__control/away", {{"away", false}}).status, 200);
  // Sent by itself once the service answers: the page tries again at most 30 s apart.
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (service.counters().value(confirmation, 0) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(500ms);
  ASSERT_EQ(service.counters().value(confirmation, 0), 1);

  // The next start, online: no introduction, and no second acknowledgement.
  restart_program();
  ASSERT_TRUE(wait_for_test_id("main-view"));
  wait_for_engine();
  EXPECT_EQ(wait_for("return document.querySelector(\"[aria-label='关闭专家介绍']\") ? null : true;"), true);
  EXPECT_EQ(service.counters().value(confirmation, 0), 1);
}

// The program starts while the service takes its calls and does not answer them: every call
// held, the token refresh held, or the user record answered 45 s late. The main view shows from
// the kept user record within 5 s of the page's start, and the expert preparation does not ask
// the silent service for its catalogue; once the service answers again the page catches up by
// itself (the balance the service holds by then shows in the user menu).
TEST_F(SignInE2E, AStartWhileTheServiceHoldsItsAnswersShowsTheMainViewWithinFiveSeconds) {
  sign_in_through_the_page();
  close_expert_introduction();
  wait_for_engine();
  struct Hold {
    std::string name;
    std::string route;
    json body;
    bool expired_access;
  };
  const std::array<Hold, 3> holds{{
      {"every call held", "/__control/away", {{"away", true}, {"kind", "hold"}}, false},
      {"the token refresh held",
       "/__control/answer",
       {{"method", "POST"}, {"path", "/api/auth/tokens/refresh"}, {"kind", "hold"}},
       true},
      {"the user record 45 s late",
       "/__control/slow",
       {{"method", "GET"}, {"path", "/api/users"}, {"count", 1}, {"delay_ms", 45000}},
       false},
  }};
  const std::string shown =
      "return document.querySelector('[data-testid=main-view]') &&"
      "  !document.querySelector('[aria-label=应用启动准备]') ? true : null;";
  int credits = 4321;
  std::filesystem::create_directories(e2e::screenshot_dir());
  for (std::size_t i = 0; i < holds.size(); ++i) {
    const Hold& hold = holds[i];
    SCOPED_TRACE(hold.name);
    e2e::clear_screenshot_source();
    session.reset();
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    if (hold.expired_access) service.request("POST", "/__control/tokens/expire-access");
    ASSERT_EQ(service.post_json(hold.route, hold.body).status, 200);
    credits += 1;
    ASSERT_EQ(service.post_json("/__control/users", {{"mobile_phone", kPhone}, {"credits", credits}}).status, 200);
    const json before = service.counters();
    start_program();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(shown, 60s), true) << "no main view";
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(waited, 5s) << "the main view showed " << waited.count() << " ms after the start";
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(wait_for(shown, 1s), true) << "the main view did not stay";
    (void)session->screenshot(e2e::screenshot_dir() / ("held-service-start-" + std::to_string(i) + ".png"));
    EXPECT_EQ(service.counters().value("GET /api/experts", 0), before.value("GET /api/experts", 0))
        << "the preparation asked the service that did not answer";

    if (hold.route == "/__control/away") {
      ASSERT_EQ(service.post_json("/__control/away", {{"away", false}}).status, 200);
    }
    open_task_sidebar();
    ASSERT_TRUE(e2e::press_to_open(*session, {"button", "打开用户菜单"}, "[role=menu]", 30s));
    EXPECT_EQ(e2e::wait_for_script(*session, "billing_window.js", json::array({"balance", credits}), 120s), true)
        << "the page did not catch up with the service";
  }
}

// 登录 gets no answer: the connection cut, the answer held until the HTTP layer gives up, or the
// answer a minute late. The message that the code may be used up shows whole inside the code
// field, and the typed code stays in view beside it.
TEST_F(SignInE2E, ALoginWithoutAnAnswerShowsItsWholeMessageBesideTheCode) {
  const std::string code = request_code_through_the_page();
  ASSERT_FALSE(code.empty());
  const json faults = json::array({
      {"a cut connection", "/__control/answer", {{"kind", "cut"}}},
      {"a held answer", "/__control/answer", {{"kind", "hold"}}},
      {"an answer a minute late", "/__control/slow", {{"count", 1}, {"delay_ms", 60000}}},
  });
  std::filesystem::create_directories(e2e::screenshot_dir());
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault[0].get<std::string>());
    // Typing the code again clears the last message, as a person's next try does.
    type("验证码", code);
    ASSERT_EQ(
        wait_for("const l = Array.from(document.querySelectorAll('label')).find((x) => x.textContent === '验证码');"
                 "const i = l && document.getElementById(l.htmlFor);"
                 "return i && !i.parentElement.querySelector('[role=alert]') ? true : null;"),
        true);
    json injected = fault[2];
    injected["method"] = "POST";
    injected["path"] = "/api/auth/tokens";
    ASSERT_EQ(service.post_json(fault[1].get<std::string>(), injected).status, 200);
    ASSERT_TRUE(e2e::press(*session, {"button", "登录"}));
    const json field = e2e::wait_for_script(*session, "sign_in_code_field.js", json::array(), 90s);
    ASSERT_TRUE(field.is_object()) << "no message at the code field";
    (void)session->screenshot(e2e::screenshot_dir() / "sign-in-no-answer-message.png");
    EXPECT_EQ(field["message"], "未收到登录结果，验证码可能已失效，请重新获取验证码") << field;
    EXPECT_EQ(field["messageWhole"], true) << field;
    EXPECT_EQ(field["code"], code) << field;
    EXPECT_EQ(field["codeWhole"], true) << field;
    EXPECT_GE(field["inputWidth"].get<int>(), 60) << field;
  }
}

// The service shows a certificate that no authority of the program vouches for (an intercepting
// relay): the sign-in page says "无法建立安全连接" rather than only that the check is unavailable,
// and the log names the certificate; with the service's own certificate back the check becomes
// ready by itself and the person signs in.
TEST_F(SignInE2E, AServiceBehindAnUntrustedCertificateIsNamedAsSuch) {
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  service.use_trusted_certificate(false);
  restart_program();
  ASSERT_TRUE(wait_for_test_id("sign-in-page"));
  EXPECT_EQ(wait_for("return document.body.innerText.includes('无法建立安全连接') ? true : null;", 60s), true);
  (void)session->screenshot(e2e::screenshot_dir() / "sign-in-untrusted-certificate.png");
  EXPECT_TRUE(wait_for_log("[http] untrusted certificate for " + service.origin()));
  EXPECT_NE(read_log().find("Velquor Stand-in Untrusted Relay"), std::string::npos) << "the certificate is not named";

  service.use_trusted_certificate(true);
  const std::string ready =
      "const b = document.querySelector('[id^=aliyun-captcha-button-]');"
      "return b && b.dataset.captchaState === 'ready' ? true : null;";
  ASSERT_EQ(wait_for(ready, 90s), true);
  sign_in_through_the_page();
}

}  // namespace
}  // namespace velquor::testing
