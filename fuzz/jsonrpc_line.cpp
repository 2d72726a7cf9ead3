// One line from the engine: its classification, and the scan and the cut copy that follow a
// line too long to keep. Both must give the same answer however the line is cut into pieces,
// and a line without a string to cut is copied as it is.
#include "fuzz/fuzz_support.hpp"
#include "morvanta/jsonrpc.hpp"
#include "morvanta/long_line_cut.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = fuzz::text(data, size);
  (void)morvanta::parse_incoming_line(line);

  morvanta::LineShapeScanner whole;
  whole.feed(line);
  morvanta::LineShapeScanner bytewise;
  for (std::size_t i = 0; i < line.size(); ++i) bytewise.feed(line.substr(i, 1));
  VELQUOR_FUZZ_REQUIRE(whole.reply_id() == bytewise.reply_id());

  morvanta::LongLineCut cut_whole;
  cut_whole.feed(line);
  const auto copy = cut_whole.take();
  morvanta::LongLineCut cut_bytewise;
  for (std::size_t i = 0; i < line.size(); ++i) cut_bytewise.feed(line.substr(i, 1));
  VELQUOR_FUZZ_REQUIRE(cut_bytewise.take() == copy);
  VELQUOR_FUZZ_REQUIRE(line.size() > morvanta::LongLineCut::kKeptStringBytes || copy == std::string(line));

  const auto excerpt = morvanta::log_excerpt(line);
  VELQUOR_FUZZ_REQUIRE(excerpt.size() <= 200 && line.starts_with(excerpt));
  return 0;
}
