#include "support/e2e_window.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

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
