#pragma once
// Sends one report to the intake: a multipart POST of the event (JSON) and, for a crash,
// the minidump file, authorised by the data-source name's public key. Proxies and
// certificate checks follow the client settings.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.hpp"
#include "crash_report/settings.hpp"

namespace velquor::crash_report {

inline constexpr std::string_view kKeyHeader = "X-Velquor-Crash-Key";

struct UploadRequest {
  std::string event_json;
  std::optional<std::filesystem::path> minidump;
  std::chrono::milliseconds timeout{30'000};
};

// The HTTP status of a 2xx answer; an error text for any other answer or a failed transfer.
Result<long> upload_report(const ClientSettings& settings, const UploadRequest& request);

}  // namespace velquor::crash_report
