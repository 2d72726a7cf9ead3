/*
 * Unpacks a ZIP package in two passes: the first turns the entries into a plan and refuses bad
 * names or types, the second creates folders and writes files from that plan. Both passes use the
 * same open archive, and one byte budget runs through all the writes. An error ends the work at
 * once and leaves the partial destination to the caller.
 */
#include "plugins/updater/package_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "utils/fd_io.hpp"

namespace velquor::plugins::updater {
namespace {

namespace fs = std::filesystem;

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Entry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The Unix file type an entry declares (0 when the archive names none).
mode_t unix_mode(zip_t* archive, zip_uint64_t index) {
  // ZIP files made on Unix keep the file mode in the upper 16 bits of the attributes: 0x81A40000
  // shifted by 16 is 0x81A4, octal 0100644, a regular file. Other systems' attributes mean
  // something else and give 0.
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  return system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
}

// The budget is passed by reference and shrinks across entries. It counts the bytes really
// unpacked, so a false size in the archive does not get round it.
Result<void> write_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, bool executable,
                         std::uint64_t& budget) {
  Entry entry(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!entry) return std::unexpected(fmt::format("cannot read {}", target.filename().string()));
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first, and
  // O_NOFOLLOW refuses a link as the last component.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}", target.string()));
  std::vector<char> block(1 << 16);
  Result<void> result;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), block.data(), block.size());
    if (got < 0) {
      result = std::unexpected(std::string("the archive is damaged"));
      break;
    }
    if (got == 0) break;
    // Comparing before subtracting matters because the budget is unsigned: with 10 bytes left,
    // taking off a block of 100 would wrap to a huge number.
    if (static_cast<std::uint64_t>(got) > budget) {
      result = std::unexpected(std::string("the archive unpacks too large"));
      break;
    }
    budget -= static_cast<std::uint64_t>(got);
    if (!utils::write_all(fd, std::string_view(block.data(), static_cast<std::size_t>(got)))) {
      result = std::unexpected(fmt::format("cannot write {}", target.string()));
      break;
    }
  }
  // The loop leaves by break, not return, so the descriptor is closed on failure too. The flush is
  // tried only after a complete write, which keeps the first error as the answer.
  if (result && ::fsync(fd) != 0) result = std::unexpected(fmt::format("cannot write {}", target.string()));
  ::close(fd);
  return result;
}

}  // namespace

// One trailing slash is dropped, so "a/b/" gives a/b. "/" becomes empty and is refused, as are
// "a//b" and "a/../b".
Result<fs::path> safe_entry_path(std::string_view name) {
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("refused archive entry {}", name));
  fs::path out;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last part is seen: "a//" is cut to "a/", start reaches
  // 2, equal to the size, and the empty part is refused.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return std::unexpected(fmt::format("refused archive entry {}", name));
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

Result<void> extract_package(const fs::path& archive_path, const fs::path& destination) {
  int error = 0;
  // Releasing with zip_discard closes the archive without writing anything back to it.
  Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
  if (!archive) return std::unexpected(std::string("the archive is damaged"));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxEntries)
    return std::unexpected(std::string("the archive has too many entries"));

  // Every name is checked before anything is written.
  struct Planned {
    zip_uint64_t index;
    fs::path path;
    bool directory;
    bool executable;
  };
  std::vector<Planned> plan;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!raw) return std::unexpected(std::string("the archive is damaged"));
    const std::string_view name(raw);
    const auto path = TRY(safe_entry_path(name));
    const mode_t mode = unix_mode(archive.get(), i);
    const mode_t type = mode & S_IFMT;
    const bool directory = name.ends_with('/');
    // An entry without a declared type passes. Otherwise the type must agree with the trailing
    // slash, so a symbolic link is refused, and so is "bin/" declared as a regular file.
    if (type != 0 && type != (directory ? S_IFDIR : S_IFREG))
      return std::unexpected(fmt::format("refused archive entry {}", name));
    // Only the owner's execute bit is kept: 0700 is created as 0755 and 0600 as 0644, both before
    // the umask.
    plan.push_back({i, path, directory, (mode & 0100) != 0});
  }

  std::error_code ec;
  if (fs::exists(destination, ec)) return std::unexpected(fmt::format("{} already exists", destination.string()));
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", destination.string(), ec.message()));
  std::uint64_t budget = kMaxUnpackedBytes;
  for (const Planned& p : plan) {
    // Files need not follow their folder's entry: "bin/tool" creates bin, and a later "bin/" finds
    // it there without an error.
    const fs::path target = destination / p.path;
    // Parents are created from the checked names only; none of them can be a link, since
    // nothing but plain files and folders is ever written here.
    fs::create_directories(p.directory ? target : target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.string(), ec.message()));
    if (!p.directory) TRY(write_entry(archive.get(), p.index, target, p.executable, budget));
  }
  utils::sync_directory(destination);
  return {};
}

}  // namespace velquor::plugins::updater
