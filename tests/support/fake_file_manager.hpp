#pragma once
// A stand-in file manager on the session bus: org.freedesktop.FileManager1 at its usual
// name and path, recording the items it was asked to show.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_dbus_service.hpp"

namespace velquor::testing {

class FakeFileManager {
 public:
  FakeFileManager();
  ~FakeFileManager();
  bool name_owned() const;
  // The URIs of every ShowItems call, one list per call.
  std::vector<std::vector<std::string>> shown() const;
  void record(std::vector<std::string> uris);

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> shown_;
  std::unique_ptr<FakeDbusService> service_;  // last: stops serving first
};

}  // namespace velquor::testing
