#pragma once
// A client wired over two plain pipes instead of a child process, with a responder thread
// that plays the engine: every line the program writes is recorded and handed to a handler
// that may answer with lines of its own. For tests of the client that need exact control.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morvanta/client.hpp"

namespace velquor::morvanta::testing {

class PipeEngine {
 public:
  // Returns the lines to send back (each without its line end).
  using Handler = std::function<std::vector<std::string>(const Json& message)>;

  explicit PipeEngine(Handler handler = {}) : handler_(std::move(handler)) {
    int to_engine[2], from_engine[2];
    if (pipe2(to_engine, O_CLOEXEC) != 0 || pipe2(from_engine, O_CLOEXEC) != 0) std::abort();
    engine_reads_ = to_engine[0];
    engine_writes_ = from_engine[1];
    EngineStreams streams;
    streams.input = UniqueFd(to_engine[1]);
    streams.output = UniqueFd(from_engine[0]);
    client = MorvantaClient::connect(std::move(streams));
    responder_ = std::thread([this] { respond(); });
  }

  ~PipeEngine() {
    end_output();
    close_engine_input();
  }

  // Closes the engine's end of its input, as a dead engine would.
  void close_engine_input() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
    if (engine_reads_ >= 0) ::close(engine_reads_);
    engine_reads_ = -1;
  }

  // Writes raw bytes as the engine's output.
  void say(const std::string& bytes) {
    std::lock_guard lock(write_mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(engine_writes_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void say_line(const std::string& line) { say(line + "\n"); }

  // Ends the engine's output (the program's reader sees the end of the stream).
  void end_output() {
    std::lock_guard lock(write_mutex_);
    if (engine_writes_ >= 0) ::close(engine_writes_);
    engine_writes_ = -1;
  }

  std::vector<std::string> received() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  // Waits until at least `count` lines were received.
  bool wait_received(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (received().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::shared_ptr<MorvantaClient> client;

 private:
  void respond() {
    std::string pending;
    char buffer[65536];
    while (!stop_) {
      pollfd fd{engine_reads_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      const ssize_t n = ::read(engine_reads_, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        {
          std::lock_guard lock(lines_mutex_);
          lines_.push_back(line);
        }
        if (!handler_) continue;
        auto message = Json::parse(line, nullptr, false);
        for (const auto& answer : handler_(message)) say_line(answer);
      }
    }
  }

  Handler handler_;
  int engine_reads_ = -1;
  int engine_writes_ = -1;
  std::mutex write_mutex_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread responder_;
};

// A handler that answers every request with an empty object.
inline std::vector<std::string> answer_empty(const Json& message) {
  if (!message.is_object() || !message.contains("method") || !message.contains("id")) return {};
  return {Json{{"id", message["id"]}, {"result", Json::object()}}.dump()};
}

}  // namespace velquor::morvanta::testing
