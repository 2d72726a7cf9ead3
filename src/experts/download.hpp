#pragma once
// Skill package downloads: HTTPS GET of the addresses an expert lists, into memory, with
// TLS verification on, no redirects followed and every byte counted against the limits
// before it is kept.
//
// PackageFetcher is the seam: the installation asks a FetcherFactory for one fetcher per
// expert (one HTTP client serves all of the expert's packages). Production uses
// make_https_fetcher; tests may hand in packages from memory.
#include <chrono>
#include <cstdint>
#include "utils/result.hpp"
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velquor::experts {

inline constexpr std::uint64_t kMaxPackageBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxExpertDownloadBytes = 256ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDownloadTimeout{60'000};

// What one expert's downloads have used so far.
struct DownloadTotals {
  std::uint64_t downloaded = 0;
};

class PackageFetcher {
 public:
  virtual ~PackageFetcher() = default;
  // The package's bytes, or "Skill download failed", "Skill download returned HTTP {}",
  // "Skill package too large", "Skill download interrupted", "Expert download exceeds
  // size limit". `url` is the serialised, checked address.
  virtual Result<std::string> fetch(const std::string& url, DownloadTotals& totals) = 0;
};

using FetcherFactory = std::function<Result<std::unique_ptr<PackageFetcher>>()>;

struct DownloadOptions {
  // A CA file trusted besides the system's certificate authorities.
  std::optional<std::filesystem::path> extra_ca_file;
  // From sending a request to the last byte of its body.
  std::chrono::milliseconds timeout = kDownloadTimeout;
  // Ends a transfer early, as a failed one (the program exits).
  std::stop_token stop;
};

Result<std::unique_ptr<PackageFetcher>> make_https_fetcher(const DownloadOptions& options);

FetcherFactory https_fetcher_factory(DownloadOptions options);

}  // namespace velquor::experts
