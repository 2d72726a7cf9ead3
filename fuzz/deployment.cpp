// The deployment file: the input as a complete deployment and as an override file on the
// built-in values.
#include "context/deployment.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  if (auto complete = context::parse_deployment(input, "fuzz input")) {
    (void)context::page_deployment_json(*complete);
  }
  static const auto builtin = context::parse_deployment(context::builtin_deployment_text(), "built-in").value();
  const auto file = fuzz::private_folder() / "deployment.json";
  fuzz::write_file(file, input);
  if (auto replaced = context::apply_deployment_override(builtin, file)) {
    (void)context::page_deployment_json(*replaced);
  }
  return 0;
}
