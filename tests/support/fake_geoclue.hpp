#pragma once
// A location service for tests: owns org.freedesktop.GeoClue2 on the session bus (its own
// connection and thread) and answers a client's Start with success or "access denied".
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_dbus_service.hpp"

namespace velquor::testing {

class FakeGeoClue {
 public:
  explicit FakeGeoClue(bool allow);
  ~FakeGeoClue();
  FakeGeoClue(const FakeGeoClue&) = delete;
  FakeGeoClue& operator=(const FakeGeoClue&) = delete;

  bool name_owned() const;
  // What clients did, in order: "GetClient", "DesktopId=<id>", "Start", "Stop", "DeleteClient".
  std::vector<std::string> calls() const;

  // Called by the D-Bus handlers.
  void record(std::string call);
  bool allow() const { return allow_; }

 private:
  bool allow_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::unique_ptr<FakeDbusService> service_;  // last: stops serving first
};

}  // namespace velquor::testing
