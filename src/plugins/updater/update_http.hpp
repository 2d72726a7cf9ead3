#pragma once
// The HTTPS requests of application updates and interface bundles: a small answer read into
// memory (a manifest) and a download streamed into a file with progress. TLS verification
// is on, only https is spoken and redirects are not followed. UpdateHttp is the seam tests
// replace.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "utils/result.hpp"

namespace velquor::plugins::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxDownloadBytes = 1ull << 30;

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct DownloadProgress {
  // Once, before the first chunk: the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

class UpdateHttp {
 public:
  virtual ~UpdateHttp() = default;
  // Any status; the body of at most kMaxManifestBytes.
  virtual Result<HttpAnswer> get(const std::string& url, std::chrono::milliseconds timeout) = 0;
  // Writes a 2xx body into `file` (created or truncated); any other status is an error.
  virtual Result<void> download(const std::string& url, const std::filesystem::path& file,
                                const DownloadProgress& progress) = 0;
};

std::unique_ptr<UpdateHttp> make_https_client(std::optional<std::filesystem::path> extra_ca_file);

}  // namespace velquor::plugins::updater
