// Signed packages (application updates and interface bundles): the input is the ZIP
// archive. Whatever it holds, the extraction writes only below its destination and leaves
// no link there; an entry name that is accepted is a relative path of plain components.
#include <system_error>

#include "fuzz/fuzz_support.hpp"
#include "plugins/updater/package_archive.hpp"
#include "utils/remove_tree.hpp"

using namespace velquor;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = fuzz::private_folder();
  const auto archive = folder / "package.zip";
  const auto destination = folder / "unpacked";
  fuzz::write_file(archive, fuzz::text(data, size));
  (void)plugins::updater::extract_package(archive, destination);
  for (const auto& entry : fs::directory_iterator(folder)) {
    VELQUOR_FUZZ_REQUIRE(entry.path() == archive || entry.path() == destination);
  }
  std::error_code ec;
  if (fs::exists(destination, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      VELQUOR_FUZZ_REQUIRE(!entry.is_symlink() && (entry.is_regular_file() || entry.is_directory()));
    }
    VELQUOR_FUZZ_REQUIRE(!utils::remove_tree(destination));
  }

  if (auto path = plugins::updater::safe_entry_path(fuzz::text(data, size))) {
    VELQUOR_FUZZ_REQUIRE(path->is_relative() && !path->empty());
    for (const auto& part : *path) {
      VELQUOR_FUZZ_REQUIRE(part != "." && part != ".." && !part.empty());
    }
  }
  return 0;
}
