#pragma once
// The fixture of the end-to-end suites that drive the real window against the stand-in
// service: the service with a deployment file pointing the program at it, WebKitWebDriver,
// the program's session (restartable), waiting on page states and page scripts kept in
// tests/e2e/*.js.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "standin_service/service_process.hpp"
#include "support/e2e_screenshots.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velquor::testing {

class StandinWindowE2E : public ::testing::Test {
 protected:
  explicit StandinWindowE2E(const char* dir_name) : dir(dir_name) {}

  void SetUp() override {
    ::setenv("VELQUOR_DEPLOYMENT", service.write_deployment(dir.path()).c_str(), 1);
    auto started = WebDriver::start("/usr/bin/WebKitWebDriver", dir / "driver.log");
    ASSERT_TRUE(started) << started.error();
    driver = std::move(*started);
    start_program();
  }
  void TearDown() override {
    e2e::clear_screenshot_source();
    session.reset();
    driver.reset();
    ::unsetenv("VELQUOR_DEPLOYMENT");
  }

  void start_program() {
    e2e::clear_screenshot_source();
    session.reset();
    auto opened = driver->new_session(program_path());
    ASSERT_TRUE(opened) << opened.error();
    session = std::move(*opened);
    e2e::set_screenshot_source([s = session.get()](const std::filesystem::path& p) { return bool(s->screenshot(p)); });
  }
  void restart_program() {
    session.reset();  // the driver ends the program with its session
    ASSERT_TRUE(wait_for_no_visible_window("Velquor"));
    start_program();
  }

  // Waits until `body` (a function body) answers something other than null.
  nlohmann::json wait_for(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto r = session->execute(body);
      if (r && !r->is_null()) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
  bool wait_for_test_id(const std::string& id) {
    return wait_for("return document.querySelector('[data-testid=" + id + "]') ? true : null;").is_boolean();
  }

  // Clicks the element `css` finds, waiting up to 10 s for it to appear.
  void click(const std::string& css) {
    std::expected<std::string, std::string> element = std::unexpected("not searched");
    for (int i = 0; i < 100 && !element; ++i) {
      element = session->find(css);
      if (!element) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(element) << css << ": " << element.error();
    auto clicked = session->click(*element);
    ASSERT_TRUE(clicked) << css << ": " << clicked.error();
  }

  // The text of a page script beside the tests (tests/e2e/<name>).
  static std::string script(const std::string& name) {
    std::ifstream in(std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/e2e" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
  StandinService service;
  std::unique_ptr<WebDriver> driver;
  std::unique_ptr<WebDriverSession> session;
};

}  // namespace velquor::testing
