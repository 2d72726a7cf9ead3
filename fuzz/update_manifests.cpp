// What the update and hot-swap endpoints answer and what the hot swap keeps on disk: the
// update manifest, the bundle manifest, a bundle's bundle.json and the state record.
// Accepted manifests point only at https addresses and offer only newer versions; a state
// record that reads back is written back the same.
#include "context/semantic_version.hpp"
#include "fuzz/fuzz_support.hpp"
#include "plugins/hotswap/bundle_manifest.hpp"
#include "plugins/hotswap/hotswap.hpp"
#include "plugins/hotswap/hotswap_state.hpp"
#include "plugins/updater/update_manifest.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  constexpr std::string_view kRunning = "1.4.2";

  if (auto offer = plugins::updater::read_update_manifest(input, kRunning); offer && *offer) {
    const auto& found = **offer;
    VELQUOR_FUZZ_REQUIRE(found.url.starts_with("https://"));
    VELQUOR_FUZZ_REQUIRE(plugins::hotswap::meets_minimum(found.version, kRunning));
    VELQUOR_FUZZ_REQUIRE(!plugins::hotswap::meets_minimum(kRunning, found.version));
    VELQUOR_FUZZ_REQUIRE(found.manifest.is_object());
  }
  if (auto manifest = plugins::hotswap::parse_bundle_manifest(input)) {
    VELQUOR_FUZZ_REQUIRE(manifest->url.starts_with("https://"));
  }
  if (context::parse_semantic_version(input)) {
    VELQUOR_FUZZ_REQUIRE(plugins::hotswap::meets_minimum(input, input));
  }

  const auto& folder = fuzz::private_folder();
  fuzz::write_file(folder / "bundle.json", input);
  fuzz::write_file(folder / "index.html", "<!doctype html>");
  if (auto info = plugins::hotswap::read_bundle_info(folder, 7)) {
    VELQUOR_FUZZ_REQUIRE(info->at("sequence").get<std::uint64_t>() == 7);
  }

  fuzz::write_file(folder / "state.json", input);
  if (auto state = plugins::hotswap::load_state(folder / "state.json")) {
    VELQUOR_FUZZ_REQUIRE(plugins::hotswap::save_state(folder / "state.json", *state));
    const auto again = plugins::hotswap::load_state(folder / "state.json");
    VELQUOR_FUZZ_REQUIRE(again && *again == *state);
  }
  return 0;
}
