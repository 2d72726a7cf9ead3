#pragma once
// Drives one command through the program's real router, as the page's bridge does, and
// returns its one answer. While it waits, the calling thread runs the default main context,
// so commands that hand work to the main thread can finish.
#include <chrono>
#include <functional>
#include <string>

#include "support/fake_app.hpp"

namespace velquor::testing {

struct PageAnswer {
  bool routed = false;
  bool answered = false;
  bool ok = false;
  Json value;         // the JSON answer when ok
  std::string error;  // the error text when not ok
};

PageAnswer page_call(FakeApp& app, const std::string& name, Json args = Json::object(),
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the default main context until `done` holds or `limit` passes; the result of `done`.
bool pump_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velquor::testing
