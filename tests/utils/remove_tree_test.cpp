// Removing a directory tree through directory descriptors: everything inside goes, links
// are removed as entries and never followed, whatever they point at.
#include "utils/remove_tree.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::utils {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesEverythingInsideAndFollowsNoLink) {
  testing::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(outside / "deep" / "keep.txt") << "keep";

  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f.txt") << "x";
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  fs::create_symlink(dir / "missing", tree / "dangling");

  EXPECT_FALSE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));

  // A link as the path itself is removed as the link; its target stays.
  const fs::path link = dir / "link-to-outside";
  fs::create_directory_symlink(outside, link);
  EXPECT_FALSE(remove_tree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));

  // A path that ends in a separator names the folder itself.
  fs::create_directories(dir / "slash" / "x");
  EXPECT_FALSE(remove_tree((dir / "slash").string() + "/"));
  EXPECT_FALSE(fs::exists(dir / "slash"));
}

TEST(RemoveTree, MissingIsNoErrorAndFailuresAreReported) {
  testing::TempDir dir;
  EXPECT_FALSE(remove_tree(dir / "missing"));
  EXPECT_FALSE(remove_tree(dir / "missing-parent" / "child"));
  EXPECT_EQ(remove_tree(dir / "."), std::errc::invalid_argument);
  EXPECT_EQ(remove_tree(dir / ".."), std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(dir.path()));

  // A folder whose content cannot be removed reports the failure and keeps what it could not remove.
  fs::create_directories(dir / "locked" / "inner");
  std::ofstream(dir / "locked" / "inner" / "f") << "x";
  fs::permissions(dir / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  const bool enforced = ::access((dir / "locked" / "inner").c_str(), W_OK) != 0;  // root may write anyway
  const auto ec = remove_tree(dir / "locked");
  if (enforced) {
    EXPECT_EQ(ec, std::errc::permission_denied);
    EXPECT_TRUE(fs::exists(dir / "locked" / "inner" / "f"));
  } else {
    EXPECT_FALSE(ec);
    EXPECT_FALSE(fs::exists(dir / "locked"));
  }
  if (fs::exists(dir / "locked" / "inner")) fs::permissions(dir / "locked" / "inner", fs::perms::owner_all);
}

}  // namespace
}  // namespace velquor::utils
