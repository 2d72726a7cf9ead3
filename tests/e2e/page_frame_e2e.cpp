// The page frame in the real window, against the stand-in service: the sign-in mode and its
// geometry, console lines in the log file, usage analytics at the intake, the page's plugin
// commands and their permission sets.
#include <gio/gio.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#include "standin_service/service_process.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/e2e_window.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

class PageFrameE2E : public ::testing::Test {
 protected:
  // The deployment variable is set before the driver starts, because a child process takes its
  // environment at its start. A failed assertion here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1);
    auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    auto opened = driver->new_session(program_path());
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
    // The lambda keeps a bare pointer to the session, so it must not outlive it: TearDown clears
    // the screenshot source first and only then resets the session.
    e2e::set_screenshot_source([s = session.get()](const fs::path& p) { return bool(s->screenshot(p)); });
  }
  // Teardown goes against the order of SetUp, the session before the driver it came from. After a
  // failed SetUp either pointer may still be null, and resetting a null unique_ptr does nothing.
  void TearDown() override {
    e2e::clear_screenshot_source();
    session.reset();
    driver.reset();
    ::unsetenv("VELQUOR_DEPLOYMENT");
  }

  // The scripts return null for "not yet" and another value once the page is ready. Callers
  // therefore take a null result to mean that the limit ran out.
  Json wait_for(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return e2e::wait_for(*session, script, limit);
  }
  // The answer is an object with either "ok" or "error". A command without a result answers {"ok":
  // null}, so compare the whole object instead of testing the value for null.
  Json call(const std::string& name, const Json& args = Json::object()) { return e2e::call(*session, name, args); }

  // The order of these members matters: the service's folder is derived from dir, so dir must be
  // built first, and it is then destroyed after the service.
  TempDir dir{"velquor-page-frame"};
  StandinService service{dir.path() / "service"};
  std::unique_ptr<WebDriver> driver;
  std::unique_ptr<WebDriverSession> session;
};

TEST_F(PageFrameE2E, StartsInSignInModeAtTheSmallGeometry) {
  // Any state but "loading" ends the wait, so a failed version lookup comes back with its text and
  // shows up in the comparison below instead of running into the time limit.
  const Json version = wait_for(
      "const e = document.querySelector('[data-testid=app-version]');"
      "return e && e.dataset.state !== 'loading' ? [e.dataset.state, e.textContent] : null;");
  ASSERT_EQ(version, Json::array({"ready", "0.11.1"}));
  EXPECT_TRUE(wait_for("return document.querySelector('[data-testid=sign-in-page]') ? true : null;").is_boolean());
  EXPECT_TRUE(wait_for_visible_window("Velquor"));
  // The page put the window into its sign-in mode: fixed 640 x 680.
  EXPECT_EQ(e2e::wait_for_geometry("640x680"), "640x680");
  EXPECT_EQ(call("plugin:window|is_resizable"), (Json{{"ok", false}}));
  EXPECT_EQ(call("plugin:window|inner_size"), (Json{{"ok", {{"width", 640}, {"height", 680}}}}));
  // A point is looked up on the display only when it can be a screen coordinate.
  EXPECT_TRUE(call("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}).contains("ok"));
  // Both values lie far outside the range of a 32-bit integer, one on each side of zero. Each is
  // paired with a valid 0.0 on the other axis, so the error has to name the argument that is
  // really wrong.
  for (const auto& [x, y, key] : {std::tuple{1e300, 0.0, "x"}, std::tuple{0.0, -1e10, "y"}}) {
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", x}, {"y", y}}),
              (Json{{"error", fmt::format("invalid args `{}` for command `monitor_from_point`: coordinate out of range",
                                          key)}}));
  }
  // The page's font is the embedded one.
  EXPECT_EQ(wait_for("return document.fonts.check('16px \"Velquor Sans\"', '你好') && document.fonts.status === "
                     "'loaded' ? true : null;"),
            true);

  fs::create_directories(e2e::screenshot_dir());
  const auto shot = e2e::screenshot_dir() / "page_frame_sign_in_mode.png";
  ASSERT_TRUE(session->screenshot(shot));
  // The size check only rules out an empty or stub file; it says nothing about what the picture
  // shows.
  EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST_F(PageFrameE2E, ConsoleLinesOfInfoAndAboveReachTheLogWithoutSecrets) {
  // The console calls below wait for both the bridge and the sign-in page, so that they are made
  // in a page that has started up.
  ASSERT_FALSE(
      wait_for(
          "return window.__VELQUOR_BRIDGE__ && document.querySelector('[data-testid=sign-in-page]') ? true : null;")
          .is_null());
  // The two lowest levels come first and the header line last. The secrets sit in three places: a
  // top-level key, a nested key and plain message text.
  auto r = session->execute(
      "console.log('[e2e] trace line');"
      "console.debug('[e2e] debug line');"
      "console.info('[e2e] info line', {count: 2});"
      "console.warn('[e2e] warn line');"
      "console.error('[e2e] error line', {access_token: 'SECRET-ACCESS-1', nested: {api_key: 'SECRET-KEY-2'}});"
      "console.info('[e2e] header Authorization: Bearer SECRET-BEARER-3');"
      "return true;");
  ASSERT_TRUE(r) << r.error();
  // The header line is the last one logged, so its arrival is the signal to read the log. Read
  // earlier, the log could lack the debug and trace lines merely because they were still on their
  // way.
  ASSERT_TRUE(wait_for_log("[e2e] header"));
  const std::string log = read_log();
  EXPECT_NE(log.find("[INFO][webview] [e2e] info line {\"count\":2}"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN][webview] [e2e] warn line"), std::string::npos);
  // The value is replaced while its key stays, at the nested level as well.
  EXPECT_NE(log.find("[ERROR][webview] [e2e] error line "
                     "{\"access_token\":\"[redacted]\",\"nested\":{\"api_key\":\"[redacted]\"}}"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("debug line"), std::string::npos);
  EXPECT_EQ(log.find("trace line"), std::string::npos);
  // All three secrets share this prefix, so one search also covers the bearer token, whose
  // redacted form is not spelled out here.
  EXPECT_EQ(log.find("SECRET-"), std::string::npos) << log;
  // The location of the call comes with the line: here the page's own runtime error logging.
  ASSERT_TRUE(
      session->execute("window.dispatchEvent(new ErrorEvent('error', {message: 'e2e boom', filename: "
                       "'app://localhost/x.js', lineno: 1, colno: 2}));"
                       "return true;"));
  ASSERT_TRUE(wait_for_log("e2e boom"));
  // Two locations are expected: x.js:1:2 comes from the event itself, and the part in parentheses
  // is the place in the page's script that logged it. The name before its @ may be empty.
  EXPECT_TRUE(std::regex_search(
      read_log(), std::regex(R"(\[ERROR\]\[webview\] \[runtime\] window error @ app://localhost/x\.js:1:2 e2e boom )"
                             R"(\(at \S*@app://localhost/assets/[^ ]+\.js:\d+:\d+\))")))
      << read_log();
}

TEST_F(PageFrameE2E, AnalyticsReachTheIntakeWithTheSpecifiedBody) {
  Json events;
  // The page sends its event on its own schedule, so the intake is polled: 100 tries with 200 ms
  // between them give about 20 seconds plus the time of the requests.
  for (int i = 0; i < 100; ++i) {
    // With exceptions turned off, an unreadable body parses to a discarded value. That is no
    // array, so it counts as "nothing yet" and the loop goes on.
    auto got = Json::parse(service.request("GET", "/__control/analytics").body, nullptr, false);
    if (got.is_array() && !got.empty()) {
      events = got;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // A default Json is null, and null counts as empty, so this also catches a loop that never found
  // an event.
  ASSERT_FALSE(events.empty()) << "no event reached the intake";
  // The pageview must be the very first event; later ones are not looked at.
  const Json& pageview = events[0];
  EXPECT_EQ(pageview["contentType"], "text/plain");
  EXPECT_EQ(pageview["problems"], Json::array());
  const Json& body = pageview["body"];
  EXPECT_EQ(body["n"], "pageview");
  EXPECT_EQ(body["v"], 34);
  EXPECT_EQ(body["u"], "https://" + service.host_port() + "/app");
  EXPECT_EQ(body["d"], service.host_port());
  EXPECT_TRUE(body["r"].is_null());
  EXPECT_EQ(body["i"], false);
  const Json& p = body["p"];
  EXPECT_EQ(p["source"], "app_start");
  EXPECT_EQ(p["app_surface"], "desktop");
  EXPECT_EQ(p["analytics_environment"], "production");
  EXPECT_EQ(p["platform"], "desktop_app");
  EXPECT_EQ(p["os_type"], "unknown");
  EXPECT_EQ(p["app_version"], "0.11.1");
  // This is the form of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b. regex_match must cover the whole string, so extra characters fail too.
  EXPECT_TRUE(std::regex_match(p["device_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(
      std::regex_match(p["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // The device id is kept in the page's storage.
  EXPECT_EQ(wait_for("return localStorage.getItem('velquor_analytics_device_id');"), p["device_id"]);
}

TEST_F(PageFrameE2E, PluginCommandsAreGatedAndDoTheRealThing) {
  ASSERT_FALSE(wait_for("return window.__VELQUOR_BRIDGE__ ? true : null;").is_null());
  // Refused by the permission sets.
  EXPECT_EQ(call("plugin:window|close"), (Json{{"error", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", "/tmp/x"}}),
            (Json{{"error", "Command plugin:fs|write_file not allowed by ACL"}}));
  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"),
            (Json{{"error", "Command plugin:webview|internal_toggle_devtools not allowed by ACL"}}));

  // The HTTP plugin reaches the deployment's service through its own CA, and nothing else.
  const Json fetched =
      call("plugin:http|fetch", {{"clientConfig", {{"url", service.origin() + "/__control/analytics"}}}});
  ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
  // A request takes three steps with two handles: fetch answers the request's id, fetch_send turns
  // it into a response with an id of its own, and fetch_read_body needs that second id.
  const Json sent = call("plugin:http|fetch_send", {{"rid", fetched["ok"]}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  EXPECT_EQ(sent["ok"]["status"], 200);
  const Json body = call("plugin:http|fetch_read_body", {{"rid", sent["ok"]["rid"]}});
  ASSERT_TRUE(body.contains("ok")) << body.dump();
  EXPECT_TRUE(Json::parse(body["ok"].get<std::string>(), nullptr, false).is_array());
  // Plain http to the service's own host and port is still refused, and already by fetch, before
  // anything could be sent.
  const std::string plain = "http://" + service.host_port() + "/api/event";
  EXPECT_EQ(call("plugin:http|fetch", {{"clientConfig", {{"url", plain}}}}),
            (Json{{"error", "url not allowed on the configured scope: " + plain}}));

  // Files: read inside the private home; the opener refuses what lies outside the scopes.
  const char* home_env = std::getenv("HOME");
  // Building a path from a null pointer is undefined, so the test stops here when HOME is not set.
  ASSERT_NE(home_env, nullptr);
  const fs::path home = home_env;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the page reads it.
  std::ofstream(home / "note.txt") << "你好";
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (home / "note.txt").string()}}), (Json{{"ok", "你好"}}));
  // The size counts bytes, not characters: two characters of three UTF-8 bytes each make 6.
  EXPECT_EQ(call("plugin:fs|stat", {{"path", (home / "note.txt").string()}})["ok"]["size"], 6);
  EXPECT_TRUE(call("plugin:opener|open_path", {{"path", "/etc/hostname"}})["error"].get<std::string>().starts_with(
      "Not allowed to open path /etc/hostname"));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (Json{{"error", "Not allowed to open url file:///etc/passwd"}}));

  // Window operations of the main mode. The page may still be putting the window into its
  // sign-in mode a second time (once when the login is known to be absent, once on the state
  // change) and then undoes these steps: they are asked for again until they stick.
  const std::vector<std::pair<std::string, Json>> main_mode = {
      {"plugin:window|set_resizable", {{"value", true}}},
      {"plugin:window|set_size", {{"value", {{"width", 1200}, {"height", 720}}}}},
      {"plugin:window|set_min_size", {{"value", {{"width", 760}, {"height", 540}}}}},
      {"plugin:window|center", Json::object()}};
  std::string geometry;
  Json resizable;
  // The empty geometry lets the first round run. Size and resizability must both hold to end the
  // loop early, since the sign-in mode changes both.
  for (int attempt = 0; attempt < 3 && (geometry != "1200x720" || resizable != Json{{"ok", true}}); ++attempt) {
    for (const auto& [name, args] : main_mode) EXPECT_EQ(call(name, args), (Json{{"ok", nullptr}})) << name;
    // The short limit leaves time for another round when the sign-in mode has taken the size back.
    geometry = e2e::wait_for_geometry("1200x720", 5s);
    resizable = call("plugin:window|is_resizable");
  }
  EXPECT_EQ(geometry, "1200x720");
  EXPECT_EQ(resizable, (Json{{"ok", true}}));

  // Auto-start through the shell services' writer.
  EXPECT_EQ(call("plugin:autostart|is_enabled"), (Json{{"ok", false}}));
  EXPECT_EQ(call("plugin:autostart|enable"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:autostart|is_enabled"), (Json{{"ok", true}}));
  // The file is checked beside the plugin's own answer, so is_enabled cannot pass on remembered
  // state alone.
  EXPECT_TRUE(fs::exists(home / ".config/autostart/cn.velquor.desktop"));
  EXPECT_EQ(call("plugin:autostart|disable"), (Json{{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(home / ".config/autostart/cn.velquor.desktop"));

  // A global shortcut on the X display: held, reported, released.
  EXPECT_EQ(call("plugin:global-shortcut|register", {{"shortcuts", {"Control+Shift+K"}}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Shift+K"}}), (Json{{"ok", true}}));
  // A second registration is an error even from the page that already holds the shortcut.
  EXPECT_EQ(call("plugin:global-shortcut|register", {{"shortcuts", {"Control+Shift+K"}}}),
            (Json{{"error", "Shortcut is already registered: Control+Shift+K"}}));
  // The listener has to be in place before the key press, or the event would pass unheard.
  ASSERT_TRUE(session->execute(
      "window.__pressed = [];"
      "window.__VELQUOR_BRIDGE__.listen('global-shortcut://pressed', (e) => window.__pressed.push(e.payload));"
      "return true;"));
  // xdotool sends the keys through the X server, so the press takes the way of a real one;
  // --clearmodifiers keeps modifiers already held from changing the combination.
  run_command({"xdotool", "key", "--clearmodifiers", "ctrl+shift+k"}, std::chrono::seconds(5));
  // The whole list is compared, so a second event already received by then would fail the test.
  EXPECT_EQ(wait_for("return window.__pressed.length ? window.__pressed : null;"),
            Json::array({{{"shortcut", "Control+Shift+K"}, {"state", "Pressed"}}}));
  EXPECT_EQ(call("plugin:global-shortcut|unregister", {{"shortcuts", {"Control+Shift+K"}}}), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Shift+K"}}), (Json{{"ok", false}}));
}

}  // namespace
}  // namespace velquor::testing
