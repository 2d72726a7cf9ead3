// Skill package addresses: the URL parser and the checks on its result. A parsed address of a
// special scheme serialises to a text that parses to itself.
#include "experts/skill_url.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  if (auto url = experts::parse_url(input); url && url->special) {
    auto again = experts::parse_url(url->href);
    VELQUOR_FUZZ_REQUIRE(again.has_value() && again->href == url->href);
  }
  if (auto fetched = experts::check_skill_url(input)) {
    auto again = experts::check_skill_url(*fetched);
    VELQUOR_FUZZ_REQUIRE(again.has_value() && *again == *fetched);
  }
  (void)experts::skill_package_name_from_url(input);
  return 0;
}
