#include "utils/log.hpp"

#include <gtest/gtest.h>

TEST(LogSmoke, LevelNames) { EXPECT_EQ(velquor::log::level_name(velquor::log::Level::Warn), "WARN"); }
