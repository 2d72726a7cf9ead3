#pragma once
// What the end-to-end suites ask of the program's window through a WebDriver session: waiting
// on a state the page shows, calling a command through the page's bridge, the page scripts kept
// beside the suites, and the window's geometry on the virtual display.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "invocation.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing::e2e {

using namespace std::chrono_literals;

// Runs `body` (a function body) in the page until it answers something other than null;
// that answer, or null once `limit` has passed.
Json wait_for(WebDriverSession& session, const std::string& body, std::chrono::milliseconds limit = 30s);

// Runs the page script `name` kept in tests/e2e with `args` until it answers something other
// than null; that answer, or null once `limit` has passed.
Json wait_for_script(WebDriverSession& session, const std::string& name, const Json& args,
                     std::chrono::milliseconds limit = 30s);

// Calls a command through the page's bridge: {"ok": answer} or {"error": text}. A binary
// answer comes back as its UTF-8 text.
Json call(WebDriverSession& session, const std::string& name, const Json& args = Json::object());

// The text of a page script kept in tests/e2e.
std::string page_script(const std::string& name);

// The geometry ("640x680") of the one visible window titled "Velquor" once it is `expected`,
// else the last one seen ("none" when there was no such window).
std::string wait_for_geometry(const std::string& expected, std::chrono::milliseconds limit = 15s);

// A new account sees the credit-upgrade notice over the signed-in window: waits for it and
// closes it with "我已知晓" as the user would; succeeds once it is gone.
::testing::AssertionResult acknowledge_credit_notice(WebDriverSession& session);

// Picks `path` in the program's GTK file dialog titled `title` as a user would: the dialog
// takes the keyboard, a typed "/" opens its location field, the path is typed and Return
// pressed; succeeds once the dialog is gone.
::testing::AssertionResult pick_in_file_dialog(const std::string& title, const std::filesystem::path& path);

// Saves a picture of the whole virtual desktop to `path`: the page's screenshot does not show a
// native dialog. False when it could not.
bool desktop_screenshot(const std::filesystem::path& path);

}  // namespace velquor::testing::e2e
