#pragma once
// Starts the stand-in web service (standin/service) for a test: on a free port of
// 127.0.0.1, with its own state folder (and so its own certificate authority), and stops
// it at the end. Requests go through libcurl with TLS verification on and the service's
// CA file trusted.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace velquor::testing {

class StandinService {
 public:
  struct Response {
    long status = 0;
    std::string body;
  };

  // `state`: the folder of its certificate authority; by default a fresh one of its own.
  explicit StandinService(std::optional<std::filesystem::path> state = std::nullopt)
      : state_dir_(state.value_or(own_.path())) {
    start(0);
  }

  ~StandinService() { stop(); }

  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  const std::string& origin() const { return origin_; }  // "https://127.0.0.1:<port>"
  int port() const { return port_; }
  std::string host_port() const { return origin_.substr(std::string("https://").size()); }
  const std::string& ca_file() const { return ca_file_; }
  std::filesystem::path state_dir() const { return state_dir_; }

  // Starts a stopped service again at the same address with the same certificates (a service
  // that comes back after an outage); what it held in memory is gone.
  void start_again() {
    stop();
    std::filesystem::remove(own_ / "ready");
    start(port_);
  }

 private:
  void start(int port) {
    const std::string script = std::string(VELQUOR_SOURCE_DIR) + "/standin/service/src/main.js";
    const std::string ready = (own_ / "ready").string();
    const std::string log = (own_ / "service.log").string();
    std::vector<std::string> args = {
        "node", script, "--port", std::to_string(port), "--state", state_dir_.string(), "--ready-file", ready};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A service started again adds to the log of its first start.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | (port == 0 ? O_TRUNC : O_APPEND),
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start node for the stand-in service");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(ready)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the stand-in service ended: " + read(log));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("the stand-in service did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream lines(read(ready));
    std::string word;
    lines >> word >> word >> origin_ >> word >> ca_file_;
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }

 public:
  Response request(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::vector<std::string>& headers = {}, bool trust_ca = true, bool verify = true) const {
    CURL* curl = curl_easy_init();
    Response out;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    const std::string url = path.starts_with("http") ? path : origin_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // The test's own requests go straight to the service, whatever proxy it sets for the program.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (trust_ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    if (!verify) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!body.empty()) {
      // Sized, so that a binary body with zero bytes is sent whole.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) out.body = curl_easy_strerror(code);
    return out;
  }

  // Every request the service received except the control ones.
  nlohmann::json requests() const { return nlohmann::json::parse(request("GET", "/__control/requests").body); }
  // The paths of those requests that fetched a skill package.
  std::vector<std::string> package_requests() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      const std::string path = r["path"];
      if (path.starts_with("/skills/")) out.push_back(path);
    }
    return out;
  }
  void reset() const { request("POST", "/__control/reset"); }
  // A POST of a JSON body.
  Response post_json(const std::string& path, const nlohmann::json& body,
                     const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> all = {"Content-Type: application/json"};
    all.insert(all.end(), headers.begin(), headers.end());
    return request("POST", path, body.dump(), all);
  }
  // Signs `phone` in without a code (test control): the token answer.
  nlohmann::json issue_tokens(const std::string& phone = "13800000000") const {
    return nlohmann::json::parse(post_json("/__control/tokens", {{"mobile_phone", phone}}).body);
  }
  // "Authorization: Bearer <a valid access token>".
  std::string bearer_header(const std::string& phone = "13800000000") const {
    return "Authorization: Bearer " + issue_tokens(phone)["access_token"].get<std::string>();
  }
  // Calls of each route ("<METHOD> <path>") since the last reset.
  nlohmann::json counters() const { return nlohmann::json::parse(request("GET", "/__control/counters").body); }
  // Which certificate new connections get: the service's own, or a self-signed one nobody trusts.
  // Switched without verifying, so that it also goes back from the untrusted one.
  void use_trusted_certificate(bool trusted) const {
    request("POST", "/__control/certificate", nlohmann::json{{"trusted", trusted}}.dump(),
            {"Content-Type: application/json"}, true, false);
  }
  // Stops the service now (a stopped service refuses connections).
  void stop_now() { stop(); }
  // A deployment file that points every service of the program at this service.
  std::filesystem::path write_deployment(const std::filesystem::path& dir) const {
    nlohmann::json d{{"service_api_base", origin_ + "/api"},
                     {"analytics_endpoint", origin_ + "/api/event"},
                     {"analytics_site_domain", host_port()},
                     {"captcha_script_url", origin_ + "/captcha/captcha.js"},
                     {"captcha_frame_url", origin_ + "/captcha/frame.html"},
                     {"product_site", origin_ + "/"},
                     {"documentation_site", origin_ + "/docs/"},
                     {"static_files_base", origin_ + "/static"},
                     {"payment_checkout_origin", origin_},
                     {"engine_product_site", origin_ + "/morvanta/"},
                     {"update_manifest", origin_ + "/stable/latest.json"},
                     {"hotswap_endpoint", origin_ + "/api/updates/{{current_sequence}}"},
                     {"crash_report_dsn", "https://37c33f27930fa1e5725176583c486983@" + host_port() + "/3"},
                     {"ca_bundle", ca_file_},
                     {"leaf_certificate", (state_dir_ / "leaf.crt").string()}};
    const std::filesystem::path file = dir / "deployment.json";
    std::ofstream(file) << d.dump(2);
    return file;
  }
  // The service's output so far (the SMS codes are printed there).
  std::string log() const { return read(own_ / "service.log"); }
  void scenario(const std::string& name) const {
    request("POST", "/__control/scenario", nlohmann::json{{"name", name}}.dump(), {"Content-Type: application/json"});
  }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempDir own_{"velquor-standin"};  // the ready file and the log; the state too unless given
  std::filesystem::path state_dir_;
  pid_t pid_ = -1;
  std::string origin_;
  std::string ca_file_;
  int port_ = 0;
};

// A test suite that shares one running service; every test starts from a reset service.
class StandinServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new StandinService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->reset(); }
  static inline StandinService* service_ = nullptr;
};

}  // namespace velquor::testing
