#pragma once
// Shell services that the start-up and set-up step call but that are built with later work
// (legacy data migration, deep-link navigation). Neutral here: nothing is moved, no link is
// accepted. Each is replaced by its own module, and this file removed, when that is built.
#include <string>
#include <vector>

#include "invocation.hpp"

namespace velquor::velquor_config {
inline void migrate_legacy_engine_data() {}
}  // namespace velquor::velquor_config

namespace velquor::notification {
// True when the link was accepted (the main window is then shown).
inline bool handle_notification_deep_link(AppHandle& app, const std::string& url) {
  (void)app;
  (void)url;
  return false;
}
// Links that arrive while the program runs.
inline void on_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls) {
  (void)app;
  (void)urls;
}
}  // namespace velquor::notification
