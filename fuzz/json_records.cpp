// The record readers of the expert files: the first byte picks the record, the rest is its
// text. A record read is written compactly and read back to the same compact text.
#include "expert_history/history.hpp"
#include "experts/records.hpp"
#include "fuzz/fuzz_support.hpp"
#include "utils/json/strict_reader.hpp"

using namespace velquor;

namespace {

// The record is parsed, written, parsed and written again, and the two written texts are compared,
// so the record types need no equality of their own. Input that the parser refuses ends the check
// at once; text that the writer itself produced must be accepted.
template <typename Parse>
void round_trip(std::string_view text, Parse parse) {
  auto record = parse(text);
  if (!record) return;
  auto compact = to_compact_json(*record);
  VELQUOR_FUZZ_REQUIRE(compact.has_value());
  auto again = parse(*compact);
  VELQUOR_FUZZ_REQUIRE(again.has_value());
  auto compact_again = to_compact_json(*again);
  VELQUOR_FUZZ_REQUIRE(compact_again.has_value() && *compact_again == *compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is nothing to pick a record with, and size - 1 would wrap around.
  if (size == 0) return 0;
  const auto text = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      round_trip(text, [](std::string_view t) { return experts::parse_expert(t); });
      // The fingerprint must survive writing and reading. Both value() calls rely on round_trip
      // having just required the same steps to succeed for this text.
      if (auto expert = experts::parse_expert(text)) {
        auto again = experts::parse_expert(experts::to_compact_json(*expert).value());
        VELQUOR_FUZZ_REQUIRE(experts::expert_fingerprint(*expert) == experts::expert_fingerprint(again.value()));
      }
      break;
    case 1:
      round_trip(text, [](std::string_view t) { return experts::parse_expert_run_context(t); });
      break;
    case 2:
      round_trip(text, [](std::string_view t) { return expert_history::parse_expert_session_history(t); });
      break;
    default:
      // This reader takes a parsed JSON value instead of text, so round_trip does not fit; a
      // snapshot that is read must at least be writable.
      if (auto value = json::parse_strict(text)) {
        if (auto snapshot = experts::read_expert_snapshot(*value)) {
          VELQUOR_FUZZ_REQUIRE(experts::to_compact_json(*snapshot).has_value());
        }
      }
      break;
  }
  return 0;
}
