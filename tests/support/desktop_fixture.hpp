#pragma once
// A stand-in desktop for tests of application lookups: a private XDG data folder with
// desktop entries, their mimeinfo.cache and an icon theme, a mimeapps.list of defaults,
// and recording applications that note every start in a log. Built from
// tests/fixtures/desktop once per process, before the first lookup: the desktop's
// application index is read once per process.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velquor::testing {

class DesktopFixture {
 public:
  // The process's fixture desktop; the environment points at it from the first call on.
  static DesktopFixture& get();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path desktop_entry(const std::string& id) const { return root_ / "data/applications" / id; }

  // The lines the recording applications wrote ("<program> <arguments>"), waiting up to
  // `limit` until at least `count` are there.
  std::vector<std::string> launches(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear_launches() const;

 private:
  DesktopFixture();
  ~DesktopFixture();
  std::filesystem::path root_;
};

}  // namespace velquor::testing
