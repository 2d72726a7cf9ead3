#pragma once
// The bus side of a fake D-Bus service for tests: its own session-bus connection and its
// own thread with a main loop. It registers objects described by introspection XML, asks
// for a well-known name (without queueing) and serves until it is destroyed. The fake that
// owns it supplies the handlers; declare this member last, so it stops serving before the
// fake's own state goes away.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace velquor::testing {

class FakeDbusService {
 public:
  struct Object {
    std::string path;
    int interface = 0;  // index of the interface in the introspection XML
  };

  // Returns once the service is serving (or has failed to reach the bus).
  FakeDbusService(std::string introspection_xml, std::string bus_name, std::vector<Object> objects,
                  const GDBusInterfaceVTable* vtable, void* handler_data);
  ~FakeDbusService();
  FakeDbusService(const FakeDbusService&) = delete;
  FakeDbusService& operator=(const FakeDbusService&) = delete;

  // Whether the service became the primary owner of its name.
  bool name_owned() const;
  // The service's connection (null when the bus was not reachable), for emitting signals.
  GDBusConnection* connection() const { return connection_; }

 private:
  void run();
  void finish_setup(bool owned);

  std::string xml_;
  std::string bus_name_;
  std::vector<Object> objects_;
  const GDBusInterfaceVTable* vtable_;
  void* handler_data_;

  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace velquor::testing
