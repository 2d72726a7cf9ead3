// Conversations, rollout files and small helpers of the stand-in engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "engine.hpp"

namespace standin {

// Built on the first call, which the language makes safe across threads. The contents are not
// covered by that: callers lock the store's mutex for the maps.
Store& store() {
  static Store instance;
  return instance;
}

namespace {

// Writes every byte; answers the errno of a refused write, 0 when all went.
int write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take only part of the bytes, so each round continues after those already
    // written.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and would repeat forever, so it is reported as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The engine's words for a failed write, as its runtime words an errno.
std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Appends to a rollout file as a full disk allows: the file is created, its bytes are refused.
std::string append_rollout_bytes(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  // The error is kept in a variable because close() may change errno before the text is made.
  const int error = disk_full() ? ENOSPC : write_all(fd, bytes);
  ::close(fd);
  return error == 0 ? std::string() : errno_text(error);
}

// Scans line by line rather than parsing TOML, and returns the first usable value, or empty text
// when there is none or the file cannot be opened.
std::string read_model(const fs::path& config) {
  std::ifstream in(config);
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 5, "model") != 0) continue;
    // The character after the word must be a blank or "=", so a key such as model_provider is not
    // taken for model.
    const char next = line.size() > start + 5 ? line[start + 5] : '\0';
    if (next != ' ' && next != '\t' && next != '=') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Trims blanks and quotes from both ends: for model = "abc" the text after "=" has a = 2 and b
    // = 4, so three characters, abc, are returned.
    auto a = value.find_first_not_of(" \t\"");
    auto b = value.find_last_not_of(" \t\"\r");
    if (a == std::string::npos) continue;
    return value.substr(a, b - a + 1);
  }
  return {};
}

}  // namespace

void init_store() {
  auto& s = store();
  std::string home = std::getenv("MORVANTA_HOME") ? std::getenv("MORVANTA_HOME") : "";
  // Without MORVANTA_HOME the folder is .velquor under HOME, or under the current directory when
  // HOME is unset too.
  if (home.empty()) home = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.velquor";
  // No shell has expanded the tilde here: with HOME=/home/u, "~/x" becomes "/home/u/x".
  if (home.starts_with("~")) home = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + home.substr(1);
  s.data_dir = fs::path(home) / ".morvanta";
  if (auto model = read_model(s.data_dir / "config.toml"); !model.empty()) s.default_model = model;
}

bool disk_full() {
  // The name is read once, but the file is looked up on each call, so a test can fill and free the
  // disk while the engine runs.
  static const char* switch_file = std::getenv("MORVANTA_STANDIN_DISK_FULL");
  struct stat info {};
  return switch_file && *switch_file && ::stat(switch_file, &info) == 0;
}

std::string append_record(const std::string& path, const json& record) {
  // Compact output escapes line feeds inside strings, which keeps a record on one line; the
  // replace handler stops invalid UTF-8 from throwing.
  return append_rollout_bytes(path, record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

std::string append_bytes(const std::string& path, const std::string& bytes) {
  return append_rollout_bytes(path, bytes);
}

// Blank and unreadable lines are skipped, and the first readable object decides: if it is not a
// session_meta, the rest of the file is not searched. A missing file gives none.
std::optional<json> read_session_meta(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    if (record.value("type", "") == "session_meta" && record.contains("payload")) return record["payload"];
    return std::nullopt;
  }
  return std::nullopt;
}

std::string read_preview(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || record.value("type", "") != "event_msg") continue;
    // Since the record is not const, a missing payload reads as null and fails the object test
    // below.
    const auto& payload = record["payload"];
    if (payload.is_object() && payload.value("type", "") == "user_message") return payload.value("message", "");
  }
  return {};
}

void Wire::send(const json& message) { raw(serialise(message) + "\n"); }

std::string Wire::serialise(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void WireBurst::add_line(std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) lines_.append(part);
  lines_.push_back('\n');
  // Tested only after a whole line is in, so a flush never splits a line; the buffer may pass the
  // limit by the length of the last one.
  if (lines_.size() >= kBurstBytes) flush();
}

void WireBurst::flush() {
  if (lines_.empty()) return;
  wire().raw(lines_);
  lines_.clear();
}

void Wire::raw(const std::string& bytes) {
  if (g_hung) return;
  // Held for the whole call, so bytes from other threads cannot come between even when write_all()
  // needs several writes.
  std::lock_guard lock(write_mutex_);
  (void)write_all(1, bytes);
}

std::optional<json> Wire::request(const std::string& method, const json& params, const std::atomic<bool>& cancelled,
                                  std::condition_variable& wake, std::mutex& wake_mutex) {
  auto waiter = std::make_shared<Waiter>();
  waiter->wake = &wake;
  waiter->mutex = &wake_mutex;
  std::uint64_t id;
  {
    std::lock_guard lock(pending_mutex_);
    id = next_id_++;
    // Registered before the request is sent; otherwise a fast answer would find no waiter and
    // deliver() would drop it.
    pending_[id] = waiter;
  }
  send(json{{"id", id}, {"method", method}, {"params", params}});
  std::unique_lock lock(wake_mutex);
  // The locks are taken in the order wake_mutex, then pending_mutex_, as in deliver(); reversing
  // either side could deadlock. Whoever sets cancelled must also notify wake, or the wait goes on.
  wake.wait(lock, [&] {
    std::lock_guard p(pending_mutex_);
    return waiter->answer.has_value() || cancelled.load();
  });
  std::lock_guard p(pending_mutex_);
  pending_.erase(id);
  // An answer that has arrived is returned even if cancelled is set as well. With the entry
  // erased, a later answer is ignored.
  return waiter->answer;
}

void Wire::deliver(std::uint64_t id, json answer) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // a late or repeated answer
    waiter = it->second;
  }
  {
    // Holding the waiter's mutex while storing the answer keeps the notification from falling
    // between the other thread's test and its sleep.
    std::lock_guard wake_lock(*waiter->mutex);
    std::lock_guard lock(pending_mutex_);
    waiter->answer = std::move(answer);
  }
  waiter->wake->notify_all();
}

Wire& wire() {
  static Wire instance;
  return instance;
}

void trace(const std::string& line) {
  static const char* path = std::getenv("MORVANTA_STANDIN_TRACE");
  if (!path || !*path) return;
  // Opened and closed for each line, with O_APPEND placing it at the end; a file that cannot be
  // opened is skipped silently.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)write_all(fd, line + "\n");
  ::close(fd);
}

std::string now_rfc3339() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and fraction come from the same count, so they cannot disagree: 1500 ms gives second 1
  // and ".500".
  const std::time_t seconds = ms / 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

std::string new_id(const char* prefix) {
  // The generator's state is shared by all threads and has no locking of its own.
  static std::mutex mutex;
  static std::mt19937_64 random(std::random_device{}());
  std::lock_guard lock(mutex);
  // The two 64-bit values supply 32 hex digits: 8, 4 and 4 from a, then 4 and 12 from b.
  const auto a = random(), b = random();
  return fmt::format("{}{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", prefix, a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                     b & 0xFFFFFFFFFFFFull);
}

std::string fingerprint(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;
  // The unsigned type keeps bytes from 0x80 up positive, so the XOR touches only the low eight
  // bits.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return fmt::format("{:016x}", hash);
}

const json& scenario() {
  // Loaded at the first call and kept for the life of the process, so later edits to the file have
  // no effect. Anything but an object becomes an empty one, which lets callers use value() and
  // contains() unchecked.
  static const json loaded = [] {
    const char* path = std::getenv("MORVANTA_STANDIN_SCENARIO");
    if (!path || !*path) return json::object();
    std::ifstream in(path);
    auto parsed = json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      std::fprintf(stderr, "stand-in: scenario file %s is not a JSON object\n", path);
      return json::object();
    }
    return parsed;
  }();
  return loaded;
}

}  // namespace standin
