#pragma once
// A small WebDriver client for WebKitWebDriver (package webkit2gtk-driver), enough to drive
// the program in end-to-end tests: start the driver, open a session on a program started
// with --automation, run scripts, find and click elements, take screenshots.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "invocation.hpp"

namespace velquor::testing {

class WebDriverSession;

class WebDriver {
 public:
  // Starts the driver on a free loopback port and waits until it is ready. Its output
  // goes to `log_file` when given.
  static std::expected<std::unique_ptr<WebDriver>, std::string> start(
      const std::filesystem::path& driver = "/usr/bin/WebKitWebDriver", const std::filesystem::path& log_file = {});
  // Stops the driver.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts `binary` with "--automation" followed by `args` and opens a session on it.
  std::expected<std::unique_ptr<WebDriverSession>, std::string> new_session(const std::filesystem::path& binary,
                                                                            const std::vector<std::string>& args = {});

  const std::string& base_url() const { return base_; }

 private:
  WebDriver(GSubprocess* process, std::string base) : process_(process), base_(std::move(base)) {}
  // Ends what the driver's sessions left running: a program whose session could not be
  // deleted would outlive the driver and take over the next start of the same program.
  void end_leftover_programs();
  GSubprocess* process_;
  std::string base_;
  std::string program_name_;
};

class WebDriverSession {
 public:
  ~WebDriverSession();  // deletes the session (the driver then ends the program)
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Runs `script` as a function body with `args`; its return value as JSON.
  std::expected<Json, std::string> execute(const std::string& script, const Json& args = Json::array());
  // The same for an asynchronous script: the last argument is the callback that answers.
  std::expected<Json, std::string> execute_async(const std::string& script, const Json& args = Json::array());
  // The first element matching a CSS selector; its WebDriver element id.
  std::expected<std::string, std::string> find(const std::string& css);
  // Moves the pointer to the element as point_at does, then clicks it.
  std::expected<void, std::string> click(const std::string& element);
  // Moves the mouse pointer to the centre of the element, as a person points at it: along a
  // line from where it last pointed, so the page sees the way taken (a submenu that opened to
  // one side stays open while the pointer heads for it), not a jump.
  std::expected<void, std::string> point_at(const std::string& element);
  // Drags as a person does with the left button: goes to `from` (a point of the window's page, in
  // CSS pixels), presses, moves in `steps` even steps to `to` and releases there.
  std::expected<void, std::string> drag(std::pair<int, int> from, std::pair<int, int> to, int steps = 10);
  // Presses and releases each key of `keys` in turn on the element that has the focus (WebDriver
  // key codes such as "\uE00C" for Escape, or plain characters).
  std::expected<void, std::string> keys(const std::string& keys);
  // Holds the keys of `modifiers` down (such as "\uE008" for Shift) while pressing each key of
  // `keys` in turn, then lets them go: Shift+Tab as a hand types it.
  std::expected<void, std::string> chord(const std::string& modifiers, const std::string& keys);
  // Later commands act in the frame element (an iframe found by find), or in the parent again.
  std::expected<void, std::string> switch_to_frame(const std::string& element);
  std::expected<void, std::string> switch_to_parent_frame();
  std::expected<std::string, std::string> title();
  // Writes a PNG of the current page.
  std::expected<void, std::string> screenshot(const std::filesystem::path& path);
  // Deletes the session now; later calls fail.
  std::expected<void, std::string> close();

  const std::string& id() const { return id_; }

 private:
  friend class WebDriver;
  WebDriverSession(std::string base, std::string id) : base_(std::move(base)), id_(std::move(id)) {}
  std::expected<Json, std::string> command(const char* method, const std::string& path, const Json& body);
  // Moves the pointer towards the element's centre in steps; onto it as well when `onto`.
  std::expected<void, std::string> move_to(const std::string& element, bool onto);
  std::string base_;
  std::string id_;
  bool open_ = true;
  // Where the pointer was last moved to, in the page's coordinates; none before the first move.
  std::optional<std::pair<double, double>> pointer_;
  bool in_frame_ = false;
};

}  // namespace velquor::testing
