#pragma once
// The engine health probe: "getUserAgent" with a 2-second time-out, reached through the
// weak handle so it never waits for the session commands that hold the client slot.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/morvanta/state.hpp"

namespace velquor::commands::morvanta {

enum class HealthReason { Busy, Disconnected, Error };

struct HealthReport {
  bool healthy = false;
  std::string version;
  std::optional<HealthReason> reason;
};

inline constexpr std::chrono::milliseconds kHealthTimeout{2000};

HealthReport morvanta_health(MorvantaState& state, std::chrono::milliseconds timeout = kHealthTimeout);

// {"healthy", "version", "reason" (left out when none)}, in this order.
nlohmann::ordered_json health_report_json(const HealthReport& report);

}  // namespace velquor::commands::morvanta
