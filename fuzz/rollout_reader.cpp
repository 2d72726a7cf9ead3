// The rollout reader: the line-boundary scan on the input as one line, then the input as a
// rollout file read whole and in a byte range (the first two bytes pick the range).
#include "fuzz/fuzz_support.hpp"
#include "morvanta/json_lines.hpp"
#include "morvanta/rollout.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  const auto values = morvanta::parse_json_values(input);
  VELQUOR_FUZZ_REQUIRE(values.rest <= input.size());
  if (values.end == morvanta::LineValues::End::Error) VELQUOR_FUZZ_REQUIRE(!values.error.empty());

  if (size < 2) return 0;
  const auto file_text = input.substr(2);
  const auto path = fuzz::private_folder() / "rollout.jsonl";
  fuzz::write_file(path, file_text);
  auto whole = morvanta::read_rollout_history(path.string(), 0, std::nullopt, data[0] & 1);
  auto command = morvanta::load_rollout_history_command(path.string());
  VELQUOR_FUZZ_REQUIRE(whole.has_value() == command.has_value());
  const std::uint64_t start = data[0] % (file_text.size() + 1);
  const std::uint64_t end = start + data[1] % (file_text.size() - start + 1);
  (void)morvanta::read_rollout_history(path.string(), start, end, data[1] & 1);
  return 0;
}
