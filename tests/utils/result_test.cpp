#include "utils/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void> check_even(int value) {
  if (value % 2 != 0) return std::unexpected("odd: " + std::to_string(value));
  return {};
}

// Adds two digits; every step that fails ends the function with that step's error.
Result<int> add_even_digits(char a, char b, std::vector<std::string>& steps) {
  const int x = TRY(parse_digit(a));
  steps.push_back("parsed a");
  TRY(check_even(x));
  steps.push_back("checked a");
  const int y = TRY(parse_digit(b));
  steps.push_back("parsed b");
  return x + y;
}

TEST(ResultTest, TryYieldsTheValueOrReturnsTheFirstErrorWithoutRunningLaterSteps) {
  struct Case {
    char a, b;
    std::optional<int> sum;
    std::string error;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {'2', '5', 7, "", {"parsed a", "checked a", "parsed b"}},
      {'x', '5', std::nullopt, "not a digit: x", {}},
      {'3', '5', std::nullopt, "odd: 3", {"parsed a"}},
      {'4', '?', std::nullopt, "not a digit: ?", {"parsed a", "checked a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    const auto result = add_even_digits(c.a, c.b, steps);
    SCOPED_TRACE(std::string(1, c.a) + c.b);
    if (c.sum) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.sum);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(steps, c.steps);
  }
}

Result<std::unique_ptr<int>> make_owned(int value) { return std::make_unique<int>(value); }

Result<int> unwrap_owned(int value) {
  auto owned = TRY(make_owned(value));  // a move-only value is moved out, not copied
  return *owned + 1;
}

// A result of another error type passes its error on unchanged.
Result<int, int> failing_code() { return std::unexpected(42); }
Result<void, int> forward_code() {
  TRY(failing_code());
  return {};
}

TEST(ResultTest, TryMovesMoveOnlyValuesAndKeepsOtherErrorTypes) {
  EXPECT_EQ(unwrap_owned(4).value(), 5);
  const auto forwarded = forward_code();
  ASSERT_FALSE(forwarded.has_value());
  EXPECT_EQ(forwarded.error(), 42);
}

// A plain std::expected converts, so code that still spells the standard type works with it.
TEST(ResultTest, ConvertsFromAndToTheStandardExpected) {
  std::expected<int, std::string> standard = 3;
  Result<int> wrapped = standard;
  EXPECT_EQ(*wrapped, 3);
  std::expected<int, std::string> back = wrapped;
  EXPECT_EQ(*back, 3);
  Result<int> failed = std::expected<int, std::string>(std::unexpected("no"));
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace velquor
