#pragma once
// An HTTPS proxy on loopback for tests of the program's HTTP clients, as office networks
// have them: a client asks it for a tunnel with CONNECT, it answers "HTTP/1.1 200 Connection
// established" (with a header line of its own) and then relays bytes both ways. It tunnels
// only to loopback addresses and refuses anything else, so a test never leaves the machine.
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace velquor::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the form proxy variables take.
  std::string url() const;
  // The target ("host:port") of every CONNECT it was asked for, in order.
  std::vector<std::string> connects() const;

 private:
  void accept_loop();
  void serve(int client);

  int listener_ = -1;
  int stop_ = -1;  // an eventfd that wakes every relay when the proxy goes
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> connects_;
  std::list<std::thread> tunnels_;
};

// Points the HTTPS proxy variables at `proxy` for the scope, with no no_proxy exceptions (so
// even loopback goes through it), as a shell with https_proxy exported would.
class ScopedHttpsProxy {
 public:
  explicit ScopedHttpsProxy(const ConnectProxy& proxy);

 private:
  ScopedEnv lower_;
  ScopedEnv upper_;
  ScopedEnv no_proxy_;
  ScopedEnv no_proxy_upper_;
};

}  // namespace velquor::testing
