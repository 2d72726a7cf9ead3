#pragma once
// The engine child process and its streams: the serialised writer of the engine's
// standard input, the output reader and line parser that turn lines into messages for the
// dispatcher, and the error-stream reader that logs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"
#include "morvanta/child_process.hpp"
#include "morvanta/jsonrpc.hpp"
#include "morvanta/types.hpp"
#include "runtime/channel.hpp"
#include "runtime/ordered_stage.hpp"

namespace velquor::morvanta {

// The failure of every call once the engine's output ended or the client was closed.
inline constexpr const char* kProcessClosed = "morvanta process is closed";

inline constexpr const char* kProcessTarget = "velquor::morvanta::process";

// Lines longer than this are never held in memory whole by the output reader: a reply among
// them fails its call instead of leaving it waiting, an event that ends a turn ends it as
// failed, and any other line is read from a copy with its long strings cut (LongLineCut).
inline constexpr std::size_t kMaxEngineLineBytes = 32u * 1024 * 1024;

// The failure of a call whose reply line was longer than kMaxEngineLineBytes.
std::string oversized_reply_text(std::uint64_t id, std::size_t bytes);
// The message of the error that stands for an engine event longer than kMaxEngineLineBytes.
std::string oversized_event_text(std::string_view kind, std::size_t bytes);

// Whether an event of this kind ends its turn.
bool ends_turn(std::string_view kind);

// What stands for an engine event too long to keep whose cut copy cannot be read. For an
// event that ends a turn: the failure of its turn (once per turn; none when
// `failure_reported`) and that end without its members, so the turn ends and the next message
// can be sent. For any other event: its kind alone, and the turn goes on.
std::vector<MorvantaEvent> oversized_event_stand_ins(const std::string& method, const std::string& conversation_id,
                                                     const std::string& turn_id, std::size_t bytes,
                                                     bool failure_reported);

using Clock = std::chrono::steady_clock;

enum class WriteKind { Request, Response };

// A failed write: its text, or none when the deadline passed first.
struct WriteFailure {
  bool timed_out = false;
  std::string text;
};

// The writing end of the engine's standard input. One lock serialises every line, so
// lines never interleave. A line cut short by a deadline is finished by the next writer
// before its own line, so the stream stays whole.
class EngineInput {
 public:
  EngineInput(UniqueFd fd, std::shared_ptr<std::atomic<bool>> closed);

  Result<void, WriteFailure> write_line(std::string line, WriteKind kind, std::optional<Clock::time_point> deadline);
  // Waits at most `limit` for a write in progress to finish.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  Result<void, WriteFailure> write_all(const std::string& bytes, std::size_t& written, WriteKind kind,
                                       std::optional<Clock::time_point> deadline);

  std::timed_mutex mutex_;
  UniqueFd fd_;
  std::string unfinished_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// The child-process half of a client.
struct MorvantaProcess {
  std::shared_ptr<EngineInput> stdin_writer;
  // The child, under its lock; releasing it kills a child that still runs.
  std::shared_ptr<std::timed_mutex> child_mutex = std::make_shared<std::timed_mutex>();
  std::unique_ptr<ChildProcess> child;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

// Writes a request or a response line, with the log line and the closed check.
Result<void, WriteFailure> write_request(MorvantaProcess& process, std::uint64_t id, std::string_view method,
                                         const std::optional<Json>& params,
                                         std::optional<Clock::time_point> deadline = std::nullopt);
Result<void, WriteFailure> write_response(MorvantaProcess& process, std::uint64_t id, const Json& result);
// The refusal of a request the program does not serve (never blocks the caller for long).
Result<void, WriteFailure> write_error_response(EngineInput& input, const std::shared_ptr<std::atomic<bool>>& closed,
                                                std::uint64_t id, std::int64_t code, std::string_view message);

// An engine's standard streams as we hold them and, when the engine is our child, the child.
struct EngineStreams {
  std::unique_ptr<ChildProcess> child;  // none for an engine that is not our child
  UniqueFd input;                       // its standard input (we write)
  UniqueFd output;                      // its standard output (we read)
  UniqueFd errors;                      // its error stream; may be empty
};

// Starts `engine_path app-server` with our environment, MORVANTA_SDK_ACCESS_KEY set to
// `access_key` and then `env` applied in order. Error: "Failed to spawn morvanta
// app-server: {}".
Result<EngineStreams> spawn_process(const std::filesystem::path& engine_path,
                                    const std::vector<std::pair<std::string, std::string>>& env,
                                    const std::string& access_key);

// What the output reader hands to the line parser: the complete lines of one read, in order.
struct ReadLines {
  struct Line {
    std::size_t end = 0;  // where the line ends in `text`; it begins where the one before ends
    // Instead of a line: the failure of a reply too long to keep (it takes no text).
    std::optional<ErrorResponseMessage> unreadable;
    // Instead of a line: what stands for an engine event too long to keep (it takes no text).
    std::vector<MorvantaEvent> stand_ins;
    // The line is the cut copy of a line too long to keep.
    bool cut = false;
  };
  std::string text;  // the lines back to back, without their line ends
  std::vector<Line> lines;
};

// What the line parsers hand to the dispatcher: a message as read, except that an engine
// event comes already taken apart into its conversation, turn and body (its expert context
// still empty), so the parser that built the line's value also frees what the event does
// not keep. Notifications that are not engine events stop at the parsers.
using DispatchMessage = std::variant<ResponseMessage, ErrorResponseMessage, RequestMessage, MorvantaEvent>;

// The event a notification carries; none for a notification that is not an engine event.
// Takes the parts it keeps out of the message.
std::optional<MorvantaEvent> event_of_notification(NotificationMessage& message);

// How many threads parse the engine's lines.
inline constexpr std::size_t kLineParsers = 2;

// The stage between the output reader and the dispatcher: the line parsers read each
// read's lines into messages, and the messages reach the dispatcher in the order of the
// lines whichever parser finishes first.
using LineStage = runtime::OrderedStage<ReadLines, std::vector<DispatchMessage>>;

// The line stage for kLineParsers parsers, feeding `queue`. Once the output has ended and
// the last message is queued, it marks the connection closed and ends the queue.
std::shared_ptr<LineStage> make_line_stage(runtime::Sender<DispatchMessage> queue,
                                           std::shared_ptr<std::atomic<bool>> closed);

// The output reader frames the engine's output into lines, checks their UTF-8 (an invalid
// line ends the connection) and submits each read's lines to the line stage, which it
// finishes when it ends. A line parser serves the stage until it finishes. Each reader
// reads until its stream ends or `stop` (an eventfd, or -1 for none) becomes readable.
void run_stdout_reader(UniqueFd stdout_fd, int stop, std::shared_ptr<LineStage> stage);
void run_line_parser(LineStage& stage);
void run_stderr_reader(UniqueFd stderr_fd, int stop);

// Our environment with `overrides` applied in order (a later value of a name wins).
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace velquor::morvanta
