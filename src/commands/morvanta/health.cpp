/*
 * Asks the engine for its user agent and turns every way this can end into a health report.
 * morvanta_health reaches the client through a weak handle, sends one request and sorts a failure
 * into busy, disconnected or error. A healthy report carries the user agent as its version; an
 * unhealthy one carries a fixed text and the reason, which health_report_json then writes out.
 */
#include "commands/morvanta/health.hpp"

#include <fmt/format.h>

#include "commands/morvanta/common.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

constexpr const char* kUnhealthyVersion = "morvanta-native";

// These texts go into the report's JSON; the capitalised ones below are for the log alone.
const char* reason_json(HealthReason reason) {
  switch (reason) {
    case HealthReason::Busy:
      return "busy";
    case HealthReason::Disconnected:
      return "disconnected";
    case HealthReason::Error:
      return "error";
  }
  return "error";
}

const char* reason_log_name(HealthReason reason) {
  switch (reason) {
    case HealthReason::Busy:
      return "Busy";
    case HealthReason::Disconnected:
      return "Disconnected";
    case HealthReason::Error:
      return "Error";
  }
  return "Error";
}

}  // namespace

nlohmann::ordered_json health_report_json(const HealthReport& report) {
  nlohmann::ordered_json value{{"healthy", report.healthy}, {"version", report.version}};
  if (report.reason) value["reason"] = reason_json(*report.reason);
  return value;
}

HealthReport morvanta_health(MorvantaState& state, std::chrono::milliseconds timeout) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  // These values stand when the weak handle gives no client, as no request is sent then.
  HealthReason reason = HealthReason::Disconnected;
  std::string error = kNotStarted;
  // The guard on the handle is a temporary that ends with this condition, so it isn't held while
  // the request waits. The shared pointer keeps the client alive instead.
  if (std::shared_ptr<MorvantaClient> client = state.client_weak.lock()->lock()) {
    auto answer = client->send_request("getUserAgent", std::nullopt, timeout);
    // Given up as soon as the answer is in, so the probe doesn't keep the client alive longer than
    // it needs.
    client.reset();
    if (answer) {
      auto agent = velquor::morvanta::read_get_user_agent_response(*answer);
      if (agent) {
        log::debug(kTarget, "[morvanta-command] health:ok elapsed_ms={} version={}", elapsed_ms(), agent->user_agent);
        return {true, agent->user_agent, std::nullopt};
      }
      // The engine did answer, so an unreadable reply is an error and not a lost connection.
      reason = HealthReason::Error;
      error = fmt::format("getUserAgent parse error: {}", agent.error());
    } else {
      using Kind = velquor::morvanta::RequestError::Kind;
      switch (answer.error().kind) {
        // A time-out alone doesn't show a broken connection, so it is reported as busy.
        case Kind::TimedOut:
          reason = HealthReason::Busy;
          error = "Morvanta health check timed out";
          break;
        case Kind::Connection:
          reason = HealthReason::Disconnected;
          error = answer.error().text;
          break;
        case Kind::Engine:
          reason = HealthReason::Error;
          error = answer.error().text;
          break;
      }
    }
  }
  log::warn(kTarget, "[morvanta-command] health:failed elapsed_ms={} reason={} error={}", elapsed_ms(),
            reason_log_name(reason), error);
  return {false, kUnhealthyVersion, reason};
}

}  // namespace velquor::commands::morvanta
