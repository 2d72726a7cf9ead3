#pragma once
// A small file system of its own (tmpfs) mounted on a fresh folder, which a test can fill to
// the last byte and free again: the disk of a person whose disk is full. Mounting needs the
// right to mount (root); `mounted()` says whether it worked, `why_not()` why it did not. The
// file system is unmounted and its folder removed with the object.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace velquor::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes = 1u << 20);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

  // Takes every free byte with a filler file; false when it could not.
  bool fill();
  // Gives the filler's room back.
  void free_up();

 private:
  TempDir folder_{"velquor-small-fs"};
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace velquor::testing
