/*
 * Carries out the page's window commands on the platform window that has the given label, and
 * answers in JSON. The handler first settles whether it knows the command, then finds the window,
 * starts its event delivery and passes the call to the monitor lookup, the getter table or the
 * setters. Event delivery hangs callbacks on the window that emit through the app, and adds file
 * drops for the main window. A new setter needs both an entry in the list of setter names and a
 * branch that runs it.
 */
#include "plugins/window/window_plugin.hpp"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include "utils/result.hpp"
#include "platform/webview/file_drop.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/window/window.hpp"
#include "plugins/args.hpp"
#include "plugins/window/window_events.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::window {
namespace {

using platform::window::Monitor;
using platform::window::Position;
using platform::window::Size;
using platform::window::Window;

constexpr const char* kTarget = "velquor::plugins::window";
// This is 32768, the bound that the error text in size_value spells out in digits; the two have to
// change together.
constexpr int kMaxDimension = 1 << 15;

Json size_json(Size size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(Position at) { return Json{{"x", at.x}, {"y", at.y}}; }

// No monitor becomes JSON null, so the page can tell "none" from a monitor with zero values.
Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return Json{
      {"name", monitor->name},
      {"position", position_json(monitor->position)},
      {"size", size_json(monitor->size)},
      {"workArea", Json{{"position", position_json(monitor->work_position)}, {"size", size_json(monitor->work_size)}}},
      {"scaleFactor", monitor->scale_factor}};
}

// Reads {width, height} and rounds to the nearest whole pixel: 799.5 becomes 800 and 800.4 stays
// 800. Zero passes here, because a minimum size may be zero; set_size refuses it itself.
Result<Size> size_value(const Args& args, const Json& value) {
  if (!value.is_object()) return std::unexpected(args.error("value", "expected {width, height}"));
  auto w = value.find("width");
  auto h = value.find("height");
  if (w == value.end() || h == value.end() || !w->is_number() || !h->is_number())
    return std::unexpected(args.error("value", "expected {width, height}"));
  const double width = w->get<double>(), height = h->get<double>();
  // Written as a negated range so that a NaN fails as well. The check has to come before the
  // casts, since converting a double outside the int range is undefined.
  if (!(width >= 0 && width <= kMaxDimension && height >= 0 && height <= kMaxDimension))
    return std::unexpected(args.error("value", "width and height must be between 0 and 32768"));
  return Size{static_cast<int>(width + 0.5), static_cast<int>(height + 0.5)};
}

using Getter = std::function<Json(const Window&)>;

// Maps each reading command to a function that turns the window's state into JSON. The table is
// built on the first call and then reused, and handle also uses its keys to recognise commands.
// Two entries have no state of their own: is_maximizable answers with the resizable flag, and
// is_minimizable is true for every window.
const std::map<std::string_view, Getter>& getters() {
  static const std::map<std::string_view, Getter> table = {
      {"is_fullscreen", [](const Window& w) { return Json(w.is_fullscreen()); }},
      {"is_maximized", [](const Window& w) { return Json(w.is_maximized()); }},
      {"is_minimized", [](const Window& w) { return Json(w.is_minimized()); }},
      {"is_always_on_top", [](const Window& w) { return Json(w.is_always_on_top()); }},
      {"is_focused", [](const Window& w) { return Json(w.is_focused()); }},
      {"is_visible", [](const Window& w) { return Json(w.is_visible()); }},
      {"is_resizable", [](const Window& w) { return Json(w.is_resizable()); }},
      {"is_maximizable", [](const Window& w) { return Json(w.is_resizable()); }},
      {"is_minimizable", [](const Window&) { return Json(true); }},
      {"is_closable", [](const Window& w) { return Json(w.is_closable()); }},
      {"is_decorated", [](const Window& w) { return Json(w.is_decorated()); }},
      {"is_enabled", [](const Window& w) { return Json(w.is_enabled()); }},
      {"title", [](const Window& w) { return Json(w.title()); }},
      {"scale_factor", [](const Window& w) { return Json(w.scale_factor()); }},
      {"theme", [](const Window& w) { return Json(w.prefers_dark_theme() ? "dark" : "light"); }},
      {"inner_size", [](const Window& w) { return size_json(w.inner_size()); }},
      {"outer_size", [](const Window& w) { return size_json(w.outer_size()); }},
      {"inner_position", [](const Window& w) { return position_json(w.inner_position()); }},
      {"outer_position", [](const Window& w) { return position_json(w.outer_position()); }},
      {"cursor_position", [](const Window& w) { return position_json(w.cursor_position()); }},
      {"current_monitor", [](const Window& w) { return monitor_json(w.current_monitor()); }},
      {"primary_monitor", [](const Window& w) { return monitor_json(w.primary_monitor()); }},
      {"available_monitors",
       [](const Window& w) {
         // Starting from an array makes an empty monitor list answer [] and not null.
         Json out = Json::array();
         for (const auto& monitor : w.monitors()) out.push_back(monitor_json(monitor));
         return out;
       }},
  };
  return table;
}

// Runs one changing command. Values are read before the window is touched, so a call with a bad
// value returns its error and changes nothing.
Result<void> run_setter(std::string_view command, Window& w, const Args& args) {
  if (command == "show") {
    // The page shows the window when it takes a window mode, also when the person had
    // closed it a moment before: the log tells why a window came back.
    log::info(kTarget, "[window] shown at the page's request");
    w.show();
  } else if (command == "center") {
    w.center();
  } else if (command == "set_focus") {
    w.focus();
  } else if (command == "unminimize") {
    w.unminimize();
  } else if (command == "unmaximize") {
    w.unmaximize();
  } else if (command == "internal_toggle_maximize") {
    w.toggle_maximize();
  } else if (command == "set_fullscreen") {
    // TRY leaves the function when the value cannot be read, before set_fullscreen is called.
    w.set_fullscreen(TRY(args.boolean("value")));
  } else if (command == "set_resizable") {
    w.set_resizable(TRY(args.boolean("value")));
  } else if (command == "set_size") {
    auto size = size_value(args, args.value("value"));
    if (!size) return std::unexpected(size.error());
    // Tested after rounding: a width of 0.4 has become 0 and is refused, while 0.5 has become 1
    // and is accepted.
    if (size->width < 1 || size->height < 1) return std::unexpected(args.error("value", "the size must not be empty"));
    w.set_size(*size);
  } else if (command == "set_min_size") {
    Size minimum;
    const Json& value = args.value("value");
    // Null skips the parsing and hands a default-constructed Size to set_min_size.
    if (!value.is_null()) minimum = TRY(size_value(args, value));
    w.set_min_size(minimum);
  } else if (command == "start_dragging") {
    w.start_dragging();
  } else {
    // Reached only by a name that is_setter lists but no branch above handles; handle lets no
    // other name through to here.
    return std::unexpected(std::string("unknown"));
  }
  return {};
}

// Lets handle recognise a setter before it looks for a window. A command that has a branch in
// run_setter but is missing from this list is treated as unknown.
bool is_setter(std::string_view command) {
  static constexpr std::string_view setters[] = {"show",
                                                 "center",
                                                 "set_focus",
                                                 "unminimize",
                                                 "unmaximize",
                                                 "set_fullscreen",
                                                 "set_resizable",
                                                 "set_size",
                                                 "set_min_size",
                                                 "start_dragging",
                                                 "internal_toggle_maximize"};
  return std::find(std::begin(setters), std::end(setters), command) != std::end(setters);
}

}  // namespace

bool is_window_event(std::string_view event) {
  // The match is on the whole name. The drag events are named by the webview layer, so an event
  // added there has to be added here too.
  return event == kFocusChangedEvent || event == kResizedEvent || event == platform::webview::kDragEnterEvent ||
         event == platform::webview::kDragOverEvent || event == platform::webview::kDragDropEvent ||
         event == platform::webview::kDragLeaveEvent;
}

bool window_exists(std::string_view label) { return Window::find(label).has_value(); }

void deliver_window_events(std::string_view label, AppHandle* app) {
  auto window = Window::find(label);
  if (!window || !app) return;
  // The result tells whether this was the window's first registration. The callbacks keep app as a
  // plain pointer, so the app has to outlive them.
  const bool first =
      window->watch({.resized = [app](Size inner) { app->emit(kResizedEvent, size_json(inner)); },
                     .focus_changed = [app](bool focused) { app->emit(kFocusChangedEvent, Json(focused)); }});
  // Each command on a window comes through here again; stopping now keeps the file drop forwarding
  // below from being set up twice.
  if (!first) return;
  if (label == platform::webview::kMainWindowLabel) {
    platform::webview::forward_file_drops(
        platform::webview::main_web_view(),
        [app](std::string_view event, const Json& payload) { app->emit(event, payload); });
  }
}

bool WindowPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  // Decided before anything is read or answered, so an unknown command returns false with the
  // invocation unanswered.
  const bool known = command == "get_all_windows" || command == "monitor_from_point" || is_setter(command) ||
                     getters().contains(command);
  if (!known) return false;
  Args args(inv, command);
  if (command == "get_all_windows") {
    Json labels = Json::array();
    // The list holds the main window's label at most, and is empty once that window is gone. This
    // command ignores the label argument, as it returns before one is read.
    if (window_exists(platform::webview::kMainWindowLabel)) labels.push_back(platform::webview::kMainWindowLabel);
    inv.reply.ok(std::move(labels));
    return true;
  }
  auto label = args.optional_string("label");
  if (!label) return inv.reply.err(label.error()), true;
  // Without a label the command acts on the window the call came from.
  const std::string target = label->value_or(inv.window_label);
  auto window = Window::find(target);
  if (!window) return inv.reply.err("window not found"), true;
  // Placed ahead of the dispatch, so that any command on an existing window also starts its
  // events, even one that then fails on its arguments.
  deliver_window_events(target, inv.app);

  if (command == "monitor_from_point") {
    auto x = args.number("x");
    if (!x) return inv.reply.err(x.error()), true;
    auto y = args.number("y");
    if (!y) return inv.reply.err(y.error()), true;
    // Screen coordinates: anything past the int range is no point on a display.
    for (const auto& [key, v] : {std::pair{"x", *x}, std::pair{"y", *y}})
      if (!(v >= INT_MIN && v <= INT_MAX)) return inv.reply.err(args.error(key, "coordinate out of range")), true;
    inv.reply.ok(monitor_json(window->monitor_at(static_cast<int>(*x), static_cast<int>(*y))));
    return true;
  }
  if (auto getter = getters().find(command); getter != getters().end()) {
    inv.reply.ok(getter->second(*window));
    return true;
  }
  // Only setters are left at this point, since the other known names have returned above.
  auto done = run_setter(command, *window, args);
  if (!done)
    inv.reply.err(done.error());
  else
    inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::window
