// The strict JSON reader: any bytes, read three ways. A text it accepts is printed and read
// again to the same value, and the reader that refuses repeats only where asked agrees with it.
#include "fuzz/fuzz_support.hpp"
#include "utils/json/strict_reader.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto value = json::parse_strict(input);
  auto ordered = json::parse_strict_ordered(input);
  VELQUOR_FUZZ_REQUIRE(value.has_value() == ordered.has_value());
  auto refusing = json::parse_refusing_repeats(std::string(input), [](const auto&, const auto&) { return true; });
  if (!value) return 0;
  auto again = json::parse_strict(value->dump());
  VELQUOR_FUZZ_REQUIRE(again.has_value() && *again == *value);
  VELQUOR_FUZZ_REQUIRE(refusing.has_value() && *refusing == *value);
  return 0;
}
