#include "support/e2e_window.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/build_paths.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/program.hpp"

namespace velquor::testing::e2e {

namespace {

Json wait_with(WebDriverSession& session, const std::string& body, const Json& args, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = session.execute(body, args);
    if (r && !r->is_null()) return *r;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

Json wait_for(WebDriverSession& session, const std::string& body, std::chrono::milliseconds limit) {
  return wait_with(session, body, Json::array(), limit);
}

Json wait_for_script(WebDriverSession& session, const std::string& name, const Json& args,
                     std::chrono::milliseconds limit) {
  return wait_with(session, page_script(name), args, limit);
}

Json call(WebDriverSession& session, const std::string& name, const Json& args) {
  auto r = session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VELQUOR_BRIDGE__.invoke(arguments[0], arguments[1]).then("
      "  (v) => done({ok: v instanceof ArrayBuffer ? new TextDecoder().decode(v) : v}), (e) => done({error: "
      "String(e)}));",
      Json::array({name, args}));
  return r ? *r : Json{{"error", r.error()}};
}

std::string page_script(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/e2e" / name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string window_geometry() {
  auto ids = visible_windows("Velquor");
  if (ids.size() != 1) return "none";
  auto out = run_command({"xdotool", "getwindowgeometry", ids[0]}, 5s);
  std::smatch m;
  if (!out || !std::regex_search(*out, m, std::regex(R"(Geometry: (\d+x\d+))"))) return "none";
  return m[1].str();
}

}  // namespace

::testing::AssertionResult acknowledge_credit_notice(WebDriverSession& session) {
  if (wait_for_script(session, "credit_notice.js", Json::array({"acknowledge"}), 60s) != true)
    return ::testing::AssertionFailure() << "the credit-upgrade notice never showed";
  if (wait_for_script(session, "credit_notice.js", Json::array({"gone"})) != true)
    return ::testing::AssertionFailure() << "the credit-upgrade notice stayed open";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult pick_in_file_dialog(const std::string& title, const std::filesystem::path& path) {
  if (!wait_for_visible_window(title, 20s)) return ::testing::AssertionFailure() << "no dialog \"" << title << "\"";
  const auto ids = visible_windows(title);
  if (ids.size() != 1) return ::testing::AssertionFailure() << ids.size() << " dialogs \"" << title << "\"";
  // The keys go to the dialog only once it is the active window.
  const auto active = [&] {
    auto out = run_command({"xdotool", "getactivewindow"}, 5s);
    return out && out->substr(0, out->find_last_not_of("\n") + 1) == ids[0];
  };
  const auto end = std::chrono::steady_clock::now() + 10s;
  do {
    if (std::chrono::steady_clock::now() >= end)
      return ::testing::AssertionFailure() << "the dialog never took the keyboard";
    run_command({"xdotool", "windowactivate", "--sync", ids[0]}, 5s);
  } while (!active());
  // The dialog fills its folder view after it is shown; keys before that can go astray.
  std::this_thread::sleep_for(500ms);
  // A typed "/" opens the location field; a second try reopens it with Ctrl+L and retypes.
  for (const bool again : {false, true}) {
    if (again) {
      // Keys sent after the dialog has gone would land in the page.
      if (visible_windows(title).empty()) return ::testing::AssertionSuccess();
      run_command({"xdotool", "windowactivate", "--sync", ids[0]}, 5s);
      run_command({"xdotool", "key", "ctrl+l", "ctrl+a"}, 10s);
    }
    if (!run_command({"xdotool", "type", "--delay", "40", path.string()}, 20s))
      return ::testing::AssertionFailure() << "typing the path failed";
    // The location field completes what was typed while it is typed; let it settle.
    std::this_thread::sleep_for(500ms);
    if (!run_command({"xdotool", "key", "Return"}, 10s)) return ::testing::AssertionFailure() << "Return failed";
    // The dialog closes once the program has taken the file, which a busy machine takes a while
    // to do: only a dialog still open after that is given the path again.
    if (wait_for_no_visible_window(title, 20s)) return ::testing::AssertionSuccess();
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto desktop = screenshot_dir() / fmt::format("{}.{}.desktop.png", test->test_suite_name(), test->name());
  return ::testing::AssertionFailure() << "the dialog stayed open"
                                       << (desktop_screenshot(desktop) ? " (the desktop: " + desktop.string() + ")"
                                                                       : std::string());
}

bool desktop_screenshot(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return run_command({"import", "-window", "root", path.string()}, 20s).has_value();
}

std::string wait_for_geometry(const std::string& expected, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string seen = window_geometry();
  while (seen != expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    seen = window_geometry();
  }
  return seen;
}

}  // namespace velquor::testing::e2e
