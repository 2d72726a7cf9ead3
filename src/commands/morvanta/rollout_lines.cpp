/*
 * Reads a rollout file in chunks of 256 KiB and hands it on line by line, while counting the bytes
 * of finished lines so that a later reading can resume there. The caller keeps the descriptor and
 * must close it.
 */
#include "commands/morvanta/rollout_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "utils/regular_file.hpp"

namespace velquor::commands::morvanta {

int open_rollout_for_reading(const std::filesystem::path& path) {
  return velquor::utils::open_regular_file_for_reading(path.string()).value_or(-1);
}

Result<void, int> for_each_line(int fd, const std::function<LineStep(std::string_view)>& each, std::uint64_t* settled) {
  constexpr std::size_t kChunk = 1 << 18;
  std::vector<char> buffer(kChunk);
  std::string carry;  // the start of a line that continues in the next read
  std::uint64_t done = 0;
  std::uint64_t carry_bytes = 0;  // the bytes of the line in `carry` read so far
  // Writes the count on every way out, read errors included. It refers to `done`, so it must be
  // declared after it.
  const struct Report {
    std::uint64_t* to;
    const std::uint64_t& done;
    ~Report() {
      if (to) *to = done;
    }
  } report{settled, done};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const void* found = std::memchr(chunk.data(), '\n', chunk.size());
      if (found == nullptr) {
        carry.append(chunk);
        // Reading "ab" and then "c\nd" makes this 2, and the line feed then adds 2 + 1 + 1 = 4 to
        // `done`.
        carry_bytes = carry.size();
        break;
      }
      const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      LineStep step;
      if (carry.empty()) {
        step = each(chunk.substr(0, lf));
      } else {
        carry.append(chunk.substr(0, lf));
        step = each(carry);
        carry.clear();
      }
      // Leaves before `done` grows, so the stopping line is read again next time.
      if (step == LineStep::Stop) return {};
      done += carry_bytes + lf + 1;
      carry_bytes = 0;
      chunk.remove_prefix(lf + 1);
    }
  }
  // Not counted in `done`: the line may still be growing.
  if (!carry.empty()) each(carry);
  return {};
}

}  // namespace velquor::commands::morvanta
