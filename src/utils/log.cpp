/*
 * Appends formatted lines to one process-wide file and rotates it by size. A record first passes a
 * lock-free level check, is formatted outside the lock, and then takes the sink's mutex for the
 * rotation test and the write. Opening a file publishes its level and closing resets it to zero,
 * so records are dropped early while no file is open.
 */
#include "utils/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace velquor::log {
namespace {

// The mutex guards the other fields; fd is -1 while no file is open, and size tracks the file's
// length so that a write needs no fstat.
struct Sink {
  std::mutex mutex;
  FileSettings settings;
  std::filesystem::path path;
  int fd = -1;
  std::uint64_t size = 0;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

// The level below which nothing is formatted; 0 while no file is open.
std::atomic<int> g_level{0};

int open_log_fd(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void rotate_locked(Sink& s) {
  const auto rotated = s.path.parent_path() / rotated_file_name(s.settings.file_name, std::chrono::system_clock::now());
  std::error_code ec;
  // Rotated names resolve to one second, so a second rotation within it finds its name taken;
  // moving that file aside keeps the rename below from replacing it.
  if (std::filesystem::exists(rotated, ec)) {
    auto bak = rotated;
    bak += ".bak";
    std::filesystem::rename(rotated, bak, ec);
  }
  ::close(s.fd);
  s.fd = -1;
  std::filesystem::rename(s.path, rotated, ec);
  s.fd = open_log_fd(s.path);
  struct stat st {};
  // Read back, not assumed zero: if the rename failed, this is the old file again with its old
  // length.
  s.size = (s.fd >= 0 && ::fstat(s.fd, &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void write_all(int fd, const char* data, size_t len) {
  // One call may take only part of the buffer, so the rest is offered again; errors other than
  // EINTR drop it.
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_log_record(Level level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  // Rounding down keeps millis in 0 to 999 even before 1970: -250 ms gives second -1 and 750 ms.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign is split off so both parts print positive: -12600 seconds is -210 minutes, printed as
  // -03:30.
  const char sign = offset_minutes < 0 ? '-' : '+';
  const long abs_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}][{}][{}] {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, sign,
                     abs_minutes / 60, abs_minutes % 60, level_name(level), target, message);
}

std::string rotated_file_name(std::string_view file_name, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", file_name, utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

void open_file(const FileSettings& settings) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.settings = settings;
  std::error_code ec;
  std::filesystem::create_directories(settings.directory, ec);
  ::chmod(settings.directory.c_str(), 0700);
  s.path = settings.directory / settings.file_name;
  s.fd = open_log_fd(s.path);
  struct stat st {};
  s.size = (s.fd >= 0 && ::fstat(s.fd, &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
  g_level.store(s.fd >= 0 ? static_cast<int>(settings.level) : 0);
}

void close_file() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // A writer already past the level check still stops at the fd test in write.
  g_level.store(0);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

std::filesystem::path current_file_path() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  return s.path;
}

bool enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_log_record(level, target, message, std::chrono::system_clock::now());
  line.push_back('\n');
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd < 0) return;
  // With a limit of 100, size 90 and a 20-byte line rotate first; an empty file takes a line of
  // any length.
  if (s.size > 0 && s.size + line.size() > s.settings.max_bytes) rotate_locked(s);
  if (s.fd < 0) return;
  write_all(s.fd, line.data(), line.size());
  s.size += line.size();
}

}  // namespace velquor::log
