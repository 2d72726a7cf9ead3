#pragma once
// Removal of a directory with everything in it, relative to open directory descriptors and
// never following a link: a link met on the way (the path's last component included) is
// removed as an entry, so a swapped-in link can never lead the removal out of the tree.
#include <filesystem>
#include <system_error>

namespace velquor::utils {

// A missing path is no error. The first failure is returned after everything else that
// could be removed was.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace velquor::utils
