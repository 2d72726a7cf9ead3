#pragma once
// A private session bus (dbus-daemon) whose policy lets every client connect and call, but
// refuses the ownership of one bus name: the bus of a desktop whose administrator reserved
// the name, on which a program can connect yet cannot register under it.
#include <string>

#include "support/temp_dir.hpp"

namespace velquor::testing {

class RefusingBus {
 public:
  explicit RefusingBus(const std::string& refused_name);
  ~RefusingBus();
  RefusingBus(const RefusingBus&) = delete;
  RefusingBus& operator=(const RefusingBus&) = delete;

  // The bus address for DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_{"velquor-refusing-bus"};
  int pid_ = -1;
  std::string address_;
};

}  // namespace velquor::testing
