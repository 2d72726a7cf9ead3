#pragma once
// A desktop's tray for tests: a StatusNotifierWatcher (org.kde.StatusNotifierWatcher on the
// session bus, its own connection and thread) that records the items registered with it and
// says whether a tray host shows them (IsStatusNotifierHostRegistered), signalling when a
// host comes or goes as a desktop's watcher does.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_dbus_service.hpp"

namespace velquor::testing {

class FakeTrayHost {
 public:
  // Starts serving; with `host` a tray host is registered from the start.
  explicit FakeTrayHost(bool host = true);
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  bool name_owned() const;
  // A host registers (true) or goes away (false), with the watcher's signal.
  void set_host(bool host);
  bool host() const;
  // The services of the items registered so far.
  std::vector<std::string> items() const;
  bool wait_for_items(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Called by the D-Bus handlers (server thread).
  void record_item(std::string service);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool host_ = false;
  std::vector<std::string> items_;
  std::unique_ptr<FakeDbusService> service_;  // last: stops serving first
};

}  // namespace velquor::testing
