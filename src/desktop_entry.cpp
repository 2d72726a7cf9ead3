// The desktop module's entry, which the executable calls after loading the module
// (desktop_module.hpp).
#include "run.hpp"

extern "C" __attribute__((visibility("default"))) int velquor_desktop_main(int argc, char** argv) {
  return velquor::run(argc, argv);
}
