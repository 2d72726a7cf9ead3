/*
 * Builds a private desktop in a temporary folder and points the process's XDG variables at it. The
 * first get() copies the fixture tree, links in the system's MIME database and sets the
 * environment; later calls return the same object. The fixture's applications write to a log in
 * that folder, which launches() polls and clear_launches() deletes. The folder is removed when the
 * process exits normally.
 */
#include "support/desktop_fixture.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/build_paths.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Copies the fixture, writing its own folder in place of "@ROOT@" in desktop entries.
void copy_fixture(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / entry.path().lexically_relative(from);
    // Tested before is_directory, which follows links: a link to a folder has to stay a link, with
    // its target text unchanged.
    if (entry.is_symlink()) {
      fs::create_symlink(fs::read_symlink(entry.path()), target);
    } else if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.path().extension() == ".desktop") {
      std::string text = read_all(entry.path());
      // Desktop entries need absolute paths, known only now: "@ROOT@/x" becomes
      // "/tmp/velquor-desktop.Ab12Cd/x" if that is the new folder.
      for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@"))
        text.replace(at, 6, to.string());
      std::ofstream(target, std::ios::binary) << text;
    } else {
      fs::copy_file(entry.path(), target);
      fs::permissions(target, fs::status(entry.path()).permissions());
    }
  }
}

}  // namespace

DesktopFixture& DesktopFixture::get() {
  static DesktopFixture fixture;
  return fixture;
}

DesktopFixture::DesktopFixture() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern holds the
  // real folder name afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velquor-desktop.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the fixture desktop");
  root_ = pattern;
  copy_fixture(fs::path(VELQUOR_SOURCE_DIR) / "tests/fixtures/desktop", root_);
  // The MIME database without the machine's own applications.
  fs::create_directories(root_ / "sys");
  fs::create_directory_symlink("/usr/share/mime", root_ / "sys/mime");
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // "sys" holds nothing but the MIME link, so lookups find types but none of the machine's desktop
  // entries.
  setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ / "sys").c_str(), 1);
  setenv("FIXTURE_LAUNCH_LOG", (root_ / "launches.log").c_str(), 1);
}

DesktopFixture::~DesktopFixture() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> DesktopFixture::launches(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(root_ / "launches.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // At the deadline the lines found so far are returned, so the result can be shorter than
    // `count`. A log not yet written reads as empty.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Removing a log that does not exist is no error, so this can be called before the first launch.
void DesktopFixture::clear_launches() const { fs::remove(root_ / "launches.log"); }

}  // namespace velquor::testing
