#pragma once

#include <gtest/gtest.h>

#include <csignal>

namespace velquor::morvanta::testing {

// Writing to an engine that has ended must give EPIPE, not end the test program: the program
// ignores SIGPIPE at start-up, and so does every test program that includes this, once.
class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
inline const auto* const kIgnoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

}  // namespace velquor::morvanta::testing
