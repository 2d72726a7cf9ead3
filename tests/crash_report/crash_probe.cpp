// A test program that crashes on purpose under the crash reporter (never shipped):
//   velquor_crash_probe worker-null-write   a worker thread writes through a null pointer
//   velquor_crash_probe main-abort          the main thread aborts
//   velquor_crash_probe module-null-write   the main thread writes through a null pointer in
//                                           velquor_crash_probe_module.so, loaded from beside it
//   velquor_crash_probe idle                waits (the test stops or kills it)
//   velquor_crash_probe goodbye             says goodbye to its server, then waits
// It prints "server <pid>" once its crash-report server is connected. Started with
// "--crash-reporter-server=<name>" it is that server, like the program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "context/deployment.hpp"
#include "crash_report/client.hpp"
#include "crash_report/startup.hpp"
#include "platform/folders.hpp"

namespace {

int* volatile g_nowhere = nullptr;

__attribute__((noinline)) void probe_write_through_null() {
  *g_nowhere = 42;
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void probe_worker() {
  probe_write_through_null();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void probe_abort_on_main() {
  std::abort();
  asm volatile("" ::: "memory");
}

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto& deployment = velquor::context::deployment_status();
  if (deployment)
    velquor::crash_report::init_client(deployment->crash_report_dsn, "velquor@" VELQUOR_VERSION, deployment->ca_bundle);
  if (auto code = velquor::crash_report::start_crash_reporter(args, velquor::platform::folders::crash_dump_dir()))
    return *code;
  if (velquor::crash_report::crash_server_pid() == 0) {
    std::fprintf(stderr, "no crash-report server\n");
    return 3;
  }
  std::printf("server %d\n", static_cast<int>(velquor::crash_report::crash_server_pid()));
  std::fflush(stdout);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "worker-null-write") {
    std::thread worker(probe_worker);
    worker.join();
  } else if (mode == "main-abort") {
    probe_abort_on_main();
  } else if (mode == "module-null-write") {
    const auto module = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velquor_crash_probe_module.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* crash = handle ? reinterpret_cast<void (*)()>(dlsym(handle, "probe_module_write_through_null")) : nullptr;
    if (!crash) {
      std::fprintf(stderr, "no probe module: %s\n", dlerror());
      return 4;
    }
    crash();
  } else if (mode == "goodbye") {
    velquor::crash_report::say_goodbye();
    wait_forever();
  } else if (mode == "idle") {
    wait_forever();
  }
  return 2;
}
