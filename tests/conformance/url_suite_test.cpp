// The skill URL parser against the URL Standard's test data, for the inputs it is made for:
// absolute URLs of a special scheme other than file whose result does not depend on a base.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "conformance/suite_data.hpp"
#include "experts/skill_url.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::experts {
namespace {

using velquor::testing::conformance_path;
using velquor::testing::read_bytes;

// The text after the parser's first clean-up: leading and trailing C0 controls and spaces
// trimmed, tabs and newlines removed.
std::string cleaned(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

struct SchemeSplit {
  std::string scheme;  // lowercased; empty when the input has none
  std::string rest;    // what follows the ':'
};

SchemeSplit split_scheme(std::string_view raw) {
  const std::string input = cleaned(raw);
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (input.empty() || !alpha(input[0])) return {};
  std::size_t i = 0;
  std::string scheme;
  for (; i < input.size(); ++i) {
    const char c = input[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (i >= input.size() || input[i] != ':') return {};
  return {scheme, input.substr(i + 1)};
}

// A special scheme other than file, and a result that ignores the base: a base of the same
// scheme makes "http:x" relative to it, unless "//" follows the colon.
bool within_contract(const nlohmann::json& test) {
  static const std::set<std::string> kSchemes = {"http", "https", "ws", "wss", "ftp"};
  const auto input = split_scheme(test["input"].get<std::string>());
  if (!kSchemes.contains(input.scheme)) return false;
  if (!test.contains("base") || test["base"].is_null()) return true;
  const auto base = split_scheme(test["base"].get<std::string>());
  return base.scheme != input.scheme || input.rest.starts_with("//");
}

std::string pathname(const ParsedUrl& url) {
  std::string out;
  for (const auto& segment : url.path) out += "/" + segment;
  return out;
}

TEST(UrlTestData, AgreesOnEveryAbsoluteSpecialUrl) {
  const auto file = conformance_path("url/urltestdata.json");
  ASSERT_CONFORMANCE_DATA(file);
  const auto data = velquor::json::parse_strict(read_bytes(file));
  ASSERT_TRUE(data.has_value()) << data.error();
  std::size_t checked = 0;
  std::size_t failures_expected = 0;
  for (const auto& test : *data) {
    if (!test.is_object() || !within_contract(test)) continue;  // strings are section comments
    ++checked;
    const std::string input = test["input"].get<std::string>();
    SCOPED_TRACE("input: " + input);
    const auto url = parse_url(input);
    if (test.value("failure", false)) {
      ++failures_expected;
      EXPECT_FALSE(url.has_value()) << "accepted as " << url->href;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused; expected " << test["href"];
      continue;
    }
    EXPECT_EQ(url->href, test["href"].get<std::string>());
    EXPECT_EQ(url->host, test["hostname"].get<std::string>());
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", test["port"].get<std::string>());
    EXPECT_EQ(pathname(*url), test["pathname"].get<std::string>());
  }
  // Guards against a selection that silently shrinks to nothing.
  EXPECT_GE(checked, 300u);
  EXPECT_GE(failures_expected, 50u);
  std::printf("checked %zu URL cases, %zu of them expected failures\n", checked, failures_expected);
}

}  // namespace
}  // namespace velquor::experts
