// The line rules of config.toml: the lines of any text, each line's key test and values, and
// TOML basic strings, which read back exactly what was written.
#include "fuzz/fuzz_support.hpp"
#include "velquor_config/config_text.hpp"

using namespace velquor;
namespace cfg = velquor::velquor_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  const auto lines = cfg::split_lines(input);
  if (input.find('\r') == std::string_view::npos) {
    VELQUOR_FUZZ_REQUIRE(cfg::join_lines(lines, input.ends_with('\n')) == input);
  }
  for (const auto& line : lines) {
    (void)cfg::is_key_line(line, "model");
    (void)cfg::plain_value(line);
    (void)cfg::text_value(line);
    (void)cfg::trim(line);
  }
  if (!input.empty() && input.front() == '"') (void)cfg::toml_unquote(input);
  if (cfg::is_valid_utf8(input)) {
    const std::string quoted = cfg::toml_quote(input);
    auto read = cfg::toml_unquote(quoted);
    VELQUOR_FUZZ_REQUIRE(read.has_value() && read->value == input && read->length == quoted.size());
    auto value = cfg::text_value("key = " + quoted);
    VELQUOR_FUZZ_REQUIRE(value.has_value() && *value == input);
  }
  return 0;
}
