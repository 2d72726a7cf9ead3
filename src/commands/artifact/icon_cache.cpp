/*
 * Keeps rendered application icons on disk and renders only on a miss. cached_icon examines the
 * source, derives the file name from its path, modification time and index, and returns a usable
 * file of that name at once; otherwise it calls render and hands the bytes to install. Callers
 * share no lock: they meet in the cache directory, where a rename makes a complete file appear in
 * one step.
 */
#include "commands/artifact/icon_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "assets/siphash.hpp"
#include "utils/fd_io.hpp"

namespace velquor::commands::artifact {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// Process-wide: with the process id it makes every temporary name distinct.
std::atomic<std::uint64_t> temp_counter{0};

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes the bytes to a fresh temporary file beside `final_path`, flushed to disk, and
// renames it over the final name.
bool install(const fs::path& final_path, const std::vector<std::uint8_t>& png) {
  // The temporary file sits in the final file's directory because rename cannot cross file
  // systems.
  const fs::path temp = final_path.parent_path() / fmt::format(".{}.{}.{}.tmp", final_path.filename().string(),
                                                               ::getpid(), temp_counter.fetch_add(1));
  // O_EXCL refuses a name that already exists. That failure returns before the unlink below, which
  // therefore removes only a file this call created.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      utils::write_all(fd, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), final_path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  utils::sync_directory(final_path.parent_path());
  return true;
}

}  // namespace

std::uint64_t to_filetime(std::int64_t seconds, std::int64_t nanoseconds) {
  // The offset is added in seconds before scaling, and a rest below 100 ns is dropped: 1 s and 250
  // ns give (1 + 11644473600) * 10000000 + 2 = 116444736010000002.
  return static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * 10'000'000 + nanoseconds / 100);
}

std::string icon_file_name(const std::string& source_path, std::uint64_t filetime, std::int32_t index) {
  std::vector<std::uint8_t> message(source_path.begin(), source_path.end());
  // 0xff never occurs in UTF-8, so it marks where the path ends and the numbers begin.
  message.push_back(0xff);
  append_le(message, filetime, 8);
  append_le(message, static_cast<std::uint32_t>(index), 4);
  return fmt::format("{:016x}.png", assets::siphash13_64(0, 0, message));
}

bool is_usable_png(const fs::path& file) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer. fstat then examines the
  // opened file itself, so the check and the read concern the same file even if the name is
  // replaced meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::array<std::uint8_t, kPngSignature.size()> head{};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::read(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) && head == kPngSignature;
  ::close(fd);
  return ok;
}

std::optional<fs::path> cached_icon(const fs::path& cache_dir, const std::string& source_path, std::int32_t index,
                                    const RenderPng& render) {
  if (cache_dir.empty()) return std::nullopt;
  struct stat source {};
  if (::stat(source_path.c_str(), &source) != 0) return std::nullopt;
  const fs::path icon =
      cache_dir / icon_file_name(source_path, to_filetime(source.st_mtim.tv_sec, source.st_mtim.tv_nsec), index);
  if (is_usable_png(icon)) return icon;

  auto png = render();
  if (!png) return std::nullopt;
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) return std::nullopt;
  if (install(icon, *png)) return icon;
  // Another worker may have placed the same icon meanwhile.
  if (is_usable_png(icon)) return icon;
  return std::nullopt;
}

}  // namespace velquor::commands::artifact
