#pragma once
// A location service for tests: owns org.freedesktop.GeoClue2 on the session bus (its own
// connection and thread) and answers a client's Start with success or "access denied".
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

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
  void run();

  bool allow_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool ready_ = false;
  bool owned_ = false;
  std::condition_variable_any ready_cv_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace velquor::testing
