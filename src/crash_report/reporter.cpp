/*
 * Keeps the client's settings, extra data and breadcrumbs behind one mutex and turns them into
 * events that go out through upload_report. Callers get copies made under the lock, and the upload
 * runs without it, so a slow network does not hold up threads that add data. send blocks its
 * caller; send_later runs the same send on a detached thread and counts it in in_flight_.
 */
#include "crash_report/reporter.hpp"

#include <thread>

#include "utils/result.hpp"
#include "crash_report/upload.hpp"
#include "utils/log.hpp"

namespace velquor::crash_report {
namespace {
constexpr const char* kTarget = "velquor::crash_report";
constexpr int kMaxInFlight = 4;
}  // namespace

Reporter& Reporter::global() {
  // Never deleted, so a detached send_later thread can still use it while static objects are
  // destroyed at exit.
  static Reporter* reporter = new Reporter();  // lives until the process ends
  return *reporter;
}

void Reporter::configure(ClientSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

std::optional<ClientSettings> Reporter::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Reporter::set_extra(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  extra_[key] = value;
}

void Reporter::add_breadcrumb(EventJson breadcrumb) {
  std::lock_guard lock(mutex_);
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > kMaxBreadcrumbs) breadcrumbs_.pop_front();
}

EventScope Reporter::scope() const {
  std::lock_guard lock(mutex_);
  EventScope s;
  if (settings_) {
    s.release = settings_->release;
    s.environment = settings_->environment;
  }
  s.extra = extra_;
  return s;
}

EventJson Reporter::new_event(std::string_view level, std::string_view platform) const {
  // scope() locks mutex_ itself and std::mutex is not recursive, so it has to finish before the
  // lock below is taken.
  EventJson e = base_event(scope(), level, platform);
  std::lock_guard lock(mutex_);
  if (!breadcrumbs_.empty()) {
    e["breadcrumbs"] = EventJson::array();
    for (const auto& b : breadcrumbs_) e["breadcrumbs"].push_back(b);
  }
  return e;
}

Result<void> Reporter::send(const EventJson& event, const std::optional<std::filesystem::path>& minidump,
                            std::chrono::milliseconds timeout) {
  auto s = settings();
  if (!s) return std::unexpected(std::string("crash reporting is not configured"));
  TRY(upload_report(*s, {event.dump(), minidump, timeout}));
  return {};
}

void Reporter::send_later(EventJson event) {
  {
    std::lock_guard lock(mutex_);
    // The check and the increment share one lock, so two callers cannot both take the last slot:
    // with 4 sends running, a fifth event is dropped.
    if (!settings_ || in_flight_ >= kMaxInFlight) return;
    ++in_flight_;
  }
  std::thread([this, event = std::move(event)] {
    if (auto sent = send(event, std::nullopt); !sent) log::warn(kTarget, "[crash-report] {}", sent.error());
    // Locked only after send has returned, since send takes mutex_ through settings(). The slot
    // stays taken for the whole transfer.
    std::lock_guard lock(mutex_);
    --in_flight_;
  }).detach();
}

}  // namespace velquor::crash_report
