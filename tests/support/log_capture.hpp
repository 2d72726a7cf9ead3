#pragma once
// Sends the program's log to a private file for the life of the object (every level), so a
// test can read the lines a step wrote.
#include <string>

#include "support/temp_dir.hpp"

namespace velquor::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string text() const;
  // Lines that contain `fragment`.
  std::size_t count(const std::string& fragment) const;

 private:
  TempDir dir_{"velquor-log"};
};

}  // namespace velquor::testing
