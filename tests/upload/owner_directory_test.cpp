// Attachment owner folders: their names and their removal with a session.
#include "commands/upload/owner_directory.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::commands::upload {
namespace {

TEST(OwnerFolders, NamesMapEveryOtherCharacterToOneUnderscore) {
  // The two bytes of the last character give a single underscore, so replacement goes by UTF-8
  // character and not by byte; the dot and the slash become one each.
  EXPECT_EQ(owner_folder_name("abc-XYZ_1.2/\xc3\xa9"), "abc-XYZ_1_2__");
  EXPECT_EQ(owner_folder_name("0f9c-Ab"), "0f9c-Ab");
  // Dots are replaced too, so an id of ".." cannot climb out of the attachments folder.
  EXPECT_EQ(owner_folder_name(".."), "__");
  EXPECT_EQ(owner_folder_name("\xe4\xbd\xa0\xf0\x9f\x98\x80 "), "___");
  EXPECT_EQ(attachment_owner_directory("/d", std::string("a/b")), fs::path("/d/.velquor/attachments/a_b"));
  // An empty id and a missing one both give the shared root itself, which is why deletion has to
  // treat an empty id apart.
  EXPECT_EQ(attachment_owner_directory("/d", std::string()), fs::path("/d/.velquor/attachments"));
  EXPECT_EQ(attachment_owner_directory("/d", std::nullopt), fs::path("/d/.velquor/attachments"));
}

TEST(OwnerFolders, DeletionRemovesOnlyARealOwnerFolder) {
  testing::TempDir dir;
  const fs::path root = dir / "work" / ".velquor" / "attachments";
  // Nothing exists yet: the result is a success holding false, not an error.
  auto absent = delete_attachment_owner_directory(dir / "work", std::string("s1"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  fs::create_directories(root / "s1" / "deep");
  std::ofstream(root / "s1" / "deep" / "a.png") << "x";
  fs::create_directories(root / "s2");
  auto removed = delete_attachment_owner_directory(dir / "work", std::string("s1"));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(root / "s1"));
  EXPECT_TRUE(fs::exists(root / "s2"));

  // With an empty id the target would be the root that holds every owner's folder, here still
  // including s2, so the call must fail and leave it in place.
  auto whole_root = delete_attachment_owner_directory(dir / "work", std::string());
  ASSERT_FALSE(whole_root);
  EXPECT_EQ(whole_root.error(), "Refusing to delete an invalid attachment owner directory");
  EXPECT_TRUE(fs::exists(root));

  fs::create_directories(dir / "elsewhere" / "keep");
  // The link sits where an owner folder would, but its target lies outside the root; it is
  // refused, and the target keeps its content.
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  auto linked = delete_attachment_owner_directory(dir / "work", std::string("linked"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Refusing to delete an invalid attachment owner directory");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));

  auto no_root = delete_attachment_owner_directory(dir / "other", std::string());
  ASSERT_TRUE(no_root);
  EXPECT_FALSE(*no_root) << "an empty owner id without an attachment root: nothing there";
}

}  // namespace
}  // namespace velquor::commands::upload
