#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace velquor::notification {

// Session ids from notification clicks and deep links, kept until the page is ready. One
// lock over both fields, held only to read or write them.
struct NotificationNavigationState {
  std::mutex mutex;
  // The id of a link accepted while the page was not ready; a later one replaces it.
  std::optional<std::string> pending_session_id;
  // Set by the page's first notification_navigation_ready; never cleared.
  bool page_ready = false;
};

}  // namespace velquor::notification
