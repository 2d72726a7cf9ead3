// Skill package inspection: the input is the ZIP archive. Whatever it holds, the extraction
// writes only below the stage, and every file it reports is there.
#include <system_error>

#include "expert_skills/archive.hpp"
#include "fuzz/fuzz_support.hpp"
#include "utils/remove_tree.hpp"

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto stage = fuzz::private_folder() / "stage";
  std::filesystem::create_directories(stage);
  auto inspected = expert_skills::inspect_skill_archive(bytes, stage);
  if (inspected) {
    for (const auto& file : inspected->files) {
      VELQUOR_FUZZ_REQUIRE(std::filesystem::is_regular_file(stage / file.path));
    }
  }
  // Only the stage itself may exist in the private folder.
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::private_folder())) {
    VELQUOR_FUZZ_REQUIRE(entry.path() == stage);
  }
  VELQUOR_FUZZ_REQUIRE(!utils::remove_tree(stage));
  return 0;
}
