// The stand-in agent engine: `morvanta --version` and `morvanta app-server`.
//
// Test hooks for --version (environment): MORVANTA_STANDIN_VERSION_TEXT (printed as is),
// MORVANTA_STANDIN_VERSION_EXIT (exit code), MORVANTA_STANDIN_VERSION_STDERR,
// MORVANTA_STANDIN_VERSION_SLEEP_MS.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine.hpp"

namespace {

// A variable set to an empty string counts as set, so an empty MORVANTA_STANDIN_VERSION_TEXT makes
// --version print nothing instead of the default.
const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

int print_version() {
  if (const char* sleep_ms = std::getenv("MORVANTA_STANDIN_VERSION_SLEEP_MS")) {
    // atol() gives 0 for text that is not a number, so such a value means no wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep_ms)));
  }
  const std::string out = env_or("MORVANTA_STANDIN_VERSION_TEXT", "morvanta-cli 0.8.12\n");
  const std::string err = env_or("MORVANTA_STANDIN_VERSION_STDERR", "");
  // The "!" makes an expression of the result, which quiets the unused-result warning that a bare
  // cast to void leaves standing in GCC.
  if (!out.empty()) (void)!::write(1, out.data(), out.size());
  if (!err.empty()) (void)!::write(2, err.data(), err.size());
  return std::atoi(env_or("MORVANTA_STANDIN_VERSION_EXIT", "0"));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument selects a mode; with none or several the mode stays empty and the usage
  // text is printed with exit code 2.
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "--version") return print_version();
  if (mode == "app-server") return standin::serve();
  std::fprintf(stderr, "usage: morvanta --version | morvanta app-server\n");
  return 2;
}
