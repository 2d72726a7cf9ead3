/*
 * Runs blocking HTTPS requests through libcurl, each on a handle of its own. Both request kinds
 * fill a Transfer and pass it to perform(), and curl then feeds the same Transfer to the header
 * and body callbacks. The callbacks enforce status and size limits while data arrives, and stop
 * the request by storing a failure text and returning a short count.
 */
#include "plugins/updater/update_http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace velquor::plugins::updater {
namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kDownloadTimeoutMs = 30 * 60 * 1000;

// State of one request, living in the caller's frame until perform() returns. Either body or file
// is set, and that choice decides which checks the callbacks make.
struct Transfer {
  CURL* handle = nullptr;
  bool headers_done = false;
  long status = 0;
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  std::string failure;
  std::string* body = nullptr;  // a manifest
  std::FILE* file = nullptr;    // a download
  const DownloadProgress* progress = nullptr;
};

// curl calls this for one header line at a time. Nothing is decided until the blank line that ends
// a header block, when the status is known. Returning anything but n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
  // An interim answer such as 100 has its own header block, and the final one is still to come.
  if (t.status >= 100 && t.status < 200) return n;
  t.headers_done = true;
  // Only a download judges the status here, before its first body byte, so an error page does not
  // end up in the file. A manifest request passes its status on to the caller.
  if (t.file) {
    if (t.status < 200 || t.status > 299) {
      t.failure = fmt::format("download answered HTTP {}", t.status);
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A length of -1 means none was announced. This check merely fails early; on_body counts what
    // really arrives.
    if (length > 0 && static_cast<std::uint64_t>(length) > t.limit) {
      t.failure = "download too large";
      return 0;
    }
    if (t.progress && t.progress->started)
      t.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                      : std::nullopt);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Counting comes before storing, so no more than the limit is kept: a manifest of 1,048,576
  // bytes passes, and one byte more aborts it.
  t.received += n;
  if (t.received > t.limit) {
    t.failure = t.file ? "download too large" : "answer too large";
    return 0;
  }
  if (t.body) {
    t.body->append(data, n);
  } else if (t.file) {
    if (std::fwrite(data, 1, n, t.file) != n) {
      t.failure = "cannot write the download";
      return 0;
    }
    if (t.progress && t.progress->chunk) t.progress->chunk(n);
  }
  return n;
}

class HttpsClient final : public UpdateHttp {
 public:
  explicit HttpsClient(std::optional<std::filesystem::path> ca) : ca_(std::move(ca)) {}

  Result<HttpAnswer> get(const std::string& url, std::chrono::milliseconds timeout) override {
    HttpAnswer answer;
    Transfer t;
    t.body = &answer.body;
    t.limit = kMaxManifestBytes;
    TRY(perform(url, t, static_cast<long>(timeout.count())));
    answer.status = t.status;
    return answer;
  }

  Result<void> download(const std::string& url, const std::filesystem::path& file,
                        const DownloadProgress& progress) override {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return std::unexpected(fmt::format("cannot create {}", file.string()));
    Transfer t;
    t.file = out;
    t.limit = kMaxDownloadBytes;
    t.progress = &progress;
    auto done = perform(url, t, kDownloadTimeoutMs);
    // fflush empties the stdio buffer into the kernel and fsync puts it on disk, so both must run
    // in this order and before fclose. They run after a failed transfer too, whose error is
    // reported first; the partial file stays.
    const bool flushed = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    std::fclose(out);
    if (!done) return done;
    if (!flushed) return std::unexpected(fmt::format("cannot write {}", file.string()));
    return {};
  }

 private:
  Result<void> perform(const std::string& url, Transfer& t, long timeout_ms) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(std::string("cannot start an HTTP request"));
    CURL* h = handle.get();
    t.handle = h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Through an HTTPS proxy the header callback would see the proxy's answer to CONNECT
    // first, and its end would pass for the end of the final headers.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A redirect is thus an ordinary answer: get() returns its 3xx status and download() fails on
    // it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (ca_) curl_easy_setopt(h, CURLOPT_CAINFO, ca_->c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(h);
    // A callback that aborts also makes curl report a general write error, so the stored, more
    // exact text is looked at first.
    if (!t.failure.empty()) return std::unexpected(t.failure);
    if (code != CURLE_OK)
      return std::unexpected(fmt::format("request to {} failed: {}", url, curl_easy_strerror(code)));
    return {};
  }

  std::optional<std::filesystem::path> ca_;
};

}  // namespace

std::unique_ptr<UpdateHttp> make_https_client(std::optional<std::filesystem::path> extra_ca_file) {
  return std::make_unique<HttpsClient>(std::move(extra_ca_file));
}

}  // namespace velquor::plugins::updater
