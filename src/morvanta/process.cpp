#include "morvanta/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "morvanta/long_line_cut.hpp"
#include "utils/utf8.hpp"
#include "utils/log.hpp"

extern char** environ;

namespace velquor::morvanta {

namespace {

// The error stream is read in pieces of this size.
constexpr std::size_t kErrorReadBuffer = 8192;
// The output reader reads more at once: the lines of one read go to the dispatcher together.
constexpr std::size_t kOutputReadBuffer = 65536;
constexpr std::size_t kOutputPipeBytes = 1024 * 1024;
constexpr auto kClosedCheckInterval = std::chrono::milliseconds(200);
// Reads less than this apart are a stream, whose next read waits kGatherTime.
constexpr auto kStreamGap = std::chrono::milliseconds(2);
constexpr auto kGatherTime = std::chrono::microseconds(1000);

std::string trim_ascii(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string write_error_text(WriteKind kind, std::string_view reason) {
  return std::string(kind == WriteKind::Request ? "Failed to write to morvanta stdin: "
                                                : "Failed to write response to morvanta stdin: ") +
         std::string(reason);
}

// Waits until `fd` can be read; false once `stop` (when there is one) is readable.
bool wait_readable(int fd, int stop) {
  if (stop < 0) return true;
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 || fds[1].revents == 0;  // a failed poll lets the read report the fault
  }
}

// Waits `time` unless `stop` (when there is one) becomes readable first; false then.
bool pause_unless_stopped(int stop, std::chrono::microseconds time) {
  timespec left{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count())};
  if (stop < 0) {
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return true;
  }
  pollfd fds[1] = {{stop, POLLIN, 0}};
  const int n = ::ppoll(fds, 1, &left, nullptr);
  return n <= 0 || fds[0].revents == 0;
}

}  // namespace

std::string oversized_reply_text(std::uint64_t id, std::size_t bytes) {
  return "The reply to morvanta request " + std::to_string(id) + " is too long to read (" + std::to_string(bytes) +
         " bytes; at most " + std::to_string(kMaxEngineLineBytes) + " are kept)";
}

std::string oversized_event_text(std::string_view kind, std::size_t bytes) {
  return "The engine's " + std::string(kind) + " event is too long to read (" + std::to_string(bytes) +
         " bytes; at most " + std::to_string(kMaxEngineLineBytes) + " are kept)";
}

bool ends_turn(std::string_view kind) { return kind == "task_complete" || kind == "turn_aborted"; }

std::vector<MorvantaEvent> oversized_event_stand_ins(const std::string& method, const std::string& conversation_id,
                                                     const std::string& turn_id, std::size_t bytes,
                                                     bool failure_reported) {
  constexpr std::string_view kPrefix = "morvanta/event/";
  std::vector<MorvantaEvent> out;
  if (!method.starts_with(kPrefix)) return out;
  const std::string kind = method.substr(kPrefix.size());
  const auto event = [&](Json msg) {
    return MorvantaEvent{std::nullopt, conversation_id, turn_id, std::move(msg), true};
  };
  if (!ends_turn(kind)) {
    out.push_back(event({{"type", kind}}));
    return out;
  }
  if (!failure_reported) {
    out.push_back(event({{"message", oversized_event_text(kind, bytes)}, {"type", "error"}}));
  }
  if (kind == "task_complete") {
    out.push_back(event({{"last_agent_message", nullptr}, {"type", "task_complete"}}));
  } else if (kind == "turn_aborted") {
    out.push_back(event({{"reason", "interrupted"}, {"type", "turn_aborted"}}));
  }
  return out;
}

EngineInput::EngineInput(UniqueFd fd, std::shared_ptr<std::atomic<bool>> closed)
    : fd_(std::move(fd)), closed_(std::move(closed)) {
  if (fd_) fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

Result<void, WriteFailure> EngineInput::write_all(const std::string& bytes, std::size_t& written, WriteKind kind,
                                                  std::optional<Clock::time_point> deadline) {
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(WriteFailure{false, write_error_text(kind, std::strerror(errno))});
    }
    // The pipe is full: wait until the engine reads, the deadline passes or the client closes.
    auto slice = kClosedCheckInterval;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(WriteFailure{true, {}});
      slice = std::min(slice, left);
    }
    pollfd pfd{fd_.get(), POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(slice.count()));
    if (closed_->load() && !(pfd.revents & (POLLOUT | POLLERR | POLLHUP))) {
      return std::unexpected(WriteFailure{false, write_error_text(kind, kProcessClosed)});
    }
  }
  return {};
}

Result<void, WriteFailure> EngineInput::write_line(std::string line, WriteKind kind,
                                                   std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (deadline) {
    if (!lock.try_lock_until(*deadline)) return std::unexpected(WriteFailure{true, {}});
  } else {
    lock.lock();
  }
  if (!unfinished_.empty()) {
    std::size_t written = 0;
    auto done = write_all(unfinished_, written, kind, deadline);
    unfinished_.erase(0, written);
    if (!done) return done;
  }
  line.push_back('\n');
  std::size_t written = 0;
  auto done = write_all(line, written, kind, deadline);
  if (!done && done.error().timed_out && written > 0) unfinished_ = line.substr(written);
  return done;
}

bool EngineInput::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_, std::defer_lock);
  return lock.try_lock_for(limit);
}

Result<void, WriteFailure> write_request(MorvantaProcess& process, std::uint64_t id, std::string_view method,
                                         const std::optional<Json>& params, std::optional<Clock::time_point> deadline) {
  if (process.closed->load()) return std::unexpected(WriteFailure{false, kProcessClosed});
  auto line = request_line(id, method, params);
  if (!line) return std::unexpected(WriteFailure{false, write_error_text(WriteKind::Request, line.error())});
  log::info(kProcessTarget, "[morvanta] SEND {}", trim_ascii(*line));
  return process.stdin_writer->write_line(std::move(*line), WriteKind::Request, deadline);
}

Result<void, WriteFailure> write_response(MorvantaProcess& process, std::uint64_t id, const Json& result) {
  if (process.closed->load()) return std::unexpected(WriteFailure{false, kProcessClosed});
  auto line = response_line(id, result);
  if (!line) return std::unexpected(WriteFailure{false, write_error_text(WriteKind::Response, line.error())});
  log::info(kProcessTarget, "[morvanta] SEND-RESP {}", trim_ascii(*line));
  return process.stdin_writer->write_line(std::move(*line), WriteKind::Response, std::nullopt);
}

Result<void, WriteFailure> write_error_response(EngineInput& input, const std::shared_ptr<std::atomic<bool>>& closed,
                                                std::uint64_t id, std::int64_t code, std::string_view message) {
  if (closed->load()) return std::unexpected(WriteFailure{false, kProcessClosed});
  auto line = error_response_line(id, code, message);
  if (!line) return std::unexpected(WriteFailure{false, write_error_text(WriteKind::Response, line.error())});
  log::info(kProcessTarget, "[morvanta] SEND-RESP {}", *line);
  // The dispatcher writes this; a stuck engine must not stall the dispatcher for ever.
  return input.write_line(std::move(*line), WriteKind::Response, Clock::now() + std::chrono::seconds(5));
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  std::map<std::string, std::size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    index[entry.substr(0, eq)] = entries.size();
    entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      entries[it->second] = std::move(entry);
    } else {
      index[name] = entries.size();
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void run_stdout_reader(UniqueFd stdout_fd, int stop, std::shared_ptr<LineStage> stage) {
  log::debug(kProcessTarget, "[morvanta-process] stdout-reader:start");
  // However the reader ends, the parsers learn that no more lines come.
  const std::unique_ptr<LineStage, void (*)(LineStage*)> finish(stage.get(), [](LineStage* s) { s->finish(); });
  std::string line;
  bool oversized = false;
  std::size_t oversized_bytes = 0;
  std::string oversized_head;
  LineShapeScanner oversized_shape;
  NotificationShapeScanner oversized_event;
  LongLineCut oversized_cut;
  // The turn whose failure an over-long event last reported: its later over-long events add
  // no second failure.
  std::pair<std::string, std::string> failed_turn;
  std::vector<char> buffer(kOutputReadBuffer);
  // A roomier pipe lets the engine write on while this thread waits for a processor; the
  // pages are taken only while the lines wait. Fails harmlessly when the stream is no pipe.
  (void)::fcntl(stdout_fd.get(), F_SETPIPE_SZ, static_cast<int>(kOutputPipeBytes));
  bool ended = false;
  // The lines of the current read, handed on together once the read's lines are done.
  ReadLines batch;
  auto hand_on = [&]() -> bool {
    if (batch.lines.empty()) return true;
    const bool sent = stage->submit(std::move(batch));
    batch = ReadLines{};
    if (!sent) log::warn(kProcessTarget, "[morvanta-process] stdout-reader:receiver-dropped");
    return sent;
  };

  // Takes one complete line; false when the reader must stop.
  auto handle_line = [&](std::string_view text) -> bool {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!utils::utf8::validate(text).valid) return false;
    log::info(kProcessTarget, "[morvanta] RECV {}", text);
    if (is_blank(text)) return true;
    batch.text.append(text);
    batch.lines.push_back({batch.text.size(), std::nullopt, {}, false});
    return true;
  };

  auto fail_unreadable_reply = [&](std::uint64_t id, std::size_t bytes) {
    batch.lines.push_back(
        {batch.text.size(), ErrorResponseMessage{id, oversized_reply_text(id, bytes), true}, {}, false});
  };
  // A reply too long to keep fails its call, and an event that ends a turn fails its turn; any
  // other line is read from its cut copy, or stood in for by its kind when it has none.
  auto stand_in_for_oversized = [&](std::size_t bytes) {
    auto cut = oversized_cut.take();
    if (auto id = oversized_shape.reply_id()) return fail_unreadable_reply(*id, bytes);
    const auto shape = oversized_event.shape();
    const bool final_event = shape && shape->method.starts_with("morvanta/event/") &&
                             ends_turn(std::string_view(shape->method).substr(std::strlen("morvanta/event/")));
    if (cut && !final_event) {
      batch.text.append(*cut);
      batch.lines.push_back({batch.text.size(), std::nullopt, {}, true});
      return;
    }
    if (!shape || shape->conversation_id.empty()) return;
    std::pair<std::string, std::string> turn{shape->conversation_id, shape->turn_id};
    auto stand_ins = oversized_event_stand_ins(shape->method, turn.first, turn.second, bytes, failed_turn == turn);
    if (stand_ins.empty()) return;
    if (final_event) failed_turn = std::move(turn);
    batch.lines.push_back({batch.text.size(), std::nullopt, std::move(stand_ins), false});
  };

  // While the engine streams, the reader lets its lines gather for a moment before it reads
  // again: a reader waiting on an empty pipe is woken by every line the engine writes, which
  // costs both sides a context switch per line. It adds at most kGatherTime to a line's way.
  bool streaming = false;
  auto last_read = Clock::time_point{};
  while (!ended) {
    if (streaming && !pause_unless_stopped(stop, kGatherTime)) break;
    if (!wait_readable(stdout_fd.get(), stop)) break;
    const ssize_t n = ::read(stdout_fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto now = Clock::now();
    streaming = now - last_read < kStreamGap && static_cast<std::size_t>(n) < buffer.size();
    last_read = now;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    batch.text.reserve(line.size() + chunk.size());
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      const auto piece = chunk.substr(0, lf);
      // A line read whole in this chunk is taken from the chunk itself, without a copy.
      const bool whole = lf != std::string_view::npos && line.empty() && !oversized;
      if (oversized) {
        oversized_bytes += piece.size();
        oversized_shape.feed(piece);
        oversized_event.feed(piece);
        oversized_cut.feed(piece);
      } else if (line.size() + piece.size() > kMaxEngineLineBytes) {
        oversized = true;
        oversized_bytes = line.size() + piece.size();
        // The log shows the line's first bytes: only those are copied, not the line.
        std::string head = line.substr(0, 256);
        head.append(piece.substr(0, 256 - head.size()));
        oversized_head = std::string(log_excerpt(head));
        oversized_shape = LineShapeScanner{};
        oversized_shape.feed(line);
        oversized_shape.feed(piece);
        oversized_event = NotificationShapeScanner{};
        oversized_event.feed(line);
        oversized_event.feed(piece);
        oversized_cut = LongLineCut{};
        oversized_cut.feed(line);
        oversized_cut.feed(piece);
        line.clear();
        line.shrink_to_fit();
      } else if (!whole) {
        line.append(piece);
      }
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (oversized) {
        log::warn(kProcessTarget, "[morvanta-process] stdout-reader:line-too-long bytes={} | line: {}", oversized_bytes,
                  oversized_head);
        oversized = false;
        oversized_head.clear();
        // A reply that cannot be kept still ends its call, and an event its turn.
        stand_in_for_oversized(oversized_bytes);
      } else if (!handle_line(whole ? piece : std::string_view(line))) {
        ended = true;
        break;
      }
      line.clear();
    }
    // The lines before one that ends the connection are still handed on.
    if (!hand_on()) ended = true;
  }
  if (!ended && oversized) stand_in_for_oversized(oversized_bytes);
  if (!ended && !oversized && !line.empty()) handle_line(line);
  hand_on();
  log::debug(kProcessTarget, "[morvanta-process] stdout-reader:done");
}

std::optional<MorvantaEvent> event_of_notification(NotificationMessage& message) {
  if (!message.method.starts_with("morvanta/event/") || !message.params) return std::nullopt;
  MorvantaEvent event;
  event.msg = nullptr;
  if (message.params->is_object()) {
    Json& params = *message.params;
    if (auto it = params.find("conversationId"); it != params.end() && it->is_string()) {
      event.conversation_id = std::move(it->get_ref<std::string&>());
    }
    if (auto it = params.find("id"); it != params.end() && it->is_string()) {
      event.turn_id = std::move(it->get_ref<std::string&>());
    }
    if (auto it = params.find("msg"); it != params.end()) event.msg = std::move(*it);
  }
  return event;
}

std::shared_ptr<LineStage> make_line_stage(runtime::Sender<DispatchMessage> queue,
                                           std::shared_ptr<std::atomic<bool>> closed) {
  auto sink = std::make_shared<runtime::Sender<DispatchMessage>>(std::move(queue));
  return std::make_shared<LineStage>(
      kLineParsers,
      [sink](std::vector<DispatchMessage>& messages) {
        if (sink->send_drain(messages)) return true;
        log::warn(kProcessTarget, "[morvanta-process] line-parser:receiver-dropped");
        return false;
      },
      [sink, closed = std::move(closed)] {
        // Once the last message is queued: nothing more comes from the engine.
        closed->exchange(true);
        sink->reset();
      });
}

void run_line_parser(LineStage& stage) {
  stage.serve([](ReadLines& batch) {
    std::vector<DispatchMessage> messages;
    messages.reserve(batch.lines.size());
    std::size_t begin = 0;
    for (auto& entry : batch.lines) {
      if (entry.unreadable) {
        messages.push_back(std::move(*entry.unreadable));
        continue;
      }
      if (!entry.stand_ins.empty()) {
        for (auto& event : entry.stand_ins) messages.push_back(std::move(event));
        continue;
      }
      const std::string_view text(batch.text.data() + begin, entry.end - begin);
      begin = entry.end;
      auto message = parse_incoming_line(text);
      if (!message) {
        log::warn(kProcessTarget, "[morvanta-process] stdout-reader:parse-failed {} | line: {}", message.error(),
                  log_excerpt(text));
        // A reply that cannot be read still ends its call, with the reader's error; only a
        // line that names no call is dropped.
        LineShapeScanner shape;
        shape.feed(text);
        if (auto id = shape.reply_id()) messages.push_back(ErrorResponseMessage{*id, message.error(), true});
        continue;
      }
      std::visit(
          [&](auto& m) {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, NotificationMessage>) {
              if (auto event = event_of_notification(m)) messages.push_back(std::move(*event));
            } else if constexpr (std::is_same_v<std::decay_t<decltype(m)>, RequestMessage>) {
              m.cut = entry.cut;
              messages.push_back(std::move(m));
            } else {
              messages.push_back(std::move(m));
            }
          },
          *message);
    }
    return messages;
  });
}

void run_stderr_reader(UniqueFd stderr_fd, int stop) {
  log::debug(kProcessTarget, "[morvanta-process] stderr-reader:start");
  std::string line;
  char buffer[kErrorReadBuffer];
  bool logging = true;
  for (;;) {
    if (!wait_readable(stderr_fd.get(), stop)) break;
    const ssize_t n = ::read(stderr_fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!logging) continue;  // keep draining, so the engine never blocks on its error stream
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty() && logging) {
      const auto lf = chunk.find('\n');
      if (line.size() < kMaxEngineLineBytes) line.append(chunk.substr(0, lf));
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!utils::utf8::validate(line).valid) {
        logging = false;
        log::debug(kProcessTarget, "[morvanta-process] stderr-reader:done");
        break;
      }
      log::error(kProcessTarget, "[morvanta] STDERR {}", line);
      line.clear();
    }
  }
  if (logging) {
    if (!line.empty() && utils::utf8::validate(line).valid) log::error(kProcessTarget, "[morvanta] STDERR {}", line);
    log::debug(kProcessTarget, "[morvanta-process] stderr-reader:done");
  }
}

Result<EngineStreams> spawn_process(const std::filesystem::path& engine_path,
                                    const std::vector<std::pair<std::string, std::string>>& env,
                                    const std::string& access_key) {
  const std::string path_text = utils::utf8::lossy(engine_path.native());
  log::info(kProcessTarget, "[morvanta-process] spawn:start binary_path={} env_count={}", path_text, env.size());
  std::vector<std::pair<std::string, std::string>> overrides;
  overrides.emplace_back("MORVANTA_SDK_ACCESS_KEY", access_key);
  overrides.insert(overrides.end(), env.begin(), env.end());
  ChildProcess::Options options;
  options.argv = {engine_path.native(), "app-server"};
  options.environment = merged_environment(overrides);
  options.pipe_stdin = true;
  auto started = ChildProcess::start(options);
  if (!started) {
    const std::string text = "Failed to spawn morvanta app-server: " + started.error();
    log::error(kProcessTarget, "[morvanta-process] spawn:failed {}", text);
    return std::unexpected(text);
  }
  log::info(kProcessTarget, "[morvanta-process] spawn:done");
  if (!started->stdout_fd) return std::unexpected(std::string("No stdout from morvanta process"));
  if (!started->stderr_fd) return std::unexpected(std::string("No stderr from morvanta process"));
  if (!started->stdin_fd) return std::unexpected(std::string("No stdin to morvanta process"));
  return EngineStreams{std::move(started->child), std::move(started->stdin_fd), std::move(started->stdout_fd),
                       std::move(started->stderr_fd)};
}

}  // namespace velquor::morvanta
