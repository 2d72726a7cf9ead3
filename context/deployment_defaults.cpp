// context/deployment.json, built in as it is (the build passes its path and rebuilds this
// file when it changes).
#include <cstddef>
#include <string_view>

#include "context/deployment.hpp"

#ifndef VELQUOR_DEPLOYMENT_FILE
#error "VELQUOR_DEPLOYMENT_FILE is set by cmake/VelquorAssets.cmake"
#endif

asm(".pushsection .rodata.velquor_deployment_json,\"a\",@progbits\n"
    ".globl velquor_deployment_json_begin\n"
    ".hidden velquor_deployment_json_begin\n"
    "velquor_deployment_json_begin:\n"
    ".incbin \"" VELQUOR_DEPLOYMENT_FILE
    "\"\n"
    ".globl velquor_deployment_json_end\n"
    ".hidden velquor_deployment_json_end\n"
    "velquor_deployment_json_end:\n"
    ".popsection\n");

extern "C" const char velquor_deployment_json_begin[];
extern "C" const char velquor_deployment_json_end[];

namespace velquor::context {

std::string_view builtin_deployment_text() {
  return {velquor_deployment_json_begin,
          static_cast<std::size_t>(velquor_deployment_json_end - velquor_deployment_json_begin)};
}

}  // namespace velquor::context
