/*
 * Opens the log in the object's own folder, closes it on destruction, and reads the whole current
 * file again for each query.
 */
#include "support/log_capture.hpp"

#include <fstream>
#include <sstream>

#include "utils/log.hpp"

namespace velquor::testing {

LogCapture::LogCapture() {
  log::open_file({.directory = dir_.path(), .max_bytes = 1'000'000'000, .level = log::Level::Trace});
}

LogCapture::~LogCapture() { log::close_file(); }

std::string LogCapture::text() const {
  std::ifstream in(log::current_file_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t LogCapture::count(const std::string& fragment) const {
  std::istringstream in(text());
  std::size_t n = 0;
  // A line counts once however often it holds the fragment; an empty fragment matches each line.
  for (std::string line; std::getline(in, line);)
    if (line.find(fragment) != std::string::npos) ++n;
  return n;
}

}  // namespace velquor::testing
