#pragma once
// The stand-in engine's parts: the wire (one JSON value per line on stdout), the
// conversations with their rollout files, and the scripted turns.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using json = nlohmann::json;
namespace fs = std::filesystem;

// ---- wire ------------------------------------------------------------------------------
// Everything written to stdout goes through here, whole lines only: one line per write(2),
// or the lines of a burst together.
class Wire {
 public:
  void send(const json& message);
  // `value` as send() writes it (compact, invalid UTF-8 replaced), without the line feed.
  static std::string serialise(const json& value);
  void raw(const std::string& bytes);  // written as given (tests of broken lines)
  // Sends a request and waits for its answer; none when `cancelled` became true first.
  // The answer is {"result": ...} or {"error": ...}.
  std::optional<json> request(const std::string& method, const json& params, const std::atomic<bool>& cancelled,
                              std::condition_variable& wake, std::mutex& wake_mutex);
  // An answer from the program to one of our requests.
  void deliver(std::uint64_t id, json answer);

 private:
  std::mutex write_mutex_;
  std::mutex pending_mutex_;
  std::uint64_t next_id_ = 1;
  struct Waiter {
    std::optional<json> answer;
    std::condition_variable* wake = nullptr;
    std::mutex* mutex = nullptr;
  };
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending_;
};

// The lines one thread sends in a fast run, written together in a few large writes instead
// of one write per line: the same bytes in the same order. Lines wait at most until
// kBurstBytes gather or the burst ends, so other writers' lines still go between them.
class WireBurst {
 public:
  static constexpr std::size_t kBurstBytes = 64 * 1024;
  WireBurst() { lines_.reserve(kBurstBytes + 4096); }
  ~WireBurst() { flush(); }
  WireBurst(const WireBurst&) = delete;
  WireBurst& operator=(const WireBurst&) = delete;

  // Adds one whole line: the parts back to back, then a line feed.
  void add_line(std::initializer_list<std::string_view> parts);
  void flush();

 private:
  std::string lines_;
};

Wire& wire();
// Appends a line to the trace file named by MORVANTA_STANDIN_TRACE, when set.
void trace(const std::string& line);
// RFC 3339 UTC with milliseconds and "Z".
std::string now_rfc3339();
std::string new_id(const char* prefix = "");
// FNV-1a 64 of a text, as 16 hex digits (lets tests check a key without writing it out).
std::string fingerprint(const std::string& text);

// ---- store -----------------------------------------------------------------------------
struct Turn {
  std::string id;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::condition_variable wake;
};

struct Conversation {
  std::string id;
  std::string rollout_path;
  std::string cwd;
  std::string model;
  std::string base_instructions;
  std::string approval_policy = "on-request";
  std::string subscription;    // empty: nobody listens
  std::shared_ptr<Turn> turn;  // the running turn
};

struct Store {
  fs::path data_dir;  // $MORVANTA_HOME/.morvanta
  std::string default_model = "wrenfold1.0";
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Conversation>> conversations;
  std::map<std::string, std::string> subscriptions;  // subscription -> conversation

  fs::path sessions_dir() const { return data_dir / "sessions"; }
};

Store& store();
void init_store();
// Appends one record to a rollout file as one line in one write; answers why it failed
// ("No space left on device (os error 28)"), empty when it was written.
std::string append_record(const std::string& path, const json& record);
// Appends bytes as given (a line's parts written apart), failing as append_record does.
std::string append_bytes(const std::string& path, const std::string& bytes);
// The disk counts as full while the file named by MORVANTA_STANDIN_DISK_FULL exists: every
// rollout write is refused with ENOSPC.
bool disk_full();
// The session_meta payload of a rollout file, when its first record is one.
std::optional<json> read_session_meta(const std::string& path);
// The text of the first user message of a rollout file.
std::string read_preview(const std::string& path);

// ---- scenario --------------------------------------------------------------------------
// The scenario file named by MORVANTA_STANDIN_SCENARIO (an empty object without one).
const json& scenario();

// ---- turns -----------------------------------------------------------------------------
// Runs one turn of `conversation` for the input items (on the calling thread).
void run_turn(std::shared_ptr<Conversation> conversation, std::shared_ptr<Turn> turn, json items);
// Stops the process without a word (the "hang" scenario sets it).
extern std::atomic<bool> g_hung;

// ---- server ----------------------------------------------------------------------------
int serve();

}  // namespace standin
