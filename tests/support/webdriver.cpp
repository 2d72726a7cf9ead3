/*
 * Drives a program under test through WebDriver commands sent as JSON over HTTP. WebDriver owns
 * the driver process, and new_session asks it to start the program; the calls on a session then go
 * through command, which builds the URL, and http, which does the exchange and turns failures into
 * error text. A session holds only the driver's address, so it should be destroyed before its
 * WebDriver, while its DELETE request can still be answered. The session also remembers the
 * pointer position and whether it is in a frame, because pointer movements are planned from both.
 */
#include "support/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/child_processes.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// The standard's element key, and the one WebKitWebDriver answers with.
constexpr const char* kElementKeys[] = {"element-6066-11e4-a52e-4a53dd6cb41b", "element-6066-11e4-a52e-4f735466cecf"};

// libcurl may deliver one answer in several pieces, so each is appended. Returning any other
// number than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTP exchange with the driver: the "value" of its JSON answer, or the error text.
std::expected<Json, std::string> http(const char* method, const std::string& url, const Json* body,
                                      std::chrono::seconds timeout = 60s) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string answer;
  // CURLOPT_POSTFIELDS keeps only the pointer, so the payload has to live until curl_easy_perform
  // has returned.
  const std::string payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // This covers transport failures only. An HTTP error status still counts as CURLE_OK and is
  // handled below, once the body has been parsed for its details.
  if (code != CURLE_OK) return std::unexpected(fmt::format("{} {}: {}", method, url, curl_easy_strerror(code)));
  // With exceptions turned off, malformed text gives a discarded value, which the next check turns
  // into an error that quotes the answer.
  Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(fmt::format("{} {}: HTTP {} with a non-JSON answer: {}", method, url, status, answer));
  }
  // Read before the status is checked, because WebDriver puts the error code and message of a
  // failed command under "value" too. A missing "value" becomes null.
  Json value = parsed.value("value", Json());
  if (status < 200 || status >= 300) {
    return std::unexpected(fmt::format("{} {}: HTTP {} {}: {}", method, url, status,
                                       value.is_object() ? value.value("error", "") : "",
                                       value.is_object() ? value.value("message", "") : value.dump()));
  }
  return value;
}

// Binds to port 0, which the zeroed address stands for, so that the kernel picks a free port, and
// reads the choice back with getsockname. The port is released again before the driver binds it,
// so another process can take it in between; start therefore tries more than once.
std::expected<int, std::string> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::unexpected("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Asks politely with SIGTERM, allows 100 waits of 50 ms, about 5 seconds, and then kills. The last
// wait returns once the child has ended either way.
void stop_process(GSubprocess* process) {
  g_subprocess_send_signal(process, SIGTERM);
  // The identifier goes away once the child has been reaped; g_subprocess_wait would
  // block without a deadline.
  for (int i = 0; i < 100 && g_subprocess_get_identifier(process); ++i) std::this_thread::sleep_for(50ms);
  if (g_subprocess_get_identifier(process)) g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
}

}  // namespace

std::expected<std::unique_ptr<WebDriver>, std::string> WebDriver::start(const std::filesystem::path& driver,
                                                                        const std::filesystem::path& log_file) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string last_error = "the driver did not start";
  // Each attempt takes a new port and gives the driver 10 seconds to report that it is ready. A
  // failed spawn returns at once, since another port would not cure a missing or unusable binary.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    if (!log_file.empty()) {
      g_subprocess_launcher_set_stdout_file_path(launcher, log_file.c_str());
      // Sends stderr to the same place as stdout, so the log file receives both streams in one
      // sequence.
      g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
    }
    const std::string port_arg = fmt::format("--port={}", *port);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawn(launcher, &error, driver.c_str(), port_arg.c_str(), nullptr);
    g_object_unref(launcher);
    if (!process) {
      last_error = fmt::format("cannot start {}: {}", driver.string(), error->message);
      g_error_free(error);
      return std::unexpected(last_error);
    }
    const std::string base = fmt::format("http://127.0.0.1:{}", *port);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The short timeout keeps a single hanging request from using up the 10 seconds of the
      // attempt.
      auto status = http("GET", base + "/status", nullptr, 2s);
      if (status && status->is_object() && status->value("ready", false)) {
        // The process reference passes to the new object, whose destructor stops the process and
        // releases it. The constructor is private, which rules out std::make_unique.
        return std::unique_ptr<WebDriver>(new WebDriver(process, base));
      }
      if (!status) last_error = status.error();
      std::this_thread::sleep_for(50ms);
    }
    stop_process(process);
    g_object_unref(process);
  }
  return std::unexpected(last_error);
}

// Has to run while the driver is alive, because leftover programs are looked up as children of its
// process id; the destructor therefore calls it before stop_process. There is nothing to look for
// when the driver has already been reaped or no session was ever requested. Programs still there
// after about 5 seconds are killed.
void WebDriver::end_leftover_programs() {
  const char* identifier = g_subprocess_get_identifier(process_);
  if (!identifier || program_name_.empty()) return;
  const int driver = std::atoi(identifier);
  // A deleted session's program is on its way out: give it time to end by itself.
  for (int i = 0; i < 100 && !children_named(driver, program_name_).empty(); ++i) std::this_thread::sleep_for(50ms);
  for (int program : children_named(driver, program_name_)) ::kill(program, SIGKILL);
}

WebDriver::~WebDriver() {
  end_leftover_programs();
  stop_process(process_);
  g_object_unref(process_);
}

std::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriver::new_session(
    const std::filesystem::path& binary, const std::vector<std::string>& args) {
  // The driver passes exactly these arguments (its own --automation only when none are given).
  Json argv = Json::array({"--automation"});
  for (const auto& a : args) argv.push_back(a);
  // Must come before program_name_ is overwritten, since it searches for the previous session's
  // program by that name. As a result, a new session also ends a program that an earlier session
  // of this driver still has running.
  end_leftover_programs();
  // Linux cuts process names to 15 bytes, so a longer file name must be cut alike to match:
  // "WebKitWebProcess" becomes "WebKitWebProces".
  program_name_ = binary.filename().string().substr(0, 15);  // the name /proc gives a process
  Json options{{"binary", binary.string()}, {"args", argv}};
  Json body{{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
  // Allows twice the usual 60 seconds, because the answer comes only after the program has been
  // started.
  auto value = http("POST", base_ + "/session", &body, 120s);
  if (!value) return std::unexpected(value.error());
  // The object check has to come first, as indexing another JSON type by key throws. A missing key
  // is inserted as null and so fails the string test.
  if (!value->is_object() || !(*value)["sessionId"].is_string()) {
    return std::unexpected("new session: no session id in " + value->dump());
  }
  return std::unique_ptr<WebDriverSession>(new WebDriverSession(base_, (*value)["sessionId"].get<std::string>()));
}

// A destructor cannot report a failure, so the result is dropped. After an explicit close this
// does nothing.
WebDriverSession::~WebDriverSession() { (void)close(); }

std::expected<Json, std::string> WebDriverSession::command(const char* method, const std::string& path,
                                                           const Json& body) {
  if (!open_) return std::unexpected("the session is closed");
  const std::string url = fmt::format("{}/session/{}{}", base_, id_, path);
  // GET and DELETE go out without a body, so whatever callers pass for it is ignored. The
  // string_view comparison looks at the characters; comparing the const char pointers would look
  // at addresses.
  return http(method, url, std::string_view(method) == "GET" || std::string_view(method) == "DELETE" ? nullptr : &body);
}

std::expected<Json, std::string> WebDriverSession::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", Json{{"script", script}, {"args", args}});
}

std::expected<Json, std::string> WebDriverSession::execute_async(const std::string& script, const Json& args) {
  // The request stays open until the script calls its callback, so http's default limit of 60
  // seconds applies to the whole wait.
  return command("POST", "/execute/async", Json{{"script", script}, {"args", args}});
}

std::expected<std::string, std::string> WebDriverSession::find(const std::string& css) {
  auto value = command("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  if (value->is_object()) {
    // Either key is accepted in an answer. References sent back to the driver use the second one.
    for (const char* key : kElementKeys) {
      if (auto it = value->find(key); it != value->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::unexpected("find: " + value->dump());
}

std::expected<void, std::string> WebDriverSession::click(const std::string& element) {
  // The way there is a courtesy to the page: the click itself moves the pointer onto the element
  // (scrolled into view first if need be), so a way that could not be taken does not stop it.
  (void)move_to(element, false);
  auto value = command("POST", "/element/" + element + "/click", Json::object());
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<void, std::string> WebDriverSession::point_at(const std::string& element) {
  return move_to(element, true);
}

// Asks the page for the element's centre in viewport coordinates, then sends the whole path as one
// action sequence. An element whose centre is out of view yields null, which is no error: the path
// is left without intermediate points.
std::expected<void, std::string> WebDriverSession::move_to(const std::string& element, bool onto) {
  const Json reference{{kElementKeys[1], element}};
  auto centre = execute(
      "const r = arguments[0].getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;"
      "return x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? [x, y] : null;",
      Json::array({reference}));
  if (!centre) return std::unexpected(centre.error());
  std::optional<std::pair<double, double>> to;
  if (centre->is_array() && centre->size() == 2) to.emplace((*centre)[0].get<double>(), (*centre)[1].get<double>());

  // A person's pointer passes the points between: a few steps on the way, then the element. In
  // a frame the page's coordinates are not the window's, so the pointer goes straight there.
  Json moves = Json::array();
  if (pointer_ && to && !in_frame_) {
    constexpr int kSteps = 8;
    for (int step = 1; step < kSteps; ++step) {
      // From (0, 0) to (80, 40) the seven steps give (10, 5), (20, 10) and so on up to (70, 35).
      // The eighth would be the target itself, which is left to the move onto the element or to
      // the click that follows.
      const double t = static_cast<double>(step) / kSteps;
      moves.push_back({{"type", "pointerMove"},
                       {"origin", "viewport"},
                       {"x", static_cast<int>(pointer_->first + (to->first - pointer_->first) * t)},
                       {"y", static_cast<int>(pointer_->second + (to->second - pointer_->second) * t)}});
    }
  }
  if (onto) moves.push_back({{"type", "pointerMove"}, {"origin", reference}, {"x", 0}, {"y", 0}});
  // Where the pointer ends is known only for an element in view of the window's own page.
  pointer_ = in_frame_ ? std::nullopt : to;
  // Without `onto` and without a known starting point there is nothing to send. The position is
  // already recorded above, because click itself takes the pointer to the element.
  if (moves.empty()) return {};
  auto value = command("POST", "/actions",
                       Json{{"actions", Json::array({{{"type", "pointer"},
                                                      {"id", "mouse"},
                                                      {"parameters", {{"pointerType", "mouse"}}},
                                                      {"actions", moves}}})}});
  if (!value) {
    // After a failure the pointer may be anywhere along the path, so the next move starts without
    // a known position.
    pointer_.reset();
    return std::unexpected(value.error());
  }
  return {};
}

std::expected<void, std::string> WebDriverSession::drag(std::pair<int, int> from, std::pair<int, int> to, int steps) {
  const auto at = [](int x, int y) {
    return Json{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", 20}};
  };
  Json moves = Json::array({at(from.first, from.second), {{"type", "pointerDown"}, {"button", 0}}});
  // At least one step is needed to reach `to` and to avoid dividing by zero.
  steps = std::max(steps, 1);
  for (int step = 1; step <= steps; ++step) {
    // Multiplying before dividing makes the last step land exactly on `to`: for a distance of 25
    // in 10 steps the offsets are 2, 5, 7 and finally 25, whereas 25 / 10 * 10 would stop at 20.
    moves.push_back(at(from.first + (to.first - from.first) * step / steps,
                       from.second + (to.second - from.second) * step / steps));
  }
  moves.push_back({{"type", "pointerUp"}, {"button", 0}});
  // Forgotten before the request, so a drag that fails halfway leaves no false position; only
  // success outside a frame records the end point.
  pointer_.reset();
  auto value = command("POST", "/actions",
                       Json{{"actions", Json::array({{{"type", "pointer"},
                                                      {"id", "mouse"},
                                                      {"parameters", {{"pointerType", "mouse"}}},
                                                      {"actions", moves}}})}});
  if (!value) return std::unexpected(value.error());
  if (!in_frame_) pointer_.emplace(to.first, to.second);
  return {};
}

namespace {

// The keys of a string, one code point each: a key is one character, however many bytes it
// takes in UTF-8.
std::vector<std::string> key_list(const std::string& keys) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < keys.size();) {
    const auto lead = static_cast<unsigned char>(keys[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(keys.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

std::expected<void, std::string> WebDriverSession::keys(const std::string& keys) { return chord({}, keys); }

// With Shift and "ab" the sequence is Shift down, a down, a up, b down, b up, Shift up. Everything
// goes in one request, so the modifiers stay held across all the keys. Without modifiers it is
// plain typing, which is how keys uses it.
std::expected<void, std::string> WebDriverSession::chord(const std::string& modifiers, const std::string& keys) {
  Json actions = Json::array();
  const auto held = key_list(modifiers);
  for (const auto& key : held) actions.push_back({{"type", "keyDown"}, {"value", key}});
  for (const auto& key : key_list(keys)) {
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
  }
  // Modifiers are released in reverse order, the last one pressed first.
  for (auto key = held.rbegin(); key != held.rend(); ++key) actions.push_back({{"type", "keyUp"}, {"value", *key}});
  auto value = command("POST", "/actions",
                       Json{{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<void, std::string> WebDriverSession::switch_to_frame(const std::string& element) {
  auto value = command("POST", "/frame", Json{{"id", Json{{kElementKeys[1], element}}}});
  if (!value) return std::unexpected(value.error());
  // Changed only after the driver has accepted the switch, so a failed call leaves the state as it
  // was. The old pointer position is dropped because it belongs to another page's coordinates.
  in_frame_ = true;
  pointer_.reset();
  return {};
}

std::expected<void, std::string> WebDriverSession::switch_to_parent_frame() {
  auto value = command("POST", "/frame/parent", Json::object());
  if (!value) return std::unexpected(value.error());
  // The window's test pages nest one frame deep at most.
  in_frame_ = false;
  pointer_.reset();
  return {};
}

std::expected<std::string, std::string> WebDriverSession::title() {
  auto value = command("GET", "/title", Json());
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("title: " + value->dump());
  return value->get<std::string>();
}

std::expected<void, std::string> WebDriverSession::screenshot(const std::filesystem::path& path) {
  // A page drawn without compositing is photographed at its next paint, which a still page
  // (no caret, nothing moving) may not have for a minute: a mark of one nearly clear pixel,
  // shown and taken away again, brings that paint about.
  (void)execute(R"(
const mark = document.createElement('div');
mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0.004)';
document.documentElement.appendChild(mark);
setTimeout(() => mark.remove(), 50);
return true;)");
  auto value = command("GET", "/screenshot", Json());
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("screenshot: " + value->dump());
  gsize size = 0;
  // GLib allocates the decoded bytes, so they are released with g_free once written.
  guchar* png = g_base64_decode(value->get<std::string>().c_str(), &size);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
  g_free(png);
  // Closing flushes the buffer, so a full disk may show up only here; the stream is checked
  // afterwards for that reason.
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<void, std::string> WebDriverSession::close() {
  if (!open_) return {};
  auto value = command("DELETE", "", Json());
  // Cleared after the request, because command refuses to work on a closed session, and cleared
  // even if the request failed, so the destructor does not try again.
  open_ = false;
  // The driver ends the session even when the program keeps its window open (closing the
  // main window only hides it), and then reports that it could not close the window.
  if (!value && value.error().find("no such window") == std::string::npos) return std::unexpected(value.error());
  return {};
}

}  // namespace velquor::testing
