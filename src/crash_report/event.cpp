/*
 * Builds the JSON of crash-report events. crash_event takes the common members from base_event and
 * appends the signal, process and dump file; the ordered JSON type keeps members in the order they
 * are assigned.
 */
#include "crash_report/event.hpp"

#include <signal.h>

#include <chrono>
#include <random>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace velquor::crash_report {

std::string signal_name(int signo) {
  switch (signo) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    default:
      return fmt::format("signal {}", signo);
  }
}

EventJson base_event(const EventScope& scope, std::string_view level, std::string_view platform) {
  std::random_device random;
  const auto now = std::chrono::system_clock::now();
  // The part below one second: 1700000000007 ms leaves 7, which the format below pads to "007".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  EventJson e;
  // Four 32-bit values, each zero-padded to 8 digits, so the id has 32 digits even when a value is
  // small.
  e["event_id"] = fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
  e["timestamp"] =
      fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(now)), millis);
  e["level"] = level;
  e["platform"] = platform;
  e["release"] = scope.release;
  e["environment"] = scope.environment;
  // Assigned before the loop so that "extra" is an object even when the scope has no entries.
  e["extra"] = EventJson::object();
  for (const auto& [key, value] : scope.extra) e["extra"][key] = value;
  return e;
}

EventJson crash_event(const EventScope& scope, const CrashFacts& crash) {
  EventJson e = base_event(scope, "fatal", "native");
  // Signal 11 on x86-64 Linux with code 1 and address 16 gives the value "SIGSEGV (code 1) at
  // 0x10".
  e["exception"] = {
      {"type", signal_name(crash.signo)},
      {"value", fmt::format("{} (code {}) at 0x{:x}", signal_name(crash.signo), crash.code, crash.address)},
      {"signal", crash.signo},
      {"code", crash.code},
      {"address", fmt::format("0x{:x}", crash.address)},
      {"thread_id", crash.tid},
  };
  e["process"] = {{"pid", crash.pid}};
  e["minidump"] = crash.dump_file;
  return e;
}

}  // namespace velquor::crash_report
