/*
 * Holds both ends of a conversation between a test and the program it starts, and the role
 * variable decides at static initialisation which end a process plays. In the child, callbacks of
 * the application turn into event lines, and input lines are handled on the main loop. In the test
 * process, each Instance has two reader threads that collect output under a mutex and wake the
 * waiting calls. The process end is awaited separately, and the readers are joined only after it,
 * so the collected output is then complete.
 */
#pragma once
// Harness for the application tests. Each instance of the program is this test executable
// started again in "helper" mode (the environment variable VELQUOR_APP_HELPER names the
// role; the test AppHelper.Run exists only then): it calls application::run with the
// arguments of VELQUOR_APP_ARGS and reports what happens as lines "@@ <event> <json>" on
// its output. Lines on its input steer it: "quit N" asks for exit code N from the main
// thread, "quit-thread N" from another thread.
//
// The primary instance initialises GTK, so the fixture starts a private Xvfb once per test
// executable.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/application/application.hpp"

namespace velquor::testing::app {

using namespace std::chrono_literals;
using nlohmann::json;

// ---- the helper side (runs inside the started process) ---------------------------------

inline void report(const std::string& event, const json& detail) {
  // The JSON is dumped without line breaks, since a newline inside a string is escaped, so one
  // event stays one line.
  std::printf("@@ %s %s\n", event.c_str(), detail.dump().c_str());
  // Output to a pipe is buffered in blocks; without the flush the test would wait for a line still
  // sitting in this process.
  std::fflush(stdout);
}

// Undoes the packing in Instance: "a", 0x1f, "b" gives two arguments. An empty text gives one
// empty argument, not none, and an argument cannot itself contain 0x1f.
inline std::vector<std::string> split_arguments(const char* packed) {
  std::vector<std::string> out;
  std::string current;
  for (const char* p = packed; *p != '\0'; ++p) {
    if (*p == '\x1f') {
      out.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  out.push_back(current);
  return out;
}

// Reads steering lines from standard input on the main loop.
inline gboolean on_helper_input(gint fd, GIOCondition, gpointer) {
  // Kept between calls because a read may end in the middle of a line: "qu" now and "it 3" with
  // its newline later make one command.
  static std::string pending;
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    platform::application::request_exit(98);  // the test went away
    // A closed pipe stays readable for ever, so keeping the source would call this function in a
    // busy loop.
    return G_SOURCE_REMOVE;
  }
  pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  // One read may bring several lines, and an unfinished one stays behind for the next call.
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.rfind("quit-thread ", 0) == 0) {
      const int code = std::atoi(line.c_str() + 12);
      // Detached, so the main loop is not held up waiting for the thread while it asks for the
      // exit.
      std::thread([code] { platform::application::request_exit(code); }).detach();
    } else if (line.rfind("quit ", 0) == 0) {
      platform::application::request_exit(std::atoi(line.c_str() + 5));
    }
  }
  return G_SOURCE_CONTINUE;
}

inline int run_helper(const std::string& role) {
  // The variable has to be set whenever the role is, since the result is used without a null
  // check; Instance sets both.
  std::vector<std::string> arguments = split_arguments(std::getenv("VELQUOR_APP_ARGS"));
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, so that vector must not change while run uses
  // them.
  for (auto& a : arguments) argv.push_back(a.data());
  // The closing null follows the C convention for argv and is not part of the count passed to run.
  argv.push_back(nullptr);

  namespace application = platform::application;
  application::Callbacks callbacks;
  callbacks.on_startup = [role]() -> std::expected<void, std::string> {
    GApplication* app = application::gapplication();
    // Without an application object the report says an empty id and remote, so the test still gets
    // a complete event.
    report("startup", {{"arguments", application::startup_arguments()},
                       {"id", app ? g_application_get_application_id(app) : ""},
                       {"remote", app ? static_cast<bool>(g_application_get_is_remote(app)) : true},
                       {"gtk", gdk_display_get_default() != nullptr}});
    // The event is reported before the failure, so a test can see that startup was reached. Input
    // is not watched in this role.
    if (role == "failing") return std::unexpected(std::string("the tray could not be created"));
    g_unix_fd_add(0, G_IO_IN, on_helper_input, nullptr);
    return {};
  };
  callbacks.on_second_instance = [](const std::vector<std::string>& args, const std::string& cwd) {
    report("second", {{"arguments", args}, {"cwd", cwd}});
  };
  callbacks.on_exit = [] { report("exit", json::object()); };
  const auto code = application::run(static_cast<int>(arguments.size()), argv.data(), std::move(callbacks));
  if (!code) {
    report("not-built", code.error());
    return 2;
  }
  // Tells a test that run came back, as opposed to the process ending inside it.
  report("returned", *code);
  return *code;
}

// Ends the process from within the test body, so the exit code is the helper's own and not the
// result of the test framework. That immediate exit skips the flushing of stdio, hence the two
// flushes before it.
class HelperTest : public ::testing::Test {
  void TestBody() override {
    const int code = run_helper(std::getenv("VELQUOR_APP_HELPER"));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
};

// Runs before main, because tests must be registered before the framework starts them. Being
// inline, it is one variable even when several sources include this header, so the helper is
// registered once.
inline const bool kHelperRegistered = [] {
  if (std::getenv("VELQUOR_APP_HELPER") == nullptr) return false;
  ::testing::RegisterTest("AppHelper", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new HelperTest; });
  return true;
}();

// ---- the test side ------------------------------------------------------------------------

// A private X server for the whole test executable.
class VirtualDisplay {
 public:
  // The first call starts the server and later calls return the same name. The name is empty when
  // the start failed, which the fixture turns into a test failure.
  static const std::string& start() {
    static VirtualDisplay display;
    return display.name_;
  }

 private:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    // The launcher takes ownership of the write end and passes it on as descriptor 3.
    g_subprocess_launcher_take_fd(launcher, fds[1], 3);
    GError* error = nullptr;
    // With -displayfd the server picks a free display itself and writes its number once it is
    // ready, so test executables running side by side do not clash.
    process_ = g_subprocess_launcher_spawn(launcher, &error, "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen",
                                           "0", "640x480x24", nullptr);
    // This also closes our copy of the write end; otherwise the read below would not see the end
    // of the pipe if the server died.
    g_object_unref(launcher);
    if (process_ == nullptr) {
      g_error_free(error);
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each wait lasts at most ten seconds; a timeout, an error or the end of the pipe leaves the
    // number without its newline.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char c[16];
      const ssize_t n = ::read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // A line of "99" becomes ":99". Without the newline the number may be incomplete, so the name
    // stays empty.
    if (auto end = number.find('\n'); end != std::string::npos) name_ = ":" + number.substr(0, end);
  }
  ~VirtualDisplay() {
    if (process_ != nullptr) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
  }
  GSubprocess* process_ = nullptr;
  std::string name_;
};

// One started instance of the program.
class Instance {
 public:
  struct Options {
    std::string role = "primary";
    // The first entry becomes argv[0] in the child, so the program name has to be included.
    std::vector<std::string> arguments;
    std::string working_directory;
    std::optional<std::string> bus_address;  // replaces DBUS_SESSION_BUS_ADDRESS
  };

  explicit Instance(const Options& options) {
    std::string packed;
    for (std::size_t i = 0; i < options.arguments.size(); ++i) {
      if (i > 0) packed += '\x1f';
      packed += options.arguments[i];
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_setenv(launcher, "VELQUOR_APP_HELPER", options.role.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "VELQUOR_APP_ARGS", packed.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "DISPLAY", VirtualDisplay::start().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus to start
    if (options.bus_address) {
      g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", options.bus_address->c_str(), TRUE);
    }
    if (!options.working_directory.empty()) g_subprocess_launcher_set_cwd(launcher, options.working_directory.c_str());
    GError* error = nullptr;
    // The link is resolved in the new process just before it is replaced, when it still names this
    // executable. The filter keeps the ordinary tests from running there.
    process_ = g_subprocess_launcher_spawn(launcher, &error, "/proc/self/exe", "--gtest_filter=AppHelper.Run", nullptr);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start an instance: " << error->message;
      g_error_free(error);
      return;
    }
    // Both pipes are drained at the same time; if one were left unread, the child could block once
    // it filled up.
    readers_.emplace_back([this] { read_all(g_subprocess_get_stdout_pipe(process_), true); });
    readers_.emplace_back([this] { read_all(g_subprocess_get_stderr_pipe(process_), false); });
  }

  // The order matters: the process must be over before the readers see the end of their pipes, and
  // they must be joined before the process object that owns those pipes is released. After a
  // successful wait_exit the reader list is already empty.
  ~Instance() {
    if (process_ == nullptr) return;
    if (!exit_code_) g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    for (auto& t : readers_) t.join();
    g_object_unref(process_);
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(), nullptr, nullptr,
                              nullptr);
  }

  // The detail of the first "@@ <event>" line, waiting for it.
  std::optional<json> wait_event(const std::string& event, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // Events are looked through before the closed flag, so one that came before the end is still
    // found. Once the output is closed, no more can come and the wait ends early with nothing.
    // Events are not used up: a repeated call returns the same first match.
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.first == event) {
          found = e.second;
          return true;
        }
      }
      return output_closed_;
    });
    return found;
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.first);
    return names;
  }

  // The exit code, waiting for the process to end (none when it does not end in time).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    // A known code is returned at once, so the call can be repeated.
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The GLib wait has no time limit, so it is cut into slices of 50 ms; a cancelled slice
      // returns false and the loop checks the deadline.
      if (g_subprocess_wait(process_, cancellable_after(50ms), nullptr)) {
        if (g_subprocess_get_if_exited(process_))
          exit_code_ = g_subprocess_get_exit_status(process_);
        else
          exit_code_ = -1;
        // Joining here means that all events and error output are in place when the caller gets
        // the code.
        for (auto& t : readers_) t.join();
        // A thread can be joined only once, so the destructor must find none left.
        readers_.clear();
        return exit_code_;
      }
    }
    return std::nullopt;
  }

  std::string error_output() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

 private:
  // A cancellable that fires after `delay` (drives the bounded wait above).
  GCancellable* cancellable_after(std::chrono::milliseconds delay) {
    // Drops only our reference; a timer thread that is still sleeping holds its own.
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
    cancellable_ = g_cancellable_new();
    // The extra reference lets the detached thread outlive this call, and even the Instance.
    std::thread([c = G_CANCELLABLE(g_object_ref(cancellable_)), delay] {
      std::this_thread::sleep_for(delay);
      g_cancellable_cancel(c);
      g_object_unref(c);
    }).detach();
    return cancellable_;
  }

  void read_all(GInputStream* stream, bool events) {
    const int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
    std::string pending;
    char buffer[4096];
    ssize_t n;
    // The blocking read happens without the lock, which is taken only to store what arrived.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard lock(mutex_);
      if (!events) {
        stderr_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Other text on standard output, such as the test framework's own lines, is passed over.
        if (line.rfind("@@ ", 0) != 0) continue;
        // For "@@ exit {}" the search from position 3 finds the space at 7, so the name is the
        // four characters from 3 and the JSON starts at 8.
        const std::size_t space = line.find(' ', 3);
        events_.emplace_back(line.substr(3, space - 3), json::parse(line.substr(space + 1)));
      }
      changed_.notify_all();
    }
    // Only the event stream sets the flag; the end of the error output says nothing about events
    // still to come.
    if (events) {
      std::lock_guard lock(mutex_);
      output_closed_ = true;
    }
    changed_.notify_all();
  }

  GSubprocess* process_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::vector<std::thread> readers_;
  // Guards events_, stderr_ and output_closed_, which the readers write. The other members are not
  // guarded and belong to the test's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
  std::string stderr_;
  bool output_closed_ = false;
  std::optional<int> exit_code_;
};

class ApplicationTest : public ::testing::Test {
 protected:
  // Brings the display up before a test starts its first instance, so a missing Xvfb is reported
  // as such.
  void SetUp() override { ASSERT_FALSE(VirtualDisplay::start().empty()) << "Xvfb could not be started"; }
};

}  // namespace velquor::testing::app
