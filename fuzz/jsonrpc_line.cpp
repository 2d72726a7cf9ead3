// One line from the engine: its classification, and the scan that follows a line too long
// to keep. The scan must give the same answer however the line is cut into pieces.
#include "fuzz/fuzz_support.hpp"
#include "morvanta/jsonrpc.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = fuzz::text(data, size);
  (void)morvanta::parse_incoming_line(line);

  morvanta::LineShapeScanner whole;
  whole.feed(line);
  morvanta::LineShapeScanner bytewise;
  for (std::size_t i = 0; i < line.size(); ++i) bytewise.feed(line.substr(i, 1));
  VELQUOR_FUZZ_REQUIRE(whole.reply_id() == bytewise.reply_id());

  const auto excerpt = morvanta::log_excerpt(line);
  VELQUOR_FUZZ_REQUIRE(excerpt.size() <= 200 && line.starts_with(excerpt));
  return 0;
}
