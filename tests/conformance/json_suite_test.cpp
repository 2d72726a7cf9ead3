// The strict JSON reader against the JSON parsing test suite: every file named y_ accepted
// (except those our repeated-key policy refuses), every n_ refused, every i_ answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conformance/suite_data.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::json {
namespace {

namespace fs = std::filesystem;
using velquor::testing::conformance_path;
using velquor::testing::read_bytes;

// Valid JSON that repeats a key in one object: the reader refuses it on purpose, since a
// record whose meaning depends on which copy wins is not one we want to act on.
const std::set<std::string> kRefusedByRepeatedKeyPolicy = {
    "y_object_duplicated_key.json",
    "y_object_duplicated_key_and_value.json",
};

// The suite's files whose name starts with `prefix`, sorted.
std::vector<fs::path> suite_files(char prefix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(conformance_path("json/test_parsing"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == prefix && name[1] == '_' && name.ends_with(".json")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class JsonTestSuite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_CONFORMANCE_DATA(conformance_path("json/test_parsing")); }
};

TEST_F(JsonTestSuite, AcceptsEveryValidFileButRepeatedKeys) {
  const auto files = suite_files('y');
  ASSERT_GE(files.size(), 90u) << "the suite looks incomplete";
  std::size_t refused_by_policy = 0;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    const std::string text = read_bytes(file);
    const auto sorted = parse_strict(text);
    const auto ordered = parse_strict_ordered(text);
    if (kRefusedByRepeatedKeyPolicy.contains(name)) {
      ++refused_by_policy;
      ASSERT_FALSE(sorted.has_value()) << name;
      EXPECT_TRUE(sorted.error().starts_with("duplicate field")) << name << ": " << sorted.error();
      EXPECT_FALSE(ordered.has_value()) << name;
      continue;
    }
    EXPECT_TRUE(sorted.has_value()) << name << ": " << (sorted ? "" : sorted.error());
    EXPECT_TRUE(ordered.has_value()) << name;
  }
  EXPECT_EQ(refused_by_policy, kRefusedByRepeatedKeyPolicy.size()) << "a listed exception is not in the suite";
}

TEST_F(JsonTestSuite, RefusesEveryInvalidFile) {
  const auto files = suite_files('n');
  ASSERT_GE(files.size(), 180u) << "the suite looks incomplete";
  for (const auto& file : files) {
    const std::string text = read_bytes(file);
    const auto sorted = parse_strict(text);
    EXPECT_FALSE(sorted.has_value()) << file.filename().string() << " was accepted";
    if (!sorted) {
      EXPECT_FALSE(sorted.error().empty()) << file.filename().string();
    }
    EXPECT_FALSE(parse_strict_ordered(text).has_value()) << file.filename().string();
  }
}

// Either answer is allowed; both readers give the same one and an error has a text.
TEST_F(JsonTestSuite, AnswersEveryOpenCaseWithoutACrash) {
  const auto files = suite_files('i');
  ASSERT_GE(files.size(), 30u) << "the suite looks incomplete";
  for (const auto& file : files) {
    const std::string text = read_bytes(file);
    const auto sorted = parse_strict(text);
    EXPECT_EQ(sorted.has_value(), parse_strict_ordered(text).has_value()) << file.filename().string();
    if (!sorted) {
      EXPECT_FALSE(sorted.error().empty()) << file.filename().string();
    }
  }
}

}  // namespace
}  // namespace velquor::json
