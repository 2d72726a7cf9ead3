/*
 * Acts on the page through WebDriver and xdotool and answers gtest assertion results that carry
 * the reason for a failure. Pressing and pointing go through act_on, which finds the target by a
 * page script, hands its element id to an action and repeats both until the action succeeds or
 * time runs out. The checks on popups and focus poll the page in the same way without acting on
 * it. Wheel turns, presses without prior motion and window sizing are sent with xdotool, and first
 * require that exactly one visible window bears the title.
 */
#include "support/e2e_person.hpp"

#include <thread>

#include <fmt/format.h>

#include "support/e2e_window.hpp"
#include "support/program.hpp"

namespace velquor::testing::e2e {

namespace {

// The standard's element key and the one WebKitWebDriver answers with.
constexpr const char* kElementKeys[] = {"element-6066-11e4-a52e-4a53dd6cb41b", "element-6066-11e4-a52e-4f735466cecf"};

// An answer that is not an object, such as the null of a script that found nothing, gives an empty
// id, which act_on takes as "not there yet".
std::string element_id(const Json& answer) {
  if (!answer.is_object()) return {};
  for (const char* key : kElementKeys) {
    if (auto it = answer.find(key); it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Names the target in failure messages: {"button", "Save", "[role=menu]"} becomes: button "Save"
// in [role=menu].
std::string describe(const Target& target) {
  std::string out = target.css;
  if (!target.text.empty()) out += fmt::format(" \"{}\"", target.text);
  if (!target.within.empty()) out += " in " + target.within;
  return out;
}

}  // namespace

namespace {

// Finds the target as press does and acts on it with `act` until it succeeds or `limit` passes.
template <typename Act>
::testing::AssertionResult act_on(WebDriverSession& session, const Target& target, std::chrono::milliseconds limit,
                                  const char* verb, Act act) {
  // An empty text or container goes to the script as null, so "no condition" stays distinct from a
  // condition on an empty string.
  const Json args = Json::array({target.css, target.text.empty() ? Json() : Json(target.text),
                                 target.within.empty() ? Json() : Json(target.within)});
  const std::string find = page_script("person_find.js");
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string last = "never shown";
  for (;;) {
    auto found = session.execute(find, args);
    if (!found) {
      // A script error does not end the wait; it is kept as the reason to report if no later round
      // does better.
      last = found.error();
    } else if (const std::string id = element_id(*found); !id.empty()) {
      // A menu may still be moving into place: an action that the driver refused did nothing,
      // so it is tried again until the limit, and its refusal is the failure.
      auto done = act(id);
      if (done) return ::testing::AssertionSuccess();
      last = done.error();
    }
    // The limit is checked after the attempt, so even a limit of zero gives one full try. The
    // message carries the latest error, or "never shown" when neither the script nor the action
    // ever reported one.
    if (std::chrono::steady_clock::now() >= end)
      return ::testing::AssertionFailure() << "cannot " << verb << " " << describe(target) << ": " << last;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

::testing::AssertionResult press(WebDriverSession& session, const Target& target, std::chrono::milliseconds limit) {
  return act_on(session, target, limit, "press", [&](const std::string& id) { return session.click(id); });
}

::testing::AssertionResult point_at(WebDriverSession& session, const Target& target, std::chrono::milliseconds limit) {
  return act_on(session, target, limit, "point at", [&](const std::string& id) { return session.point_at(id); });
}

namespace {

// Puts the X pointer on the middle of the element and presses there, in one xdotool call: the
// motion and the press follow each other with nothing between.
std::expected<void, std::string> press_middle_in_one_step(WebDriverSession& session, const std::string& window,
                                                          const std::string& element) {
  // The rectangle is measured from the page's top left corner and xdotool counts from the
  // window's, so the numbers agree only while the page fills the window. An element with left 100
  // and width 51 has its middle at 125.5, which rounds to 126. The id goes back wrapped under the
  // W3C element key, which makes the driver hand the script the element itself instead of a
  // string.
  const auto middle = session.execute(
      "const r = arguments[0].getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      Json::array({Json{{kElementKeys[1], element}}}));
  if (!middle) return std::unexpected(middle.error());
  if (!middle->is_array()) return std::unexpected("no rectangle: " + middle->dump());
  // With xdotool's chained commands the click follows the motion inside one process; two
  // run_command calls would leave a gap in which the page could react to the hover.
  if (!run_command({"xdotool", "mousemove", "--window", window, std::to_string((*middle)[0].get<int>()),
                    std::to_string((*middle)[1].get<int>()), "click", "1"},
                   10s))
    return std::unexpected("xdotool could not press");
  return {};
}

}  // namespace

::testing::AssertionResult press_at_once(WebDriverSession& session, const Target& target,
                                         std::chrono::milliseconds limit) {
  const auto ids = visible_windows("Velquor");
  if (ids.size() != 1) return ::testing::AssertionFailure() << ids.size() << " windows titled Velquor";
  // The middle is measured again on each try, so an element that moved between tries is pressed
  // where it is now.
  return act_on(session, target, limit, "press at once",
                [&](const std::string& id) { return press_middle_in_one_step(session, ids[0], id); });
}

::testing::AssertionResult turn_wheel(WebDriverSession& session, const std::string& css, int button, int notches) {
  const auto ids = visible_windows("Velquor");
  if (ids.size() != 1) return ::testing::AssertionFailure() << ids.size() << " windows titled Velquor";
  const auto middle = session.execute(
      "const element = document.querySelector(arguments[0]);"
      "if (!element) return null;"
      "const r = element.getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      Json::array({css}));
  // Unlike the presses, this looks only once: the element must already be in the page when the
  // wheel is turned.
  if (!middle || !middle->is_array()) return ::testing::AssertionFailure() << "nothing matching " << css;
  if (!run_command({"xdotool", "mousemove", "--window", ids[0], std::to_string((*middle)[0].get<int>()),
                    std::to_string((*middle)[1].get<int>())},
                   10s))
    return ::testing::AssertionFailure() << "cannot move the pointer over " << css;
  // X reports a wheel notch as a press and release of a button, so kWheelDown with 3 notches is
  // three clicks of button 5, 40 ms apart.
  if (!run_command({"xdotool", "click", "--repeat", std::to_string(notches), "--delay", "40", std::to_string(button)},
                   10s))
    return ::testing::AssertionFailure() << "cannot turn the wheel over " << css;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult opened_inside_window(WebDriverSession& session, const std::string& css,
                                                std::chrono::milliseconds limit) {
  const std::string read = page_script("person_rect.js");
  const auto end = std::chrono::steady_clock::now() + limit;
  Json last, before;
  for (;;) {
    auto r = session.execute(read, Json::array({css}));
    last = r ? *r : Json(r.error());
    // Inside, and in the same place as at the previous look: an opening animation has ended.
    if (last.is_object() && last == before) {
      const double w = last["width"], h = last["height"];
      // Half a pixel of slack allows for fractional layout: in a window 900 wide a right edge of
      // 900.4 passes and 900.6 does not.
      if (last["left"] >= -0.5 && last["top"] >= -0.5 && last["right"] <= w + 0.5 && last["bottom"] <= h + 0.5)
        return ::testing::AssertionSuccess();
    }
    before = last;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(100ms);
  }
  if (!last.is_object()) return ::testing::AssertionFailure() << "nothing matching " << css << " opened: " << last;
  return ::testing::AssertionFailure() << css << " lies outside the window: left " << last["left"] << ", top "
                                       << last["top"] << ", right " << last["right"] << ", bottom " << last["bottom"]
                                       << " in a window of " << last["width"] << " × " << last["height"];
}

::testing::AssertionResult press_to_open(WebDriverSession& session, const Target& trigger, const std::string& opened,
                                         std::chrono::milliseconds limit) {
  // Each step gets the whole limit, so with 10 s the two together may take about 20 s. A failed
  // press is returned as it is and the popup is not looked for.
  if (auto pressed = press(session, trigger, limit); !pressed) return pressed;
  return opened_inside_window(session, opened, limit);
}

::testing::AssertionResult press_key(WebDriverSession& session, const std::string& key) {
  auto pressed = session.keys(key);
  if (!pressed) return ::testing::AssertionFailure() << "cannot press the key: " << pressed.error();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult press_chord(WebDriverSession& session, const std::string& modifiers,
                                       const std::string& key) {
  auto pressed = session.chord(modifiers, key);
  if (!pressed) return ::testing::AssertionFailure() << "cannot press the keys: " << pressed.error();
  return ::testing::AssertionSuccess();
}

namespace {

::testing::AssertionResult focus_is_on(WebDriverSession& session, const std::string& css, const std::string& name,
                                       std::chrono::milliseconds limit) {
  const std::string read = page_script("person_focus.js");
  const auto end = std::chrono::steady_clock::now() + limit;
  Json seen;
  for (;;) {
    auto r = session.execute(read, Json::array({css, name}));
    seen = r ? *r : Json(r.error());
    // Only a plain true counts as success; whatever else the script answers, or its error text, is
    // kept to name where the focus was.
    if (seen == true) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(100ms);
  }
  return ::testing::AssertionFailure() << "the focus is not on " << css << " " << name << " but on " << seen;
}

}  // namespace

::testing::AssertionResult focused(WebDriverSession& session, const std::string& css, std::chrono::milliseconds limit) {
  return focus_is_on(session, css, "", limit);
}

::testing::AssertionResult tab_to(WebDriverSession& session, const Target& target, bool backwards, int presses) {
  // The container becomes an ancestor in the selector: "[role=group]" and "button" give
  // "[role=group] button".
  const std::string css = target.within.empty() ? target.css : target.within + " " + target.css;
  // The focus is checked before each key, so a target that already has it needs no Tab. With
  // presses at 60 there are at most 60 keys and 61 checks, the last one after the final key.
  for (int pressed = 0;; ++pressed) {
    // A limit of zero makes this a single look; waiting here would delay every stop on the way to
    // the target.
    auto reached = focus_is_on(session, css, target.text, 0ms);
    if (reached) return reached;
    if (pressed == presses) return reached << " after " << presses << " presses of Tab";
    auto key = backwards ? press_chord(session, kShift, kTab) : press_key(session, kTab);
    if (!key) return key;
  }
}

::testing::AssertionResult resize_window(WebDriverSession& session, WindowSize size, const std::string& window_title) {
  const auto ids = visible_windows(window_title);
  if (ids.size() != 1) return ::testing::AssertionFailure() << ids.size() << " windows titled " << window_title;
  const std::string w = std::to_string(size.width), h = std::to_string(size.height);
  // Right after a sign-in the program may still be settling the window at its main size and
  // undo a size given meanwhile; as a person would, the window is sized again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!run_command({"xdotool", "windowsize", "--sync", ids[0], w, h}, 10s))
      return ::testing::AssertionFailure() << "xdotool could not size the window";
    // The page's own inner size decides, not xdotool's success, since the page lays itself out
    // after the window has changed. Each of the three attempts allows 5 s for it.
    const Json seen =
        wait_for(session, "return innerWidth === " + w + " && innerHeight === " + h + " ? true : null;", 5s);
    if (seen == true) return ::testing::AssertionSuccess();
  }
  // A wait that ran out answers only null, so the actual size is read afresh for the message.
  auto page = session.execute("return [innerWidth, innerHeight];");
  return ::testing::AssertionFailure() << "the page never became " << w << " × " << h << ": it is "
                                       << (page ? page->dump() : page.error());
}

std::string window_size_name(const ::testing::TestParamInfo<WindowSize>& info) {
  // gtest accepts only ASCII letters, digits and underscores in parameter names, hence a plain "x"
  // here and not the "×" of the messages.
  return fmt::format("{}x{}", info.param.width, info.param.height);
}

}  // namespace velquor::testing::e2e
