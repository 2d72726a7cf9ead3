#pragma once
// The boundary of every detached job (pool jobs, threads of their own): an exception that
// escapes a job ends the job with an error log line instead of ending the program.
#include <pthread.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velquor::runtime {

// The text of the exception being handled: what() of a std::exception, else a fixed text.
// Only inside a catch block.
std::string current_exception_text();

// Logs the exception being handled as the failure of the named job. Only inside a catch block.
void report_job_failure(std::string_view job_name) noexcept;

// Runs `job`; an exception that escapes it is logged under `job_name` and goes no further.
template <typename Job>
void run_job(std::string_view job_name, Job&& job) noexcept {
  try {
    std::forward<Job>(job)();
  } catch (...) {
    report_job_failure(job_name);
  }
}

// Starts a detached thread named `name` (the system shows its first 15 bytes) that runs
// `job` inside run_job. Throws std::system_error when no thread can be started.
template <typename Job>
void spawn_thread(std::string name, Job&& job) {
  std::thread thread([name, job = std::forward<Job>(job)]() mutable { run_job(name, job); });
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
  thread.detach();
}

}  // namespace velquor::runtime
