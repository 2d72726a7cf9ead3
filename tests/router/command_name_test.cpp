/*
 * Checks that a "plugin:" name is taken apart into plugin and command, that the two can be joined
 * again, and that the not-found text repeats the name unchanged.
 */
#include "command_name.hpp"

#include <gtest/gtest.h>

namespace velquor {
namespace {

TEST(CommandName, PluginNamesSplitAtTheFirstBar) {
  struct Case {
    std::string_view name;
    std::optional<std::pair<std::string_view, std::string_view>> parts;
  };
  // Later bars stay in the command, so "a|b|c" gives "a" and "b|c". Empty parts still parse; only
  // a name without the exact lower-case prefix gives nullopt.
  const Case cases[] = {
      {"plugin:fs|read_file", {{"fs", "read_file"}}},
      {"plugin:global-shortcut|is_registered", {{"global-shortcut", "is_registered"}}},
      {"plugin:a|b|c", {{"a", "b|c"}}},
      {"plugin:fs", {{"fs", ""}}},
      {"plugin:|stat", {{"", "stat"}}},
      {"plugin:", {{"", ""}}},
      {"Plugin:fs|stat", std::nullopt},
      {" plugin:fs|stat", std::nullopt},
      {"fs|stat", std::nullopt},
      {"morvanta_health", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_plugin_command(c.name);
    ASSERT_EQ(parsed.has_value(), c.parts.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->plugin, c.parts->first);
    EXPECT_EQ(parsed->command, c.parts->second);
  }
  const std::string built = plugin_command_name("fs", "stat");
  EXPECT_EQ(built, "plugin:fs|stat");
  EXPECT_EQ(parse_plugin_command(built)->command, "stat");
}

TEST(CommandName, NotFoundNamesTheCommandAsSent) {
  // The trailing space is kept, hence the two spaces before "not found".
  EXPECT_EQ(command_not_found_text("Morvanta_health "), "Command Morvanta_health  not found");
  EXPECT_EQ(command_not_found_text("plugin:menu|popup"), "Command plugin:menu|popup not found");
}

}  // namespace
}  // namespace velquor
