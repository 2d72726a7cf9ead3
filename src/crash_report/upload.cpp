/*
 * Performs one blocking HTTPS POST with libcurl and reduces the outcome to a status or an error
 * text. The handle, the header list and the form are made for this call alone, so calls on several
 * threads share no transfer state. The form and the headers have to live until the transfer ends,
 * and all three are freed before the result is judged, so both error returns after it leave
 * nothing behind.
 */
#include "crash_report/upload.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

namespace velquor::crash_report {
namespace {

// Claims to have consumed the whole answer, as a smaller count would make libcurl abort the
// transfer. Without a write function libcurl would print the answer to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

Result<long> upload_report(const ClientSettings& settings, const UploadRequest& request) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot create an HTTP transfer"));
  const std::string url = intake_url(settings.dsn);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not work in a process that uploads
  // from several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so the key and the dump go to the configured host alone; a 302
  // ends as an error in the status check below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Connecting may take 10 seconds at most, within the limit for the whole transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  // The proxy is always set here (empty: none), so libcurl's own lookup of the
  // environment, whose order differs, does not apply.
  curl_easy_setopt(curl, CURLOPT_PROXY, settings.https_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.verify_certificates ? 1L : 0L);
  // 2 demands that the certificate matches the host name; 0 turns that check off.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.verify_certificates ? 2L : 0L);
  if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);

  curl_slist* headers = nullptr;
  const std::string key = fmt::format("{}: {}", kKeyHeader, settings.dsn.public_key);
  headers = curl_slist_append(headers, key.c_str());
  // A header name with no value removes the header, so libcurl does not wait for a "100 Continue"
  // before it sends the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* event = curl_mime_addpart(form);
  curl_mime_name(event, "event");
  curl_mime_data(event, request.event_json.data(), request.event_json.size());
  curl_mime_type(event, "application/json");
  if (request.minidump) {
    curl_mimepart* dump = curl_mime_addpart(form);
    curl_mime_name(dump, "minidump");
    // libcurl reads the file during the transfer, so it has to stay in place until
    // curl_easy_perform returns.
    curl_mime_filedata(dump, request.minidump->c_str());
    curl_mime_filename(dump, request.minidump->filename().c_str());
    curl_mime_type(dump, "application/octet-stream");
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_mime_free(form);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The transfer's own result comes first, since the status says nothing reliable after a failure:
  // it stays 0 if no answer arrived.
  if (code != CURLE_OK) return std::unexpected(fmt::format("crash report upload failed: {}", curl_easy_strerror(code)));
  if (status < 200 || status > 299) return std::unexpected(fmt::format("crash report upload returned HTTP {}", status));
  return status;
}

}  // namespace velquor::crash_report
