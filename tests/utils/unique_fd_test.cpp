// One owner per descriptor: it is closed once, when its last owner lets go of it, and never
// while another owner still uses it.
#include "utils/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace velquor::utils {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerLetsGo) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    auto& same = third;
    third = std::move(same);  // a move onto itself keeps the descriptor
    EXPECT_TRUE(is_open(raw));
    EXPECT_EQ(third.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, AssignmentAndResetCloseTheOldDescriptorOnly) {
  const int a = open_null(), b = open_null();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  UniqueFd held(a);
  held = UniqueFd(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  held.reset(b);  // the same descriptor again stays open
  EXPECT_TRUE(is_open(b));
  held.reset();
  EXPECT_FALSE(is_open(b));
  EXPECT_FALSE(held);
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverAndCloseReportsFailures) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd held(raw);
    EXPECT_EQ(held.release(), raw);
  }
  EXPECT_TRUE(is_open(raw));

  UniqueFd owner(raw);
  EXPECT_FALSE(owner.close());
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(owner);
  EXPECT_FALSE(owner.close()) << "closing an empty owner is no failure";

  // A descriptor closed behind its owner's back is reported.
  const int stolen = open_null();
  UniqueFd fooled(stolen);
  ASSERT_EQ(::close(stolen), 0);
  EXPECT_EQ(fooled.close(), std::error_code(EBADF, std::generic_category()));
}

}  // namespace
}  // namespace velquor::utils
