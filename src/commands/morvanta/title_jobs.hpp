#pragma once
// Title generation: the window command that queues a request, the worker that starts at
// most two jobs at a time, and the job that asks a hidden side conversation of the engine
// for a title and stores it when the session still wants exactly that generation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "commands/session_title/state.hpp"
#include "invocation.hpp"
#include "router.hpp"

namespace velquor::commands::morvanta {

inline constexpr const char* kTitleQueuedEvent = "session-title-generation-queued";
inline constexpr const char* kTitleStartedEvent = "session-title-generation-started";
inline constexpr const char* kTitleUpdatedEvent = "session-title-updated";
inline constexpr const char* kTitleFailedEvent = "session-title-generation-failed";
inline constexpr std::string_view kTitleModel = "wrenfold0.1";

// What the worker and its jobs share, each part reference-counted but the application and
// the thread group, which the exit path keeps alive until it has joined the group.
struct TitleJobContext {
  AppHandle* app = nullptr;
  // The worker and every job run here (MorvantaState::title_tasks).
  runtime::ThreadGroup* tasks = nullptr;
  ClientSlot client;
  runtime::Shared<std::set<std::string>, AsyncMutex> background_conversations;
  runtime::Shared<TitleJobQueue, AsyncMutex> title_jobs;
  session_title::SessionTitleState titles;
  // The sandbox mode the side conversation's turn asks for (a deployment value).
  std::string sandbox_mode;
  std::chrono::milliseconds reply_deadline{60000};
};

// The context for the application's states, with the deployment's sandbox mode.
TitleJobContext title_job_context(AppHandle& app, MorvantaState& state, const session_title::SessionTitleState& titles);

// Queues a title request (or drops it, or repeats the event of the same job) and starts a
// worker. Never fails and never waits for a job.
void request_session_title(const TitleJobContext& context, const std::string& session_id,
                           const std::vector<std::string>& prompt_texts, std::uint64_t prompt_text_count,
                           std::uint64_t generation_seq);
router::CommandResult morvanta_generate_session_title(router::CommandCall& call);

// Starts a worker task, which starts waiting jobs while fewer than two run.
void spawn_title_worker(const TitleJobContext& context);
// One title job, from the side conversation to the clean-up (a task body).
void run_title_job(const TitleJobContext& context, const TitleJob& job);

// {generationSeq, promptTextCount, sessionId}: the payload of the queued, started and failed events.
nlohmann::json title_job_payload(const TitleJob& job);

// A fresh job directory "title-job-<millis>-<seq>-<attempt>" under `root`, created with an
// exclusive mkdir, so that two jobs never share one.
Result<std::filesystem::path> allocate_title_job_directory(const std::filesystem::path& root, std::uint64_t millis,
                                                           std::uint64_t generation_seq);

// The user turn's text: the fixed instructions, then "N. text" per prompt (at most five).
std::string build_title_prompt(const std::vector<std::string>& prompt_texts);
// The side conversation's base instructions.
std::string title_base_instructions();
// The reply cut down to a title: first line, markers, prefixes and quotes removed, at most
// 30 characters and 60 bytes. Fails when nothing is left.
Result<std::string> clean_generated_title(std::string_view reply);
// The assistant text of a response item, or none (user items, other kinds, blank text).
std::optional<std::string> message_item_text(const nlohmann::json& item);
std::string content_text(const nlohmann::json& value);

}  // namespace velquor::commands::morvanta
