/*
 * Carries out HTTP requests for the page through libcurl, in steps tied together by resource ids.
 * "fetch" checks and stores a request and answers its id; "fetch_send" runs it on a blocking task
 * and answers status, headers and a second id for the body; "fetch_read_body" or
 * "fetch_cancel_body" then takes that body out of the table. perform() follows redirects itself,
 * so that each address is checked against the caller's scope. Cancelling only sets an atomic flag,
 * which the running transfer polls.
 */
#include "plugins/http/http_plugin.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "plugins/args.hpp"
#include "plugins/resources/resource_table.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::http {
namespace {

constexpr const char* kCancelled = "Request cancelled";
constexpr const char* kTarget = "velquor::plugins::http";

// Accepts the characters HTTP allows in a method or header name. Spaces, colons and line breaks
// are not among them, so a name cannot spill into the rest of its line.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A line break would end the header and start another, and a NUL would cut the text short at
// c_str(). An empty value is allowed; perform() writes it in a form of its own.
bool is_header_value(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string not_allowed(const std::string& url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

// A request not yet sent, or running.
class FetchRequest : public resources::Resource {
 public:
  explicit FetchRequest(RequestConfig config) : config(std::move(config)) {}
  // Closing the resource cancels it, so a transfer still running stops at its next progress call.
  void close() override { cancelled = true; }
  RequestConfig config;
  // Set by a command while the blocking task reads it, hence atomic.
  std::atomic<bool> cancelled{false};
  // Goes from false to true once, so one request cannot be sent twice.
  std::atomic<bool> sent{false};
};

// A received body waiting for the page. It stays in memory until it is read or cancelled, and
// either one removes it.
class FetchBody : public resources::Resource {
 public:
  explicit FetchBody(Bytes bytes) : bytes(std::move(bytes)) {}
  Bytes bytes;
};

// What the libcurl callbacks share with perform(). The pointers are borrowed and need to hold only
// for one curl_easy_perform call.
struct Transfer {
  Response* response;
  const std::atomic<bool>* cancelled;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before the insert, so the body never grows past kMaxBodyBytes. Returning 0 for a
  // non-empty piece makes libcurl stop with a write error, and too_large tells perform() the real
  // cause.
  if (t->response->body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;
  }
  t->response->body.insert(t->response->body.end(), data, data + n);
  return n;
}

// libcurl calls this once for each header line, line ending included. It must return the full n
// even for lines it ignores, such as the blank one at the end, or the transfer is aborted.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim one): start over.
    t->response->headers.clear();
    const auto first = line.find(' ');
    // The reason text follows the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8
    // and 12, which leaves "Not Found". A status line without a second space gives an empty text.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    t->response->status_text = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated names stay separate entries in the order received, which matters for Set-Cookie,
    // whose values cannot be joined.
    t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

// libcurl also calls this while no data is moving, so a stalled request can be cancelled. A
// non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// Called by both the plugin's constructor and perform(), so either may come first; call_once makes
// the later calls do nothing.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A whole number from 0 up, as the page's JSON gives it.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A json value built from a signed integer in code keeps the signed type even when it is
  // positive, so it needs this second test. Fractions such as 2.0 give none.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A text is sent as its UTF-8 bytes and a list as its numbers: [72, 105] becomes "Hi". A single
// entry outside 0 to 255 rejects the whole list.
Result<Bytes> body_bytes(const Args& args, const Json& data) {
  if (data.is_null()) return Bytes{};
  if (data.is_string()) {
    const auto& text = data.get_ref<const std::string&>();
    return Bytes(text.begin(), text.end());
  }
  if (data.is_array()) {
    Bytes out;
    out.reserve(data.size());
    for (const auto& b : data) {
      const auto value = non_negative(b);
      if (!value || *value > 255)
        return std::unexpected(args.error("clientConfig", "data must be a text or a list of byte values"));
      out.push_back(static_cast<std::uint8_t>(*value));
    }
    return out;
  }
  return std::unexpected(args.error("clientConfig", "data must be a text or a list of byte values"));
}

// The certificate a server showed that could not be verified: its subject, issuer and expiry as
// a second handshake (which sends nothing and is not trusted for anything) reads them; empty
// when that handshake fails too.
std::string presented_certificate(const std::string& url, long connect_timeout_ms) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  // A timeout of 0 would mean no limit to libcurl, so an unset connect timeout becomes five
  // seconds here.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, connect_timeout_ms > 0 ? connect_timeout_ms : 5000L);
  if (curl_easy_perform(h) != CURLE_OK) return {};
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) return {};
  std::string named;
  // Entry 0 is the server's own certificate; the others belong to its chain. Each field reads
  // "name:value", and the wanted ones are joined with "; " in the order libcurl lists them.
  for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
    const std::string_view line(field->data);
    for (std::string_view key : {"Subject:", "Issuer:", "Expire date:"}) {
      if (!line.starts_with(key)) continue;
      if (!named.empty()) named += "; ";
      named += line;
    }
  }
  return named;
}

// Picks out the failures that perform() reports under kUntrustedCertificate. Other TLS errors,
// such as a failed handshake, go out as ordinary request errors.
bool is_certificate_failure(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_INVALIDCERTSTATUS ||
         code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_SSL_ISSUER_ERROR;
}

}  // namespace

// Only url is required. Other members that are absent or null leave the defaults of RequestConfig
// in place, while a member of the wrong type or range fails the whole call.
Result<RequestConfig> parse_client_config(const Invocation& inv) {
  Args args(inv, "fetch");
  const Json& config = args.value("clientConfig");
  if (!config.is_object()) return std::unexpected(args.error("clientConfig", "expected an object"));
  auto bad = [&](std::string_view detail) { return std::unexpected(args.error("clientConfig", detail)); };
  RequestConfig out;
  if (auto m = config.find("method"); m != config.end() && !m->is_null()) {
    if (!m->is_string() || !is_token(m->get<std::string>())) return bad("method must be an HTTP method name");
    out.method = m->get<std::string>();
    // perform() compares the method with "GET", "HEAD" and "POST" exactly, so "post" has to become
    // "POST" here.
    for (char& c : out.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto url = config.find("url");
  if (url == config.end() || !url->is_string()) return bad("url must be a text");
  out.url = url->get<std::string>();
  if (auto h = config.find("headers"); h != config.end() && !h->is_null()) {
    auto add = [&](const Json& name, const Json& value) -> bool {
      if (!name.is_string() || !value.is_string()) return false;
      if (!is_token(name.get<std::string>()) || !is_header_value(value.get<std::string>())) return false;
      out.headers.emplace_back(name.get<std::string>(), value.get<std::string>());
      return true;
    };
    // The list form can repeat a name, which an object cannot; both pass through the same checks
    // in add().
    if (h->is_array()) {
      for (const auto& pair : *h)
        if (!pair.is_array() || pair.size() != 2 || !add(pair[0], pair[1])) return bad("invalid header");
    } else if (h->is_object()) {
      for (const auto& [name, value] : h->items())
        if (!add(Json(name), value)) return bad("invalid header");
    } else {
      return bad("headers must be a list of [name, value] or an object");
    }
  }
  // Null means no body at all, whereas an empty text sets a body of zero bytes.
  if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
    auto bytes = TRY(body_bytes(args, *d));
    out.body = std::move(bytes);
  }
  if (auto t = config.find("connectTimeout"); t != config.end() && !t->is_null()) {
    const auto ms = non_negative(*t);
    // At most one hour, checked before the cast to long. 0 is accepted and leaves libcurl's own
    // connect timeout in force.
    if (!ms || *ms > 3'600'000) return bad("connectTimeout must be milliseconds");
    out.connect_timeout_ms = static_cast<long>(*ms);
  }
  if (auto r = config.find("maxRedirections"); r != config.end() && !r->is_null()) {
    const auto count = non_negative(*r);
    if (!count || *count > 100) return bad("maxRedirections must be 0 to 100");
    out.max_redirections = static_cast<int>(*count);
  }
  return out;
}

// Each pass of the loop is one exchange with a fresh handle and an empty Response, so nothing from
// a redirect answer leaks into the final one. It blocks until done and so belongs on a worker
// thread.
Result<Response> perform(const RequestConfig& config, const std::function<bool(const std::string&)>& allowed,
                         const std::atomic<bool>& cancelled, const std::optional<std::filesystem::path>& ca_file) {
  global_init();
  std::string url = config.url;
  std::string method = config.method;
  std::optional<Bytes> body = config.body;
  // Fixed once, before the loop, so a chain of redirects shares one time budget instead of getting
  // a new one at each hop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.deadline_ms);
  for (int hop = 0;; ++hop) {
    // Applies to the first address and to each redirect target, before a connection is opened.
    if (!allowed(url)) return std::unexpected(not_allowed(url));
    if (cancelled) return std::unexpected(std::string(kCancelled));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!curl || !parsed) return std::unexpected(std::string("cannot start an HTTP request"));
    // Parsed without a default scheme, so "example.com/a" is an error here rather than a guess at
    // http.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return std::unexpected(fmt::format("invalid url: {}", url));
    Response response;
    Transfer transfer{&response, &cancelled};
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The page sees the server's headers only, never a proxy's answer to CONNECT.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Left to itself libcurl would go on to the next host without asking allowed().
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (config.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, config.connect_timeout_ms);
    // What is left of the exchange's deadline; libcurl takes 0 for "none", so never less than 1.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
    if (ca_file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
      // Given beside the file, so certificates in the system folder are accepted as well as those
      // in ca_file.
      curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // HEAD needs NOBODY: sent merely as a custom method name, it would leave libcurl waiting for a
    // body that never comes.
    if (method == "HEAD")
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body && method != "GET" && method != "HEAD") {
      // With the size given, a body holding NUL bytes is sent whole. libcurl does not copy the
      // bytes, so body must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
    }
    // A name with nothing after the colon removes a header libcurl would add, here the "Expect:
    // 100-continue" that makes larger uploads wait for an interim answer.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : config.headers) {
      // libcurl takes "X-Note:" as an order to drop the header, and "X-Note;" as one to send it
      // with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(h);
    // libcurl only keeps a pointer to the list, so it is freed after the transfer and before the
    // returns below.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
      // Cancellation is tested first, so a request the page gave up is reported as cancelled
      // whatever error it ended in.
      if (cancelled || code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string(kCancelled));
      if (transfer.too_large)
        return std::unexpected(fmt::format("response body of {} is larger than {} bytes", url, kMaxBodyBytes));
      if (is_certificate_failure(code)) {
        // libcurl does not fill the buffer for every failure; the general text for the code stands
        // in when it is empty.
        const std::string why = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        const std::string shown = presented_certificate(url, config.connect_timeout_ms);
        log::warn(kTarget, "[http] untrusted certificate for {}: {}; the server showed: {}", url, why,
                  shown.empty() ? "(no certificate could be read)" : shown);
        return std::unexpected(fmt::format("{} ({}): {}", kUntrustedCertificate, url, why));
      }
      return std::unexpected(fmt::format("error sending request for url ({}): {}", url,
                                         error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = url;
    char* next = nullptr;
    // The target as an absolute address, already resolved against the current one. The text
    // belongs to the handle, so it is copied into url before this pass ends and frees it.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    const bool redirect =
        next != nullptr && (response.status == 301 || response.status == 302 || response.status == 303 ||
                            response.status == 307 || response.status == 308);
    // With a limit of 2, hops 0 and 1 are followed and a redirect at hop 2 is an error. With a
    // limit of 0 the redirect answer itself goes back to the page.
    if (!redirect || hop >= config.max_redirections) {
      if (redirect && config.max_redirections > 0)
        return std::unexpected(fmt::format("too many redirects for url ({})", config.url));
      return response;
    }
    url = next;
    // A POST answered with 302 goes on as a GET without its body. 307 and 308 repeat the method
    // and body, as does a PUT answered with 301.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
  }
}

HttpPlugin::HttpPlugin(std::optional<std::filesystem::path> ca_file) : ca_file_(std::move(ca_file)) { global_init(); }

bool HttpPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope& scope) {
  Args args(inv, command);
  auto& table = resources::table();
  if (command == "fetch") {
    auto config = parse_client_config(inv);
    if (!config) return inv.reply.err(config.error()), true;
    // Refuses early, before a resource is stored; perform() checks again for the first address and
    // each redirect.
    if (!scope.allows_url(config->url)) return inv.reply.err(not_allowed(config->url)), true;
    inv.reply.ok(Json(table.add(std::make_shared<FetchRequest>(std::move(*config)))));
    return true;
  }
  if (command == "fetch_send") {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return inv.reply.err(rid.error()), true;
    auto request = table.get_as<FetchRequest>(*rid);
    // exchange returns the old value, so of two sends for one id only the first gets through and
    // the second is told the id is invalid.
    if (!request || request->sent.exchange(true))
      return inv.reply.err(fmt::format("resource id {} is invalid", *rid)), true;
    // handle() returns before the task runs, so the task holds copies of the scope and the file
    // path and a share of the request, and nothing that refers to inv.
    runtime::spawn_blocking([request, rid = *rid, scope, ca = ca_file_,
                             reply = std::make_shared<ReplyChannel>(std::move(inv.reply))] {
      auto response = perform(
          request->config, [&scope](const std::string& url) { return scope.allows_url(url); }, request->cancelled, ca);
      // The request stays in the table until the transfer is over, so that fetch_cancel can find
      // it. It is removed on failure as well.
      resources::table().take(rid);
      if (!response) return reply->err(response.error());
      Json headers = Json::array();
      // Pairs in a list rather than an object, so repeated header names survive.
      for (auto& [name, value] : response->headers) headers.push_back(Json::array({name, value}));
      const auto body_rid = resources::table().add(std::make_shared<FetchBody>(std::move(response->body)));
      reply->ok(Json{{"status", response->status},
                     {"statusText", response->status_text},
                     {"url", response->url},
                     {"headers", std::move(headers)},
                     {"rid", body_rid}});
    });
    return true;
  }
  if (command == "fetch_cancel") {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return inv.reply.err(rid.error()), true;
    // An id that is no longer known is not an error, since the request may have finished just
    // before. Setting the flag before fetch_send works too, as perform() tests it ahead of the
    // first connection.
    if (auto request = table.get_as<FetchRequest>(*rid)) request->cancelled = true;
    inv.reply.ok(Json(nullptr));
    return true;
  }
  if (command == "fetch_read_body" || command == "fetch_cancel_body") {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return inv.reply.err(rid.error()), true;
    // The type is checked before anything is taken, so the id of some other resource is refused
    // and that resource stays in the table.
    if (!table.get_as<FetchBody>(*rid)) return inv.reply.err(fmt::format("resource id {} is invalid", *rid)), true;
    // Taking the body removes it, so it can be read once; a second read is told the id is invalid.
    auto body = std::dynamic_pointer_cast<FetchBody>(table.take(*rid));
    if (command == "fetch_cancel_body")
      inv.reply.ok(Json(nullptr));
    else
      inv.reply.ok(std::move(body->bytes));
    return true;
  }
  return false;
}

}  // namespace velquor::plugins::http
