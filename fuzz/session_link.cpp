// Session deep links: an accepted link gives a valid id whose own link gives it back; the
// scheme test of the deep-link plugin sees the same bytes.
#include "fuzz/fuzz_support.hpp"
#include "notification/session_link.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  if (auto id = notification::parse_session_link(input)) {
    VELQUOR_FUZZ_REQUIRE(notification::is_valid_session_id(*id));
    VELQUOR_FUZZ_REQUIRE(notification::parse_session_link(notification::session_launch_address(*id)) == id);
    VELQUOR_FUZZ_REQUIRE(plugins::deep_link::is_scheme_url(std::string(input), "velquor"));
  }
  if (notification::is_valid_session_id(input)) {
    VELQUOR_FUZZ_REQUIRE(notification::parse_session_link(notification::session_launch_address(input)) == input);
  }
  (void)notification::escape_xml(input);
  return 0;
}
