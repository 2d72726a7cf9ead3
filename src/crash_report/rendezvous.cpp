/*
 * Makes, reads and checks the name under which two processes find each other, and turns it into a
 * socket path. One side draws a name with new_rendezvous_name, and rendezvous_name takes it from
 * an argument list. socket_path then checks the name, has socket_dir create or verify the folder,
 * and joins the two.
 */
#include "crash_report/rendezvous.hpp"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/folders.hpp"

namespace velquor::crash_report {

std::optional<std::string> rendezvous_name(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!a.starts_with(kServerSwitch)) continue;
    const auto eq = a.rfind('=');
    // "--crash-reporter-server=a=b" gives "b". A switch without "=" gives an empty name, distinct
    // from no switch at all, and is_valid_rendezvous_name refuses it.
    return eq == std::string::npos ? std::string() : a.substr(eq + 1);
  }
  return std::nullopt;
}

bool is_valid_rendezvous_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // Neither "/" nor "." is allowed, so a name cannot lead out of the socket folder.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> new_rendezvous_name() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, hence the loop.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("no random bytes: {}", std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // Padding to two digits keeps the length fixed: 0x0a becomes "0a".
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  // An existing entry is no error yet; the checks below decide on it. Only the last folder is
  // created, so a missing parent fails.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // Any group or other bit is enough: mode 0750 leaves 0050 and is refused.
  if ((st.st_mode & 0077) != 0) return std::unexpected(fmt::format("{} is open to other users", dir.string()));
  return {};
}

Result<std::filesystem::path> socket_dir() {
  namespace folders = platform::folders;
  std::filesystem::path dir;
  if (auto run = folders::runtime_dir())
    dir = *run / folders::kIdentifier;
  else
    dir = folders::temp_dir() / fmt::format("{}-{}", folders::kIdentifier, ::getuid());
  TRY(ensure_private_dir(dir));
  return dir;
}

Result<std::filesystem::path> socket_path(std::string_view name) {
  // Checked first, so a bad name creates no folder.
  if (!is_valid_rendezvous_name(name)) return std::unexpected(std::string("invalid rendezvous name"));
  auto dir = TRY(socket_dir());
  auto path = dir / fmt::format("crash-{}.sock", name);
  // The limit leaves room for the terminating NUL in sun_path.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path))
    return std::unexpected(fmt::format("socket path too long: {}", path.string()));
  return path;
}

}  // namespace velquor::crash_report
