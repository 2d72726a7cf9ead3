/*
 * Finds the engine executable beside the running program and checks it by running it with
 * `--version`. verify_engine_binary starts the child and alternates between checking for its exit,
 * a stop request or the timeout and short rounds of pump, which gathers both pipes. Once the child
 * has exited, the remaining output is read, then the exit status is judged, and only after a clean
 * exit does parse_version_output extract the version that must equal the expected one.
 */
#include "morvanta_binary/morvanta_binary.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "morvanta/child_process.hpp"
#include "utils/utf8.hpp"
#include "utils/log.hpp"

namespace velquor::morvanta_binary {

namespace fs = std::filesystem;
using morvanta::ChildProcess;
using utils::UniqueFd;

namespace {

constexpr const char* kTarget = "velquor::morvanta_binary";
// The longest single round of reading, and so roughly how late a stop request or the timeout may
// be noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// One read of a pipe that poll reported ready, so it never waits; false at end of stream
// or on an error. Reading on after a full buffer would wait on a child that has written
// a multiple of the buffer and keeps running, past every deadline.
bool read_ready(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads both pipes while waiting for the child, so a chatty child never blocks on a full
// pipe; stops reading at the deadline even when a grandchild keeps a pipe open.
void pump(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
          std::chrono::steady_clock::time_point until) {
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  for (;;) {
    if (!out_fd && !err_fd) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Whole milliseconds only: a remainder under 1 ms counts as expired, and a deadline already
    // past returns without reading.
    if (left.count() <= 0) return;
    // poll skips negative descriptors, so a pipe that has closed no longer wakes it while the
    // other is still read.
    fds[0].fd = out_fd ? out_fd.get() : -1;
    fds[1].fd = err_fd ? err_fd.get() : -1;
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    // Any event leads to a read, a hang-up included, so output still in the pipe is drained before
    // the end of stream drops the descriptor.
    if (fds[0].revents && !read_ready(out_fd.get(), out)) out_fd = UniqueFd();
    if (fds[1].revents && !read_ready(err_fd.get(), err)) err_fd = UniqueFd();
  }
}

}  // namespace

std::string engine_file_name_with_triple() { return std::string(kEngineBinaryName) + "-" + std::string(kTargetTriple); }

std::string engine_plain_file_name() { return std::string(kEngineBinaryName); }

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// An error from canonical isn't fatal: the plain candidate path is returned instead. The not-found
// text names only the file name with the triple, even though both names were tried.
Result<fs::path> locate_engine_binary(const std::optional<fs::path>& dir) {
  const auto not_found = [] {
    return std::unexpected("Bundled morvanta binary not found at " + engine_file_name_with_triple() +
                           ". Run `pnpm run setup` for development or rebuild the app bundle.");
  };
  const auto base = dir ? dir : executable_dir();
  if (!base) return not_found();
  for (const auto& name : {engine_file_name_with_triple(), engine_plain_file_name()}) {
    const fs::path candidate = *base / name;
    std::error_code ec;
    if (!fs::exists(fs::status(candidate, ec))) continue;
    auto canonical = fs::canonical(candidate, ec);
    return ec ? candidate : canonical;
  }
  return not_found();
}

// Takes "morvanta-cli 0.8.12", "morvanta 0.8.12" or a bare "0.8.12", each giving "0.8.12". Without
// a known prefix the text must begin with a digit, so "v0.8.12" is refused. After a prefix,
// whatever follows is returned unchecked and left to the caller's comparison.
Result<std::string> parse_version_output(std::string_view output) {
  const std::string text = utils::utf8::lossy(output);
  const std::string_view trimmed = trim(text);
  for (std::string_view prefix : {std::string_view("morvanta-cli "), std::string_view("morvanta ")}) {
    if (trimmed.starts_with(prefix)) return std::string(trim(trimmed.substr(prefix.size())));
  }
  if (!trimmed.empty() && trimmed.front() >= '0' && trimmed.front() <= '9') return std::string(trimmed);
  return std::unexpected(std::string("unrecognized version output"));
}

Result<std::string> verify_engine_binary(const fs::path& path, std::chrono::milliseconds timeout,
                                         std::stop_token stop) {
  const std::string path_text = utils::utf8::lossy(path.native());
  const auto failed = [&](const std::string& reason) {
    return std::unexpected("Failed to verify bundled morvanta binary at " + path_text + ": " + reason);
  };
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return failed("binary does not exist");

  ChildProcess::Options options;
  options.argv = {path.native(), "--version"};
  auto started = ChildProcess::start(options);
  if (!started) return failed("spawn failed: " + started.error());
  auto& child = *started->child;

  const auto start = std::chrono::steady_clock::now();
  std::string out, err;
  for (;;) {
    // Checked before the stop request and the timeout, so a child that has already exited is
    // judged by its result even if time has just run out.
    if (child.has_exited()) break;
    if (stop.stop_requested()) {
      child.kill();
      // Collects the killed child's status with a bound of its own, since the timeout may already
      // be used up.
      child.exit_status(std::chrono::seconds(2));
      return failed("`--version` stopped: the program is exiting");
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      child.kill();
      child.exit_status(std::chrono::seconds(2));
      // Whole seconds, rounded down: 10000 ms reads as "10s" and 1500 ms as "1s".
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
      return failed("`--version` timed out after " + std::to_string(seconds) + "s");
    }
    pump(started->stdout_fd, started->stderr_fd, out, err, std::chrono::steady_clock::now() + kPollInterval);
    // With both pipes closed pump returns at once, so this pause keeps the loop from spinning
    // until the child exits.
    if (!started->stdout_fd && !started->stderr_fd) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Finish reading: the rest of the output, bounded by what is left of the time.
  pump(started->stdout_fd, started->stderr_fd, out, err, std::max(start + timeout, std::chrono::steady_clock::now()));
  auto status = child.exit_status(std::chrono::seconds(2));
  if (!status) return failed("read output failed: the exit status could not be read");

  // A child ended by a signal fails here too, not just one with a non-zero code. Its error output,
  // when there is some, is added to the message.
  if (!status->exited || status->code != 0) {
    const std::string error_text(trim(utils::utf8::lossy(err)));
    const std::string described = morvanta::describe_exit_status(*status);
    if (!error_text.empty()) return failed("`--version` exited with status " + described + ": " + error_text);
    return failed("`--version` exited with status " + described);
  }
  auto version = parse_version_output(out);
  if (!version) return failed(version.error());
  // The texts must be identical: a newer version is refused just like an older one.
  if (*version != kExpectedVersion) {
    return std::unexpected("Bundled morvanta version mismatch: got v" + *version + ", expected v" +
                           std::string(kExpectedVersion));
  }
  log::debug(kTarget, "[morvanta_binary] Using bundled {} (v{})", path_text, *version);
  return *version;
}

}  // namespace velquor::morvanta_binary
