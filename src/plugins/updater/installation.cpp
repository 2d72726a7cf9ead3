/*
 * Installs a package as a new version folder beside the old one, then moves the `current` link to
 * it. The order carries the crash protection: unpack and check under a temporary name, rename into
 * place, write the record, switch the link. At the next start the running version compares itself
 * with the record and, on a match, clears away the other versions.
 */
#include "plugins/updater/installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/semantic_version.hpp"
#include "plugins/updater/package_archive.hpp"
#include "utils/fd_io.hpp"
#include "utils/remove_tree.hpp"
#include "utils/replace_file.hpp"

namespace velquor::plugins::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// stat follows links, so the type and the owner's execute bit are those of the file a link leads
// to. A missing file counts as not regular.
bool regular_file(const fs::path& p, bool executable) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!executable || (st.st_mode & S_IXUSR));
}

}  // namespace

// Works on the path text alone: /a/versions/1.2.0/velquor gives /a, while /a/bin/velquor gives
// none because the grandparent folder is not named versions.
std::optional<fs::path> installation_root_of(const fs::path& executable) {
  const fs::path version_dir = executable.parent_path();
  if (version_dir.parent_path().filename() != "versions") return std::nullopt;
  return version_dir.parent_path().parent_path();
}

fs::path current_executable(const fs::path& root) { return root / "current" / "velquor"; }

Result<void> install_version(const fs::path& root, const std::string& version, const fs::path& archive,
                             const std::function<void(std::string_view)>& observe) {
  auto step = [&](std::string_view name) {
    if (observe) observe(name);
  };
  // The version becomes a folder name below, so it is parsed before a path is built from it.
  if (!context::parse_semantic_version(version)) return std::unexpected(fmt::format("invalid version {}", version));
  const fs::path versions = root / "versions";
  const fs::path unpacked = versions / (version + ".tmp");
  const fs::path target = versions / version;
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", versions.string(), ec.message()));
  (void)utils::remove_tree(unpacked);
  // A folder left by an interrupted install had to go first, since extract_package refuses a
  // destination that exists.
  if (auto done = extract_package(archive, unpacked); !done) {
    (void)utils::remove_tree(unpacked);
    return done;
  }
  step("unpacked");
  for (const char* name : {"velquor", "morvanta"}) {
    if (!regular_file(unpacked / name, true)) {
      (void)utils::remove_tree(unpacked);
      return std::unexpected(fmt::format("the update package has no {} program", name));
    }
  }
  // The executable is nothing without its desktop module.
  if (!regular_file(unpacked / kDesktopModuleName, false)) {
    (void)utils::remove_tree(unpacked);
    return std::unexpected(fmt::format("the update package has no {} module", kDesktopModuleName));
  }
  step("checked");
  const fs::path current_link = root / "current";
  const fs::path running = fs::read_symlink(current_link, ec);
  // A link to versions/1.4.0 gives "1.4.0". On a first install there is no link to read, and the
  // empty text is recorded as the previous version.
  const std::string previous = ec ? std::string() : running.filename().string();
  // This must stand before the removal of the target: for the version in use, that removal would
  // delete the folder `current` points to.
  if (previous == version) {
    (void)utils::remove_tree(unpacked);
    return std::unexpected(fmt::format("version {} is already installed", version));
  }
  (void)utils::remove_tree(target);
  // The target was cleared because a folder cannot be renamed over one that has contents. Syncing
  // the parent afterwards puts the new name on disk before the link refers to it.
  fs::rename(unpacked, target, ec);
  if (ec) return std::unexpected(fmt::format("cannot place version {}: {}", version, ec.message()));
  utils::sync_directory(versions);
  step("placed");
  // The record is written before the switch. After a crash between the two, the old version
  // starts, finds another version recorded and removes nothing.
  const json record = {{"previous", previous}, {"installed", version}};
  auto recorded = utils::replace_file(root / "update.json", root / "update.json.tmp", record.dump());
  if (!recorded) return std::unexpected(utils::replace_failure_text(recorded.error(), "update record"));
  step("recorded");
  // The link is made under a second name, cleared of leftovers first, because creating a link
  // fails where one exists. Its target is relative to the root, so it still resolves if the whole
  // folder is moved.
  const fs::path new_link = root / "current.new";
  fs::remove(new_link, ec);
  fs::create_symlink(fs::path("versions") / version, new_link, ec);
  if (ec) return std::unexpected(fmt::format("cannot switch to version {}: {}", version, ec.message()));
  fs::rename(new_link, current_link, ec);
  if (ec) return std::unexpected(fmt::format("cannot switch to version {}: {}", version, ec.message()));
  utils::sync_directory(root);
  step("switched");
  return {};
}

void finish_started_update(const fs::path& root, const std::string& running_version) {
  std::ifstream in(root / "update.json");
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a missing or broken record into a discarded value, and the
  // function then leaves everything in place.
  const json record = json::parse(text.str(), nullptr, false);
  if (record.is_discarded() || !record.is_object() || record.value("installed", "") != running_version) return;
  std::error_code ec;
  // Whatever is not named like the running version goes, including a leftover .tmp folder. The
  // record is removed last, so an interrupted clean-up is repeated at the next start.
  for (fs::directory_iterator it(root / "versions", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != running_version) (void)utils::remove_tree(it->path());
  fs::remove(root / "update.json", ec);
}

void finish_installed_update(const std::string& running_version) {
  std::error_code ec;
  // The kernel's link names the real file, with `current` already resolved to versions/<version>,
  // which is the form installation_root_of needs.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  if (const auto root = installation_root_of(exe)) finish_started_update(*root, running_version);
}

}  // namespace velquor::plugins::updater
