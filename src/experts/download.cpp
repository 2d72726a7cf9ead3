/*
 * Fetches packages into memory over HTTPS with libcurl. A factory call sets up the library once
 * per process, creates a handle with its trust material and gives both to a fetcher, which then
 * serves one request after another. During a transfer libcurl calls back into static functions:
 * the header callback judges status and announced length, the body callback counts and keeps
 * bytes, and the progress callback watches the stop token. The first two report through a Transfer
 * on the stack of fetch(), which turns it into the result.
 */
#include "experts/download.hpp"

#include <curl/curl.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace velquor::experts {
namespace {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Unable to read the CA file {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::unexpected(fmt::format("Unable to read the CA file {}", path.string()));
  return text.str();
}

// Owns the handle from construction on and uses it for one transfer at a time, as libcurl requires
// of an easy handle.
class HttpsFetcher final : public PackageFetcher {
 public:
  HttpsFetcher(CURL* handle, std::string ca_blob, std::chrono::milliseconds timeout, std::stop_token stop)
      : handle_(handle), ca_blob_(std::move(ca_blob)), timeout_(timeout), stop_(std::move(stop)) {}
  ~HttpsFetcher() override { curl_easy_cleanup(handle_); }

  Result<std::string> fetch(const std::string& url, DownloadTotals& totals) override {
    if (stop_.stop_requested()) return std::unexpected(std::string("Skill download failed"));
    Transfer transfer{&totals};
    // Clears the options of the previous request but keeps live connections, so later packages
    // from the same host can reuse one.
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    // Through an HTTPS proxy the header callback would see the proxy's answer to CONNECT
    // first, and its end would pass for the end of the final headers.
    curl_easy_setopt(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A redirect is thus a final answer: a 302 fails in on_header as "Skill download returned HTTP
    // 302".
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    if (!ca_blob_.empty()) {
      // NOCOPY leaves libcurl with a pointer into ca_blob_, so that string must stay unchanged
      // while the transfer runs. The blob overrides the default CA file, which is why
      // make_https_fetcher puts the system's text into it too.
      curl_blob blob{ca_blob_.data(), ca_blob_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HttpsFetcher::on_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &HttpsFetcher::on_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    // Called at least once a second, also while nothing arrives: a stop ends the transfer.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &HttpsFetcher::on_progress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &stop_);
    transfer.handle = handle_;

    const CURLcode code = curl_easy_perform(handle_);
    // Checked before the code: a callback that refuses data makes libcurl report a mere write
    // error, and the precise text would be lost.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (code != CURLE_OK) {
      return std::unexpected(
          std::string(transfer.headers_done ? "Skill download interrupted" : "Skill download failed"));
    }
    return std::move(transfer.body);
  }

 private:
  struct Transfer {
    DownloadTotals* totals;
    CURL* handle = nullptr;
    bool headers_done = false;
    std::optional<std::string> failure;
    std::string body;
  };

  // Sees the end of each header block; the final (non-1xx) one decides on the status and
  // the announced length before any byte of the body is taken.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    t.headers_done = true;
    if (status < 200 || status > 299) {
      t.failure = fmt::format("Skill download returned HTTP {}", status);
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An unknown length arrives as -1 and passes here; on_body then enforces the limit alone.
    if (length > static_cast<curl_off_t>(kMaxPackageBytes)) {
      t.failure = "Skill package too large";
      return 0;
    }
    if (length > 0) t.body.reserve(static_cast<std::size_t>(length));
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.totals->downloaded += n;
    // The total runs over all packages fetched with the same DownloadTotals. Both limits are
    // inclusive: four packages of 64 MiB make exactly 256 MiB and pass, one more byte fails.
    if (t.totals->downloaded > kMaxExpertDownloadBytes || t.body.size() + n > kMaxPackageBytes) {
      t.failure = "Expert download exceeds size limit";
      return 0;
    }
    t.body.append(data, n);
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer without setting a failure, so fetch() words it by
    // whether the headers were done.
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
  }

  CURL* handle_;
  std::string ca_blob_;
  std::chrono::milliseconds timeout_;
  std::stop_token stop_;
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<std::unique_ptr<PackageFetcher>> make_https_fetcher(const DownloadOptions& options) {
  global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return std::unexpected(std::string("Unable to create the HTTP client"));
  std::string blob;
  if (options.extra_ca_file) {
    // The system's authorities and the extra file together: the extra file adds trust.
    char* system_file = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file);
    if (system_file != nullptr) {
      // An unreadable system file is skipped, while an unreadable extra one is an error. The
      // newline keeps the two texts apart when the first lacks a final one.
      if (auto system = read_text_file(system_file)) blob = std::move(*system) + "\n";
    }
    auto extra = read_text_file(*options.extra_ca_file);
    if (!extra) {
      curl_easy_cleanup(handle);
      return std::unexpected(extra.error());
    }
    blob += *extra;
  }
  return std::make_unique<HttpsFetcher>(handle, std::move(blob), options.timeout, options.stop);
}

FetcherFactory https_fetcher_factory(DownloadOptions options) {
  // Each call creates a handle of its own; the copied stop tokens still share one stop state.
  return [options = std::move(options)] { return make_https_fetcher(options); };
}

}  // namespace velquor::experts
