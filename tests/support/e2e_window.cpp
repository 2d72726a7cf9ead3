#include "support/e2e_window.hpp"

#include <atspi/atspi.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/build_paths.hpp"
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

namespace {

// An accessible object of the accessibility bus, released with its owner.
using Accessible = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;

Accessible adopt(AtspiAccessible* accessible) { return Accessible(accessible, &g_object_unref); }

std::string name_of(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// The window titled `title` of any program on the accessibility bus, read afresh.
Accessible accessible_window(const std::string& title) {
  static const bool initialised = (atspi_init(), true);
  (void)initialised;
  Accessible desktop = adopt(atspi_get_desktop(0));
  atspi_accessible_clear_cache(desktop.get());
  const gint programs = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < programs; ++i) {
    Accessible program = adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!program) continue;
    const gint windows = atspi_accessible_get_child_count(program.get(), nullptr);
    for (gint j = 0; j < windows; ++j) {
      Accessible window = adopt(atspi_accessible_get_child_at_index(program.get(), j, nullptr));
      if (window && name_of(window.get()) == title) return window;
    }
  }
  return adopt(nullptr);
}

// The text of the shown, editable text field below `node` (a file dialog has one once its
// location field is open); none while there is no such field. Folder listings are not
// searched: their rows are never that field.
std::optional<std::string> shown_field_text(AtspiAccessible* node, int depth = 0) {
  if (depth > 30) return std::nullopt;
  const AtspiRole role = atspi_accessible_get_role(node, nullptr);
  if (role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_LIST)
    return std::nullopt;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool shown = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  const bool editable = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
  if (states != nullptr) g_object_unref(states);
  if (!shown) return std::nullopt;
  if (editable && (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY)) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
      std::string out = chars != nullptr ? chars : "";
      g_free(chars);
      g_object_unref(text);
      return out;
    }
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    Accessible child = adopt(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (!child) continue;
    if (auto found = shown_field_text(child.get(), depth + 1)) return found;
  }
  return std::nullopt;
}

// Waits until the location field of the dialog titled `title` is open and `accept` takes its
// text; the last text seen (none when the field never opened).
template <typename Accept>
std::optional<std::string> wait_for_location_field(const std::string& title, Accept accept,
                                                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> seen;
  for (;;) {
    if (Accessible dialog = accessible_window(title)) seen = shown_field_text(dialog.get());
    if ((seen && accept(*seen)) || std::chrono::steady_clock::now() >= end) return seen;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

::testing::AssertionResult pick_in_file_dialog(const std::string& title, const std::filesystem::path& path) {
  if (!wait_for_visible_window(title, 20s)) return ::testing::AssertionFailure() << "no dialog \"" << title << "\"";
  const auto ids = visible_windows(title);
  if (ids.size() != 1) return ::testing::AssertionFailure() << ids.size() << " dialogs \"" << title << "\"";
  // The keys go to the dialog only once it is the active window.
  const auto active = [&] {
    auto out = run_command({"xdotool", "getactivewindow"}, 5s);
    return out && out->substr(0, out->find_last_not_of("\n") + 1) == ids[0];
  };
  const auto take_keyboard = [&] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      if (std::chrono::steady_clock::now() >= end) return false;
      run_command({"xdotool", "windowactivate", "--sync", ids[0]}, 5s);
    } while (!active());
    return true;
  };
  const std::string wanted = path.string();
  std::string last = "(no location field)";
  // Ctrl+L opens the location field; the path is typed into it and taken with Return once the
  // field holds exactly the path. Keys the dialog lost are simply typed again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!take_keyboard()) return ::testing::AssertionFailure() << "the dialog never took the keyboard";
    run_command({"xdotool", "key", "ctrl+l"}, 10s);
    if (!wait_for_location_field(
            title, [](const std::string&) { return true; }, 5s))
      continue;
    run_command({"xdotool", "key", "ctrl+a", "BackSpace"}, 10s);
    if (!run_command({"xdotool", "type", "--delay", "40", wanted}, 20s))
      return ::testing::AssertionFailure() << "typing the path failed";
    // The field may complete a name as it is typed: a completion past the path is selected
    // text, which Delete removes.
    auto text = wait_for_location_field(
        title, [&](const std::string& t) { return t.starts_with(wanted); }, 5s);
    if (text && *text != wanted) {
      run_command({"xdotool", "key", "Delete"}, 10s);
      text = wait_for_location_field(
          title, [&](const std::string& t) { return t == wanted; }, 5s);
    }
    last = text.value_or("(no location field)");
    if (last != wanted) continue;
    if (!run_command({"xdotool", "key", "Return"}, 10s)) return ::testing::AssertionFailure() << "Return failed";
    if (wait_for_no_visible_window(title, 5s)) return ::testing::AssertionSuccess();
    // A folder chooser first goes into the typed folder; while it is still open, a second
    // Return chooses the folder it now shows.
    if (wait_for_location_field(
            title, [](const std::string&) { return true; }, 5s)) {
      run_command({"xdotool", "key", "Return"}, 10s);
    }
    if (wait_for_no_visible_window(title, 20s)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the dialog stayed open; its location field held \"" << last << "\"";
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
