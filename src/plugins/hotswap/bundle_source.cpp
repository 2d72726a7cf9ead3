/*
 * Answers asset requests either from the embedded source or from one bundle folder, whichever
 * serve() last set. BundleSource shares that folder between threads under its mutex and hands out
 * copies. read_confined walks a request path from the root one component at a time with openat, so
 * a lookup never leaves the folder it started in.
 */
#include "plugins/hotswap/bundle_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "utils/unique_fd.hpp"

namespace velquor::plugins::hotswap {
namespace {

constexpr std::size_t kMaxAssetBytes = 256u << 20;

}  // namespace

std::optional<std::vector<std::uint8_t>> read_confined(const std::filesystem::path& root, std::string_view path) {
  // A NUL would cut c_str() short below, so the name opened would differ from the name tested.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return std::nullopt;
  path.remove_prefix(1);
  utils::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  for (;;) {
    const auto slash = path.find('/');
    const std::string part(path.substr(0, slash));
    // An empty part comes from "//" or a trailing slash: "/css/" yields "css" and then "", and is
    // refused.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    const bool last = slash == std::string_view::npos;
    // O_NONBLOCK keeps the open from hanging on a FIFO, since the regular-file test can only come
    // after it.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    utils::UniqueFd next(::openat(dir.get(), part.c_str(), flags));
    if (!next) return std::nullopt;
    if (last) {
      struct stat st {};
      if (::fstat(next.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<std::size_t>(st.st_size) > kMaxAssetBytes)
        return std::nullopt;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
      std::size_t done = 0;
      // read may deliver less than asked for. An end of file before st_size bytes means the file
      // shrank, and the asset is refused rather than served short.
      while (done < bytes.size()) {
        const ssize_t got = ::read(next.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
      }
      return bytes;
    }
    dir = std::move(next);
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::vector<std::uint8_t>> BundleSource::get_asset(std::string_view path) const {
  // Works on a copy, so the file is read without the lock, and a request already under way keeps
  // its folder when serve() changes it.
  const auto dir = serving();
  if (!dir) return embedded_.get_asset(path);
  return read_confined(*dir, path);
}

void BundleSource::serve(std::optional<std::filesystem::path> bundle_dir) {
  std::lock_guard lock(mutex_);
  bundle_dir_ = std::move(bundle_dir);
}

std::optional<std::filesystem::path> BundleSource::serving() const {
  std::lock_guard lock(mutex_);
  return bundle_dir_;
}

}  // namespace velquor::plugins::hotswap
