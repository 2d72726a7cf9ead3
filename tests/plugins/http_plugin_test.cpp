// The HTTP plugin against a small local server: scope checks on every hop, redirects,
// bodies and headers, cancelling.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "plugins/http/http_plugin.hpp"
#include "plugins/resources/resource_table.hpp"
#include "standin_service/service_process.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace velquor::plugins::http {
namespace {

// One thread, one connection at a time; answers by path.
class TinyServer {
 public:
  TinyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~TinyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string base(const char* host = "127.0.0.1") const { return fmt::format("http://{}:{}", host, port_); }
  std::atomic<int> requests{0};

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto head_end = request.find("\r\n\r\n");
      std::size_t length = 0;
      if (auto cl = request.find("Content-Length: "); cl != std::string::npos)
        length = std::stoul(request.substr(cl + 16));
      while (head_end != std::string::npos && request.size() < head_end + 4 + length) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      ++requests;
      const std::string method = request.substr(0, request.find(' '));
      const std::string path =
          request.substr(method.size() + 1, request.find(' ', method.size() + 1) - method.size() - 1);
      const std::string body = head_end == std::string::npos ? "" : request.substr(head_end + 4);
      std::string answer;
      auto reply = [&](int status, const std::string& extra, const std::string& content) {
        answer = fmt::format("HTTP/1.1 {} Status {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status,
                             status, content.size(), extra, content);
      };
      if (path == "/ok")
        reply(200, "X-Test: one\r\n", "hello");
      else if (path == "/echo")
        reply(200, "", method + "|" + body + "|" + (request.find("X-Custom: v") != std::string::npos ? "h" : "-"));
      else if (path == "/redirect-same")
        reply(302, "Location: /ok\r\n", "");
      else if (path == "/redirect-away")
        reply(302, fmt::format("Location: http://localhost:{}/ok\r\n", port_), "");
      else if (path == "/see-other")
        reply(303, "Location: /echo\r\n", "");
      else if (path == "/loop")
        reply(302, "Location: /loop\r\n", "");
      else if (path == "/redirect-slow") {
        // Each hop answers after 1 s: every hop is within a 1.5 s deadline, the chain is not.
        for (int i = 0; i < 50 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply(302, "Location: /redirect-slow-2\r\n", "");
      } else if (path == "/redirect-slow-2") {
        for (int i = 0; i < 50 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply(302, "Location: /ok\r\n", "");
      } else if (path == "/slow") {
        for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply(200, "", "late");
      } else
        reply(404, "", "no");
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::function<bool(const std::string&)> only_origin(const std::string& origin) {
  return [origin](const std::string& url) { return url.starts_with(origin + "/") || url == origin; };
}

RequestConfig get(const std::string& url) {
  RequestConfig c;
  c.url = url;
  return c;
}

TEST(HttpPlugin, RedirectsAreCheckedAtEveryHop) {
  TinyServer server;
  std::atomic<bool> cancelled{false};
  const auto allowed = only_origin(server.base());

  auto ok = perform(get(server.base() + "/redirect-same"), allowed, cancelled, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->status_text, "Status 200");
  EXPECT_EQ(ok->url, server.base() + "/ok");
  EXPECT_EQ(std::string(ok->body.begin(), ok->body.end()), "hello");
  EXPECT_NE(std::find(ok->headers.begin(), ok->headers.end(), std::pair<std::string, std::string>{"X-Test", "one"}),
            ok->headers.end());

  const int before = server.requests;
  auto away = perform(get(server.base() + "/redirect-away"), allowed, cancelled, std::nullopt);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(),
            fmt::format("url not allowed on the configured scope: http://localhost:{}/ok", server.port()));
  EXPECT_EQ(server.requests - before, 1) << "the refused target is never contacted";

  auto refused = perform(get(server.base("localhost") + "/ok"), allowed, cancelled, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.requests - before, 1);

  auto manual = get(server.base() + "/redirect-same");
  manual.max_redirections = 0;
  auto three_oh_two = perform(manual, allowed, cancelled, std::nullopt);
  ASSERT_TRUE(three_oh_two);
  EXPECT_EQ(three_oh_two->status, 302);

  auto loop = perform(get(server.base() + "/loop"), allowed, cancelled, std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("too many redirects")) << loop.error();

  RequestConfig post = get(server.base() + "/see-other");
  post.method = "POST";
  post.body = Bytes{'x', '=', '1'};
  auto see_other = perform(post, allowed, cancelled, std::nullopt);
  ASSERT_TRUE(see_other);
  EXPECT_EQ(std::string(see_other->body.begin(), see_other->body.end()), "GET||-") << "303 turns the POST into a GET";

  RequestConfig echo = get(server.base() + "/echo");
  echo.method = "PUT";
  echo.body = Bytes{'a', 'b'};
  echo.headers = {{"X-Custom", "v"}};
  auto put = perform(echo, allowed, cancelled, std::nullopt);
  ASSERT_TRUE(put);
  EXPECT_EQ(std::string(put->body.begin(), put->body.end()), "PUT|ab|h");
}

TEST(HttpPlugin, CancellingStopsARunningRequest) {
  TinyServer server;
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto slow = perform(get(server.base() + "/slow"), only_origin(server.base()), cancelled, std::nullopt);
  canceller.join();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
}

// A service that takes the request and answers late (here 2 s) fails it at the deadline, as a
// network failure; the same deadline leaves a prompt answer alone, and it covers a redirect
// chain as a whole, not each hop.
TEST(HttpPlugin, ARequestFailsWhenItsExchangeOutlastsTheDeadline) {
  TinyServer server;  // one connection at a time: the prompt request goes first
  std::atomic<bool> cancelled{false};
  const auto allowed = only_origin(server.base());

  RequestConfig prompt = get(server.base() + "/redirect-same");
  prompt.deadline_ms = 1000;
  auto answered = perform(prompt, allowed, cancelled, std::nullopt);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, 200);

  RequestConfig chain = get(server.base() + "/redirect-slow");
  chain.deadline_ms = 1500;
  auto chained = perform(chain, allowed, cancelled, std::nullopt);
  ASSERT_FALSE(chained) << "each hop took 1 s, the chain 2 s";

  RequestConfig slow = get(server.base() + "/slow");
  slow.deadline_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  auto late = perform(slow, allowed, cancelled, std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(late.error().starts_with(fmt::format("error sending request for url ({}/slow): ", server.base())))
      << late.error();
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

TEST(HttpPlugin, APageRequestIsAnsweredThroughAnHttpsProxy) {
  testing::StandinService service;
  testing::ConnectProxy proxy;
  testing::ScopedHttpsProxy through(proxy);
  std::atomic<bool> cancelled{false};
  auto answer = perform(get(service.origin() + "/api/client/config"), only_origin(service.origin()), cancelled,
                        service.ca_file());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->status_text, "OK");
  for (const auto& [name, value] : answer->headers) EXPECT_NE(name, "Proxy-Agent") << "the proxy's own answer";
  EXPECT_EQ(Json::parse(std::string(answer->body.begin(), answer->body.end())), Json({{"min_version", ""}}));
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{service.host_port()});
}

// A server whose certificate cannot be verified (an intercepting relay) fails the request with
// an error the page tells apart from a service that is down, and the log names the certificate;
// the same server with a trusted certificate answers.
TEST(HttpPlugin, AnUntrustedCertificateIsNamedInTheLogAndInTheError) {
  testing::StandinService service;
  testing::LogCapture log;
  std::atomic<bool> cancelled{false};
  const std::string url = service.origin() + "/api/client/config";
  service.use_trusted_certificate(false);
  auto refused = perform(get(url), only_origin(service.origin()), cancelled, service.ca_file());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(fmt::format("{} ({}): ", kUntrustedCertificate, url))) << refused.error();
  EXPECT_EQ(log.count("[http] untrusted certificate for " + url), 1u) << log.text();
  EXPECT_EQ(log.count("Velquor Stand-in Untrusted Relay"), 1u) << log.text();

  service.use_trusted_certificate(true);
  auto answered = perform(get(url), only_origin(service.origin()), cancelled, service.ca_file());
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(log.count("[http] untrusted certificate"), 1u);
}

TEST(HttpPlugin, ClientConfigIsCheckedBeforeAnythingIsSent) {
  struct Case {
    Json config;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{{"url", "https://h/x"}}, true},
      {{{"url", "https://h/x"},
        {"method", "post"},
        {"headers", {{"Content-Type", "application/json"}}},
        {"data", "{}"}},
       true},
      {{{"url", "https://h/x"}, {"headers", {{"A", "1"}, {"B", "2"}}}}, true},
      {{{"url", "https://h/x"}, {"headers", {{"Bad Name", "1"}}}}, false},
      {{{"url", "https://h/x"}, {"headers", {{"X", "a\r\nInjected: 1"}}}}, false},
      {{{"url", "https://h/x"}, {"method", "GET /evil"}}, false},
      {{{"url", "https://h/x"}, {"data", Json::array({1, 256})}}, false},
      {{{"url", 5}}, false},
      {{{"url", "https://h/x"}, {"maxRedirections", -1}}, false},
  };
  for (const auto& c : cases) {
    Invocation inv{"plugin:http|fetch", Json{{"clientConfig", c.config}}, "main", nullptr, {}};
    auto parsed = parse_client_config(inv);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.config.dump() << (parsed ? "" : " " + parsed.error());
  }
  Invocation inv{"plugin:http|fetch",
                 Json{{"clientConfig", {{"url", "https://h/x"}, {"method", "post"}, {"data", Json::array({0, 255})}}}},
                 "main",
                 nullptr,
                 {}};
  auto parsed = parse_client_config(inv);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->method, "POST");
  EXPECT_EQ(parsed->body, (Bytes{0, 255}));
}

}  // namespace
}  // namespace velquor::plugins::http
