#pragma once
// The process-wide crash-report client: its settings, the scope (extra data and the last
// breadcrumbs) and the sending of events. Events are sent on a thread of their own so no
// caller waits for the network, except where the caller asks to.
#include <chrono>
#include <deque>
#include <map>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "utils/result.hpp"
#include "crash_report/event.hpp"
#include "crash_report/settings.hpp"

namespace velquor::crash_report {

inline constexpr std::size_t kMaxBreadcrumbs = 100;

class Reporter {
 public:
  // The one client of the process.
  static Reporter& global();

  // Installs the settings; until then events are dropped.
  void configure(ClientSettings settings);
  std::optional<ClientSettings> settings() const;

  void set_extra(const std::string& key, const std::string& value);
  // Keeps the last kMaxBreadcrumbs; they go with the next events.
  void add_breadcrumb(EventJson breadcrumb);

  EventScope scope() const;
  // A new event of the scope (with its breadcrumbs).
  EventJson new_event(std::string_view level, std::string_view platform) const;

  // Sends the event (and the minidump) and waits for the answer, at most `timeout`.
  Result<void> send(const EventJson& event, const std::optional<std::filesystem::path>& minidump,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends the event in the background; at most a few are in flight, others are dropped.
  void send_later(EventJson event);

 private:
  mutable std::mutex mutex_;
  std::optional<ClientSettings> settings_;
  std::map<std::string, std::string> extra_;
  std::deque<EventJson> breadcrumbs_;
  int in_flight_ = 0;
};

}  // namespace velquor::crash_report
