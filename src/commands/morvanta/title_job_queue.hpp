#pragma once
// The queue of title requests: waiting jobs in order and the keys of the running ones.
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velquor::commands::morvanta {

// One title request. Its key is (session id, generation number).
struct TitleJob {
  std::string session_id;
  std::vector<std::string> prompt_texts;  // 1 to 5, oldest first, trimmed and not blank
  std::uint64_t prompt_text_count = 0;
  std::uint64_t generation_seq = 0;
};

using TitleJobKey = std::pair<std::string, std::uint64_t>;
inline TitleJobKey key_of(const TitleJob& job) { return {job.session_id, job.generation_seq}; }

inline constexpr std::size_t kMaxRunningTitleJobs = 2;

struct TitleJobQueue {
  std::deque<TitleJob> queued;
  std::set<TitleJobKey> running;
  // The application is exiting: nothing is queued or started any more.
  bool closed = false;
};

enum class TitleRequestDecision {
  AlreadyRunning,  // the same job runs: tell the page it started
  AlreadyQueued,   // the same job waits: tell the page it is queued
  Overtaken,       // a newer job of the session waits or runs: drop the request silently
  Queued,          // queued at the back, after removing the session's older waiting jobs
  Closed,          // the application is exiting: drop the request silently
};

// Decides a request under the queue's lock (see TitleRequestDecision).
TitleRequestDecision enqueue_title_job(TitleJobQueue& queue, TitleJob job);
// Takes the front job into the running set while fewer than two run (none once closed).
std::optional<TitleJob> take_next_title_job(TitleJobQueue& queue);
// Closes the queue for the exit: the waiting jobs are dropped and none starts any more.
void close_title_jobs(TitleJobQueue& queue);
// The last five non-blank prompt texts, trimmed, in their given order.
std::vector<std::string> choose_title_prompt_texts(const std::vector<std::string>& texts);

}  // namespace velquor::commands::morvanta
