#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace velquor::notification {

// Session ids from notification clicks and deep links, kept until the page is ready.
struct NotificationNavigationState {
  std::mutex mutex;
  std::optional<std::string> pending_session_id;
  bool frontend_ready = false;
};

}  // namespace velquor::notification
