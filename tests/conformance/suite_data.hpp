#pragma once
// Where the public conformance data lives: beside the project, in shared/conformance
// (the build's VELQUOR_CONFORMANCE_DIR). A missing folder is a failed test, never a pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velquor::testing {

inline std::filesystem::path conformance_path(const std::string& relative) {
  return std::filesystem::path(VELQUOR_CONFORMANCE_DIR) / relative;
}

// The whole file as bytes; fails the test when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velquor::testing

// Stops the test when the conformance data is not where the build expects it.
#define ASSERT_CONFORMANCE_DATA(path)                                                      \
  ASSERT_TRUE(std::filesystem::exists(path))                                               \
      << "conformance data missing: " << (path)                                            \
      << " (the suites live in shared/conformance beside the source tree; configure with " \
         "-DVELQUOR_CONFORMANCE_DIR=<folder> to point elsewhere)"
