// The front matter of a SKILL.md: found, then read by both passes of an inspection.
#include "expert_skills/front_matter.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  const std::string normal = expert_skills::normalize_line_ends(input);
  VELQUOR_FUZZ_REQUIRE(normal.size() <= input.size());
  if (input.find('\r') == std::string_view::npos) VELQUOR_FUZZ_REQUIRE(normal == input);
  (void)expert_skills::is_blank(normal);
  (void)expert_skills::is_valid_utf8(normal);
  auto front = expert_skills::front_matter(normal);
  if (!front) return 0;
  VELQUOR_FUZZ_REQUIRE(front->size() <= expert_skills::kMaxFrontMatterBytes);
  auto name = expert_skills::front_matter_name(*front);
  auto metadata = expert_skills::read_metadata(*front);
  // Pass one refuses any repeated key, pass two only a repeated name or description; where
  // both read the text they find the same name.
  if (metadata && name) VELQUOR_FUZZ_REQUIRE(*name == metadata->name);
  return 0;
}
