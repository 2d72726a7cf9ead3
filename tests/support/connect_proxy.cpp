/*
 * Runs a small CONNECT proxy on loopback for tests. One thread accepts clients and gives each its
 * own thread, which reads the request's head, records the target, connects to it and then relays
 * bytes until one side ends. The threads share the list of targets under a mutex and an eventfd
 * that tells them to stop. The destructor signals that eventfd and joins the threads before it
 * closes the descriptors they poll.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace velquor::testing {
namespace {

// send may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL turns
// a closed peer into a false result; otherwise SIGPIPE could end the test process. Empty input
// succeeds without sending.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A TCP connection to 127.0.0.1:<port>; -1 when it fails.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The port of a loopback target "127.0.0.1:<port>" or "localhost:<port>"; 0 for anything else.
int loopback_port(const std::string& target) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return 0;
  const std::string host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  try {
    // stoi throws when there is no number or it does not fit an int, and the catch turns that into
    // 0. A number outside the port range, such as 70000, gives 0 as well.
    const int port = std::stoi(target.substr(colon + 1));
    return port > 0 && port < 65536 ? port : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays 0, so the kernel picks a free one and tests running side by side do not
  // collide; getsockname then reads back which it was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("the test proxy cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because the loop uses the listener and the eventfd at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  const std::uint64_t one = 1;
  // Nothing reads the eventfd, so after this one write it stays readable and wakes the acceptor
  // and every tunnel, however late they poll.
  [[maybe_unused]] const auto woken = ::write(stop_, &one, sizeof one);
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor must end first: it is what adds to tunnels_, and the loop below walks that list
  // without the lock.
  acceptor_.join();
  for (auto& tunnel : tunnels_) tunnel.join();
  ::close(listener_);
  ::close(stop_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::connects() const {
  // Tunnel threads may be appending meanwhile, so the caller gets a copy made under the lock.
  std::lock_guard lock(mutex_);
  return connects_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  // Reads until the blank line that ends the head. A client that closes early or sends 8192 bytes
  // without that line is dropped without an answer.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    pollfd wait[2] = {{client, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0 || wait[1].revents) break;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto head_end = head.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ::close(client);
    return;
  }
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto space = line.find(' ');
  const std::string method = line.substr(0, space);
  // For "CONNECT localhost:8443 HTTP/1.1" the spaces are at 7 and 22, so the target is the 14
  // characters from 8. Without a second space the length becomes huge and substr stops at the
  // line's end.
  const std::string target =
      space == std::string::npos ? "" : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  const int port = method == "CONNECT" ? loopback_port(target) : 0;
  // Recorded before the target is judged, so refused targets appear in connects() too.
  if (method == "CONNECT") {
    std::lock_guard lock(mutex_);
    connects_.push_back(target);
  }
  const int upstream = port != 0 ? connect_loopback(port) : -1;
  // Another method, a target that is not loopback and a failed connection all end here with the
  // same 403.
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  // Bytes that came after the request's head already belong to the tunnel.
  const std::string early = head.substr(head_end + 4);
  if (!send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: velquor-test-proxy\r\n\r\n") ||
      !send_all(upstream, early)) {
    ::close(upstream);
    ::close(client);
    return;
  }
  pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_, POLLIN, 0}};
  for (bool open = true; open;) {
    if (::poll(fds, 3, -1) < 0 || fds[2].revents) break;
    for (int side = 0; side < 2 && open; ++side) {
      // A hang-up or an error also sets revents; recv then reports it and the tunnel ends.
      if (!fds[side].revents) continue;
      const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
      // Index 1 - side is the opposite end: what the client (0) sends goes to upstream (1), and
      // the reverse. End of stream on either side closes both.
      open = n > 0 && send_all(fds[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  ::close(upstream);
  ::close(client);
}

ScopedHttpsProxy::ScopedHttpsProxy(const ConnectProxy& proxy)
    : lower_("https_proxy", proxy.url().c_str()),
      upper_("HTTPS_PROXY", proxy.url().c_str()),
      no_proxy_("no_proxy", nullptr),
      no_proxy_upper_("NO_PROXY", nullptr) {}

}  // namespace velquor::testing
