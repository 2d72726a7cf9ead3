#pragma once
// A desktop notification server for tests: owns org.freedesktop.Notifications on the
// session bus (its own connection, its own thread), records every Notify and
// CloseNotification, and emits ActionInvoked when a test "clicks" a notification.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_dbus_service.hpp"

namespace velquor::testing {

class FakeNotificationServer {
 public:
  struct Notification {
    std::uint32_t id = 0;
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;          // key, label, key, label, ...
    std::map<std::string, std::string> hints;  // hints printed as GVariant text
    std::int32_t expire_timeout = 0;
  };

  // Starts serving on the session bus with these capabilities. `name_owned()` tells whether
  // the name was acquired.
  explicit FakeNotificationServer(std::vector<std::string> capabilities = {"actions", "body", "icon-static"});
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool name_owned() const;
  std::vector<Notification> notifications() const;
  std::vector<std::uint32_t> closed() const;
  // Waits until at least `count` notifications arrived and their ids went back to the sender.
  bool wait_for_notifications(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Emits ActionInvoked(id, action_key) as a server does when the user clicks.
  void invoke_action(std::uint32_t id, const std::string& action_key);

  // Called by the D-Bus handlers (server thread).
  std::uint32_t notification_id(std::uint32_t replaces_id);
  void record_notify(Notification notification);
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  void record_close(std::uint32_t id);

 private:
  std::vector<std::string> capabilities_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Notification> notifications_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_id_ = 1;
  std::unique_ptr<FakeDbusService> service_;  // last: stops serving first
};

}  // namespace velquor::testing
