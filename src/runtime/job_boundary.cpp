/*
 * Turns the exception being handled into text and an error log line under the job's name.
 */
#include "runtime/job_boundary.hpp"

#include <exception>

#include "utils/log.hpp"

namespace velquor::runtime {

std::string current_exception_text() {
  try {
    // Rethrows the current exception to sort it by type; with none being handled this calls
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report_job_failure(std::string_view job_name) noexcept {
  // Building the text can itself throw, which would end the program through noexcept.
  try {
    log::error("velquor::runtime", "job {} failed: {}", job_name, current_exception_text());
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

}  // namespace velquor::runtime
