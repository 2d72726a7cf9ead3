// Without a session bus: what the tray checks before it touches the bus.
#include "platform/tray/tray.hpp"

#include <gtest/gtest.h>

namespace velquor::platform::tray {
namespace {

// The byte count is separate from the dimensions so that a test can make them disagree. The menu
// is valid, so cases about icons fail on the icon alone.
TrayOptions options_with_icon(int width, int height, std::size_t bytes) {
  TrayOptions o;
  o.id = "velquor-main";
  o.title = "Velquor";
  o.icon = RgbaImage{width, height, std::vector<std::uint8_t>(bytes, 0)};
  o.menu = {MenuEntry::item("tray_open", "打开 Velquor"), MenuEntry::separator(),
            MenuEntry::item("tray_quit", "退出 Velquor")};
  return o;
}

TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  // The first pixel 11 22 33 44 becomes 44 11 22 33. The second has alpha 0 and keeps its colour,
  // so the conversion only reorders bytes and does not multiply by alpha.
  const std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0x00};
  EXPECT_EQ(rgba_to_argb32(rgba), (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC}));
}

TEST(TrayCreate, RefusesUnusableIconsAndMenus) {
  struct Case {
    const char* name;
    TrayOptions options;
    std::string error;
  };
  // 2 * 2 * 4 = 16 bytes make a valid icon, leaving the menu as the only reason to refuse.
  auto duplicate = options_with_icon(2, 2, 16);
  duplicate.menu.push_back(MenuEntry::item("tray_open", "again"));
  auto unnamed = options_with_icon(2, 2, 16);
  unnamed.menu.push_back(MenuEntry::item("", "no id"));
  // 262143 is one byte short. The other two sizes agree with their byte counts, 0 * 256 * 4 = 0
  // and -2 * -2 * 4 = 16, so comparing lengths alone would accept them.
  const std::vector<Case> cases = {
      {"short pixel data", options_with_icon(256, 256, 262143),
       "the tray icon has 262143 bytes; a 256 x 256 RGBA image has 262144"},
      {"no size", options_with_icon(0, 256, 0), "the tray icon has no size (0 x 256)"},
      {"negative size", options_with_icon(-2, -2, 16), "the tray icon has no size (-2 x -2)"},
      {"two items with one id", duplicate, "the tray menu has two items with the id \"tray_open\""},
      {"item without id", unnamed, "a tray menu item has no id"},
  };
  for (const auto& c : cases) {
    auto tray = Tray::create(c.options);
    ASSERT_FALSE(tray.has_value()) << c.name;
    EXPECT_EQ(tray.error(), c.error) << c.name;
  }
}

TEST(TrayCreate, WithoutSessionBusTheTrayExistsButIsNotExported) {
  auto tray = Tray::create(options_with_icon(256, 256, 262144));
  ASSERT_TRUE(tray.has_value()) << tray.error();
  EXPECT_FALSE((*tray)->exported());
}

}  // namespace
}  // namespace velquor::platform::tray
