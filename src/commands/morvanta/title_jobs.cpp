/*
 * Moves title requests from the page through a shared queue onto threads. A request is cut down to
 * its usable prompts, judged against the waiting and running jobs, announced to the page by an
 * event and followed by a fresh worker. That worker moves jobs from the waiting list into the
 * running set and starts a thread for each until none may start. The queue functions take no lock
 * themselves, so their callers must hold it around them.
 */
#include "commands/morvanta/title_jobs.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "commands/morvanta/common.hpp"
#include "context/deployment.hpp"
#include "runtime/job_boundary.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {

TitleRequestDecision enqueue_title_job(TitleJobQueue& queue, TitleJob job) {
  if (queue.closed) return TitleRequestDecision::Closed;
  const TitleJobKey key = key_of(job);
  if (queue.running.contains(key)) return TitleRequestDecision::AlreadyRunning;
  const auto same_session = [&](const TitleJob& other) { return other.session_id == job.session_id; };
  if (std::any_of(queue.queued.begin(), queue.queued.end(),
                  [&](const TitleJob& other) { return key_of(other) == key; })) {
    return TitleRequestDecision::AlreadyQueued;
  }
  // The higher number is the newer job: with generation 5 waiting or running, a request for 4 is
  // dropped. Equal numbers do not get this far, as the two checks above have returned for them.
  const bool newer_running = std::any_of(queue.running.begin(), queue.running.end(), [&](const TitleJobKey& running) {
    return running.first == job.session_id && running.second > job.generation_seq;
  });
  const bool newer_queued = std::any_of(queue.queued.begin(), queue.queued.end(), [&](const TitleJob& other) {
    return same_session(other) && other.generation_seq > job.generation_seq;
  });
  if (newer_running || newer_queued) return TitleRequestDecision::Overtaken;
  // With generation 3 waiting, a request for 5 removes it and goes to the back, so a session has
  // at most one waiting job. An older job that already runs is left alone. This must come before
  // the move below, since the predicate reads job.
  std::erase_if(queue.queued, [&](const TitleJob& other) {
    return same_session(other) && other.generation_seq < job.generation_seq;
  });
  queue.queued.push_back(std::move(job));
  return TitleRequestDecision::Queued;
}

std::optional<TitleJob> take_next_title_job(TitleJobQueue& queue) {
  if (queue.closed || queue.running.size() >= kMaxRunningTitleJobs || queue.queued.empty()) return std::nullopt;
  TitleJob job = std::move(queue.queued.front());
  queue.queued.pop_front();
  queue.running.insert(key_of(job));
  return job;
}

void close_title_jobs(TitleJobQueue& queue) {
  queue.closed = true;
  queue.queued.clear();
}

std::vector<std::string> choose_title_prompt_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> chosen;
  // Walks back from the newest text, so blank ones use up no place: of a, blank, b, c, d, e, f it
  // picks f, e, d, c, b, which the reverse below turns into b, c, d, e, f.
  for (auto it = texts.rbegin(); it != texts.rend() && chosen.size() < 5; ++it) {
    std::string text = trimmed(*it);
    if (!text.empty()) chosen.push_back(std::move(text));
  }
  std::reverse(chosen.begin(), chosen.end());
  return chosen;
}

nlohmann::json title_job_payload(const TitleJob& job) {
  return nlohmann::json{
      {"sessionId", job.session_id}, {"promptTextCount", job.prompt_text_count}, {"generationSeq", job.generation_seq}};
}

TitleJobContext title_job_context(AppHandle& app, MorvantaState& state,
                                  const session_title::SessionTitleState& titles) {
  TitleJobContext context;
  context.app = &app;
  context.client = state.client;
  context.background_conversations = state.background_conversations;
  context.title_jobs = state.title_jobs;
  context.tasks = &state.title_tasks;
  context.titles = titles;
  context.sandbox_mode = velquor::context::deployment().title_sandbox_mode;
  return context;
}

void request_session_title(const TitleJobContext& context, const std::string& session_id,
                           const std::vector<std::string>& prompt_texts, std::uint64_t prompt_text_count,
                           std::uint64_t generation_seq) {
  TitleJob job{session_id, choose_title_prompt_texts(prompt_texts), prompt_text_count, generation_seq};
  if (job.prompt_texts.empty()) return;
  // Built now because the job is moved into the queue below, while the events still need its
  // fields.
  const nlohmann::json payload = title_job_payload(job);
  TitleRequestDecision decision;
  {
    // The inner block ends the lock before the event and the worker, which takes the same lock and
    // may run on this very thread.
    auto queue = context.title_jobs->lock();
    decision = enqueue_title_job(*queue, std::move(job));
  }
  switch (decision) {
    case TitleRequestDecision::Overtaken:
      log::debug(kTarget, "[session-title] generation skipped because a newer job exists session={} seq={}", session_id,
                 generation_seq);
      return;
    case TitleRequestDecision::Closed:
      log::debug(kTarget, "[session-title] generation skipped while exiting session={} seq={}", session_id,
                 generation_seq);
      return;
    case TitleRequestDecision::AlreadyRunning:
      context.app->emit(kTitleStartedEvent, payload);
      break;
    case TitleRequestDecision::AlreadyQueued:
    case TitleRequestDecision::Queued:
      context.app->emit(kTitleQueuedEvent, payload);
      break;
  }
  // Reached for repeated requests too; a worker that finds nothing to start simply ends.
  spawn_title_worker(context);
}

router::CommandResult morvanta_generate_session_title(router::CommandCall& call) {
  auto& states = call.states();
  request_session_title(title_job_context(call.app(), *states.morvanta, *states.titles), call.text("sessionId"),
                        call.text_list("promptTexts"), call.u64("promptTextCount"), call.u64("generationSeq"));
  return Answer(Json(nullptr));
}

namespace {

// A job whose thread could not be started ends as a failed job: the page hears of it and
// the job leaves the running set, so that it holds up no later title.
void fail_unstarted_title_job(const TitleJobContext& context, const TitleJob& job, const std::system_error& error) {
  log::warn(kTarget, "[session-title] generation failed session={} seq={} error={}", job.session_id, job.generation_seq,
            fmt::format("unable to start the title job: {}", error.what()));
  context.app->emit(kTitleFailedEvent, title_job_payload(job));
  context.title_jobs->lock()->running.erase(key_of(job));
}

void run_title_worker(const TitleJobContext& context) {
  for (;;) {
    std::optional<TitleJob> next;
    {
      // A job comes out already entered in the running set, so several workers together still keep
      // to the limit of two. The worker ends at that limit, on an empty list or once the queue is
      // closed.
      auto queue = context.title_jobs->lock();
      next = take_next_title_job(*queue);
    }
    if (!next) return;
    context.app->emit(kTitleStartedEvent, title_job_payload(*next));
    try {
      // The thread outlives this turn of the loop, so it owns copies of the context and the job.
      // Copying also leaves next intact for the failure path, after which the loop goes on to the
      // following job.
      context.tasks->spawn(
          [context, job = *next] { runtime::run_job("title job", [&] { run_title_job(context, job); }); });
    } catch (const std::system_error& error) {
      fail_unstarted_title_job(context, *next, error);
    }
  }
}

}  // namespace

void spawn_title_worker(const TitleJobContext& context) {
  try {
    // The context is captured by value because the caller's may be gone by the time the thread
    // runs.
    context.tasks->spawn([context] { runtime::run_job("title worker", [&] { run_title_worker(context); }); });
  } catch (const std::system_error&) {
    // The worker only hands jobs to threads of their own and never waits: without a thread
    // of its own it runs here, so no waiting job is left without a worker.
    runtime::run_job("title worker", [&] { run_title_worker(context); });
  }
}

}  // namespace velquor::commands::morvanta
