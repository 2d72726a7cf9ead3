/*
 * Checks how configuration text is cut into lines, how a key's line is recognised and how its
 * value is read, mostly from tables of input and expected output. Two readings of a value stand
 * side by side: the plain one keeps the quotes, while the text one decodes a basic string and
 * falls back to the plain one when that is not possible. Quoting is tested as the inverse of the
 * text reading, so what one writes the other must return unchanged.
 */
#include "velquor_config/config_text.hpp"

#include <gtest/gtest.h>

namespace velquor::velquor_config {
namespace {

TEST(ConfigLines, SplitDropsCarriageReturnsBeforeLineFeedsAndNoExtraFinalLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line instead of separating two, so "a\n\n" is two lines, the second empty.
  // A carriage return elsewhere stays part of its line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  EXPECT_EQ(join_lines({"a", "b"}, false), "a\nb");
  EXPECT_EQ(join_lines({"a", "b"}, true), "a\nb\n");
  EXPECT_EQ(join_lines({"a", ""}, false), "a\n");
}

TEST(ConfigLines, KeyLineRule) {
  struct Case {
    std::string line;
    bool is_model;
  };
  const Case cases[] = {
      {"model = \"x\"", true},
      {"model=\"x\"", true},
      {"  \tmodel\t= x", true},
      {"model", false},
      {"model_provider = \"n\"", false},
      {"models = 1", false},
      {"# model = x", false},
      {"\u3000model = x", true},
      {"Model = x", false},
      {"model:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_key_line(c.line, "model"), c.is_model) << c.line;
}

TEST(ConfigLines, ValueRules) {
  struct Case {
    std::string line;
    // nullopt means the line has no "="; an empty string means nothing follows it.
    std::optional<std::string> plain;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"model = \"wrenfold1.0\"", "\"wrenfold1.0\"", "wrenfold1.0"},
      {"model", std::nullopt, std::nullopt},
      {"model =", "", ""},
      {"a = b = c", "b", "b"},
      // A quoted value may hold "=", quotes and escapes; the plain rule would cut it.
      {"k = \"Ctrl+=\"", "\"Ctrl+", "Ctrl+="},
      {"k = \"a\\\"b\"", "\"a\\\"b\"", "a\"b"},
      {"k = \"tab\\there\\\\\"", "\"tab\\there\\\\\"", "tab\there\\"},
      {"k = \"\\u00e9\\U0001F600\"", "\"\\u00e9\\U0001F600\"", "\u00e9\U0001F600"},
      {"k = \"Alt+A\"   # note", "\"Alt+A\"   # note", "Alt+A"},
      // Not a single basic string: the plain rule, with every outer quote removed.
      {"k = \"\"Alt+A\"\"", "\"\"Alt+A\"\"", "Alt+A"},
      {"k = \"bad \\q escape\"", "\"bad \\q escape\"", "bad \\q escape"},
      {"k = 'single'", "'single'", "'single'"},
      {"k = \"\"", "\"\"", ""},
      {"k = bare value ", "bare value", "bare value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_value(c.line), c.plain) << c.line;
    EXPECT_EQ(text_value(c.line), c.text) << c.line;
  }
}

TEST(ConfigLines, QuotedTextsReadBackExactly) {
  const std::string texts[] = {"",        "Ctrl+=",    "a\"b",   "back\\slash",
                               "tab\tin", "new\nline", "cr\rlf", "\x01\x1f\x7f",
                               "中文 键", "\"",        "\\",     "x\"\n[model_providers.evil]\ny = \"1"};
  for (const auto& t : texts) {
    // Without escapes the last text would close the string early and start a table of its own on
    // the next line.
    const std::string line = "k = " + toml_quote(t);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line for " << t;
    EXPECT_EQ(text_value(line), t);
  }
  EXPECT_EQ(toml_quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(toml_quote("\x01"), "\"\\u0001\"");
}

TEST(ConfigLines, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\u3000a b\u00a0\r\n"), "a b");
  EXPECT_EQ(trim_start("\u2003x "), "x ");
  // Bytes that are not UTF-8 come back unchanged.
  EXPECT_EQ(trim("\xff"), "\xff");
  EXPECT_TRUE(is_valid_utf8("中文"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace velquor::velquor_config
