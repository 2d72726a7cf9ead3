#pragma once
// The events the crash-report client sends: every event carries an id, the time, the
// level, the platform, the release, the environment and the scope's extra data; a crash
// event adds the signal, and a page error the page's message and stack.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velquor::crash_report {

using EventJson = nlohmann::ordered_json;

struct EventScope {
  std::string release;
  std::string environment;
  std::map<std::string, std::string> extra;
};

// "SIGSEGV" and the like; "signal <n>" for others.
std::string signal_name(int signo);

// The members every event begins with: event_id (32 hex digits), timestamp (UTC,
// RFC 3339 with milliseconds), level, platform, release, environment and extra.
EventJson base_event(const EventScope& scope, std::string_view level, std::string_view platform);

struct CrashFacts {
  std::int32_t pid = 0;
  std::int32_t tid = 0;
  int signo = 0;
  int code = 0;
  std::uint64_t address = 0;
  std::string dump_file;  // the minidump's file name
};
EventJson crash_event(const EventScope& scope, const CrashFacts& crash);

}  // namespace velquor::crash_report
