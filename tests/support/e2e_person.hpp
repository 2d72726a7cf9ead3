#pragma once
// Window tests act as a person: they press what a person can see and reach, and look at what
// opened. Page scripts only find and read; the press itself is WebDriver's element click, a real
// pointer event that fails ("element not interactable", "element click intercepted") on an
// element that is clipped, covered or outside the window.
//
//   e2e::press(session, {"button", "重命名", "[role=menu]"})
//       waits (up to `limit`) for the first shown element matching the CSS selector whose text or
//       aria-label is the text (any when empty), inside the first element matching `within`
//       (the page when empty), and presses it.
//   e2e::point_at(session, {"nav li", "", ""})
//       moves the pointer onto the element as a person does to show what appears on hover.
//   e2e::press_at_once(session, {"[role=menuitem]", "数据分析专员", "[role=menu]"})
//       puts the pointer on the middle of the element in one step and presses it there at once, as
//       real X events: the page meets the press with no move on the way, as from a touch tap, a
//       pen, or a tool that presses an element.
//   e2e::turn_wheel(session, "[role=log]", e2e::kWheelDown, 3)
//       turns the mouse wheel with the pointer over the middle of the first element matching
//       the selector, a notch at a time, as real X events.
//   e2e::opened_inside_window(session, e2e::kPopup)
//       waits for the last shown element matching the selector (by default any menu, popover,
//       listbox or dialog) and succeeds once its rectangle lies wholly inside the window;
//       failure names the rectangle and the window's size.
//   e2e::press_to_open(session, trigger, opened = e2e::kPopup)
//       both: presses the trigger, then checks that what opened lies inside the window.
//   e2e::press_key(session, e2e::kEscape)
//       presses a key on whatever has the focus, as a person types it.
//   e2e::press_chord(session, e2e::kShift, e2e::kTab)
//       presses a key while holding others down (Shift+Tab).
//   e2e::focused(session, "button[aria-label=更多操作]")
//       succeeds once the element that has the focus matches the selector; failure names it.
//   e2e::tab_to(session, {"button", "开始执行", "[role=group]"})
//       presses Tab (Shift+Tab with `backwards`) until the focus is on the target (its text or
//       aria-label the text, when given), as a person moves through the window with the
//       keyboard; at most `presses` times.
//   e2e::resize_window(session, {900, 600})
//       sizes the program's window (the one visible window titled "Velquor") as the window
//       manager does and waits until the page has that size. e2e::kWindowSizes holds the two sizes every view must work
//       at (1200 × 720, the main size, and 900 × 600); a suite runs at both either by looping over them or as a
//       value-parameterised suite:
//         class MenusE2E : public e2e::AppE2E, public ::testing::WithParamInterface<e2e::WindowSize> {…};
//         INSTANTIATE_TEST_SUITE_P(BothSizes, MenusE2E, ::testing::ValuesIn(e2e::kWindowSizes),
//                                  e2e::window_size_name);
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/webdriver.hpp"

namespace velquor::testing::e2e {

using namespace std::chrono_literals;

// What a person presses: elements matching `css` with the text or accessible name `text`
// (any when empty), inside the first element matching `within` (the page when empty).
struct Target {
  std::string css;
  std::string text = {};
  std::string within = {};
};

// Menus, popovers, list boxes and dialogs.
inline constexpr const char* kPopup = "[role=menu], [role=dialog], [role=alertdialog], [role=listbox]";

::testing::AssertionResult press(WebDriverSession& session, const Target& target,
                                 std::chrono::milliseconds limit = 10s);

::testing::AssertionResult point_at(WebDriverSession& session, const Target& target,
                                    std::chrono::milliseconds limit = 10s);

::testing::AssertionResult press_at_once(WebDriverSession& session, const Target& target,
                                         std::chrono::milliseconds limit = 10s);

// The X pointer buttons of the wheel's notches.
inline constexpr int kWheelUp = 4;
inline constexpr int kWheelDown = 5;

::testing::AssertionResult turn_wheel(WebDriverSession& session, const std::string& css, int button, int notches);

::testing::AssertionResult opened_inside_window(WebDriverSession& session, const std::string& css = kPopup,
                                                std::chrono::milliseconds limit = 10s);

::testing::AssertionResult press_to_open(WebDriverSession& session, const Target& trigger,
                                         const std::string& opened = kPopup, std::chrono::milliseconds limit = 10s);

// WebDriver's code of the Escape key.
inline constexpr const char* kEscape = "\uE00C";

::testing::AssertionResult press_key(WebDriverSession& session, const std::string& key);

// WebDriver's codes of Shift, Tab, Enter, Backspace and the down and right arrows.
inline constexpr const char* kShift = "\uE008";
inline constexpr const char* kTab = "\uE004";
inline constexpr const char* kEnter = "\uE007";
inline constexpr const char* kBackspace = "\uE003";
inline constexpr const char* kArrowDown = "\uE015";
inline constexpr const char* kArrowRight = "\uE014";

// Presses `key` while holding `modifiers` down: e2e::press_chord(session, e2e::kShift, e2e::kTab).
::testing::AssertionResult press_chord(WebDriverSession& session, const std::string& modifiers, const std::string& key);

::testing::AssertionResult focused(WebDriverSession& session, const std::string& css,
                                   std::chrono::milliseconds limit = 10s);

::testing::AssertionResult tab_to(WebDriverSession& session, const Target& target, bool backwards = false,
                                  int presses = 60);

struct WindowSize {
  int width;
  int height;
};

inline constexpr WindowSize kWindowSizes[] = {{1200, 720}, {900, 600}};

::testing::AssertionResult resize_window(WebDriverSession& session, WindowSize size,
                                         const std::string& window_title = "Velquor");

// "1200x720": names a parameterised test by its window size.
std::string window_size_name(const ::testing::TestParamInfo<WindowSize>& info);

}  // namespace velquor::testing::e2e
