/*
 * Stores, copies, compares and deletes attachment files below .velquor/attachments, and clears out
 * old staging folders. The two writing commands open the owner folder as a descriptor, then try
 * numbered names until an exclusive create succeeds; the copy also stops at an existing file with
 * the same bytes. Deletion works on paths instead, and resolves them before comparing them with
 * the owner folder. Failures travel back as text in a Result, so errno has to be read before
 * another system call can change it.
 */
#include "commands/upload/attachment_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/upload/owner_directory.hpp"
#include "expert_history/file_ops.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"
#include "utils/text.hpp"
#include "utils/unique_fd.hpp"
#include "velquor_config/config_text.hpp"

namespace velquor::commands::upload {
namespace {

using expert_history::io_error_text;
using utils::UniqueFd;

constexpr std::size_t kCompareBlock = 8192;
constexpr std::size_t kCopyBlock = 1 << 16;
constexpr const char* kRefuseDelete = "Refusing to delete file outside .velquor/attachments/";

using velquor::commands::morvanta::errno_text;

// The system calls stop at the first NUL while std::string does not, so a path holding one would
// be checked as one name and used as another.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A native path may hold arbitrary bytes, so one that is not UTF-8 becomes an error instead of a
// string.
Result<std::string> path_text(const fs::path& path) {
  if (!velquor_config::is_valid_utf8(path.native())) return std::unexpected(std::string("Path contains invalid UTF-8"));
  return path.native();
}

// The directory argument of the writing commands: absolute and without NUL.
Result<fs::path> directory_argument(std::string_view directory) {
  if (has_nul(directory)) return std::unexpected(std::string("the directory path contains a NUL character"));
  fs::path path{std::string(directory)};
  if (!path.is_absolute()) return std::unexpected(std::string("the directory path is not absolute"));
  return path;
}

// An open owner folder with its path. Entries are created, inspected and unlinked relative to fd;
// path only serves to build the answer.
struct OwnerFolder {
  UniqueFd fd;
  fs::path path;
};

// Creates and opens <directory>/.velquor/attachments[/<owner>] one folder below the other,
// never through a link: a link or a file in the place of a folder is an error.
Result<OwnerFolder> open_owner_folder(std::string_view directory_text, std::string_view owner_id) {
  auto fail = [](const std::string& detail) {
    return std::unexpected(fmt::format("Failed to create attachments dir: {}", detail));
  };
  auto directory = directory_argument(directory_text);
  if (!directory) return fail(directory.error());
  std::error_code ec;
  // Links within the given directory itself are followed here and in the open below; the rule
  // against links starts with ".velquor".
  fs::create_directories(*directory, ec);
  if (ec) return fail(io_error_text(ec));
  UniqueFd fd(::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  std::vector<std::string> chain = {".velquor", "attachments"};
  // An empty owner id adds no third folder, so the files then lie directly in "attachments".
  if (!owner_id.empty()) chain.push_back(owner_folder_name(owner_id));
  fs::path path = *directory;
  for (const auto& name : chain) {
    path /= name;
    // EEXIST says nothing about what holds the name. The openat that follows decides, as it
    // accepts a real folder only.
    if (::mkdirat(fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno_text(errno));
    UniqueFd next(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      // With O_NOFOLLOW and O_DIRECTORY together, a link can show up as either ELOOP or ENOTDIR,
      // and a plain file as ENOTDIR, so both get the same message.
      if (error == ELOOP || error == ENOTDIR) return fail(fmt::format("{} is not a folder", path.native()));
      return fail(errno_text(error));
    }
    // The folder just opened becomes the base for the next name, so each step is resolved from a
    // descriptor and not from a path that could change meanwhile.
    fd = std::move(next);
  }
  return OwnerFolder{std::move(fd), path};
}

// False when a folder of the chain <directory>/.velquor/attachments[/<owner>] is a link.
bool owner_chain_is_real(const fs::path& directory, const std::optional<std::string>& owner_id) {
  fs::path path = directory / ".velquor";
  // Ordered from the top down: lstat leaves only the last component unfollowed, so the parents
  // must have been checked before a child's result means anything.
  std::vector<fs::path> chain = {path, path / "attachments"};
  if (owner_id && !owner_id->empty()) chain.push_back(attachment_owner_directory(directory, owner_id));
  for (const auto& folder : chain) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return true;  // absent: nothing below it either
    if (!S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// Compares from the start of both files, whatever their offsets were, and leaves the offsets
// moved. Different sizes answer false without a read; the end is still checked by reading, since a
// file can change after fstat.
Result<bool> identical_descriptors(int a, int b) {
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return std::unexpected(errno_text(errno));
  if (sa.st_size != sb.st_size) return false;
  if (::lseek(a, 0, SEEK_SET) < 0 || ::lseek(b, 0, SEEK_SET) < 0)
    return std::unexpected(fmt::format("Failed to read upload: {}", errno_text(errno)));
  char block_a[kCompareBlock];
  char block_b[kCompareBlock];
  for (;;) {
    const ssize_t na = ::read(a, block_a, sizeof block_a);
    if (na < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Failed to read upload: {}", errno_text(errno)));
    }
    // Fill the same length from b (a short read of b is no difference).
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t got = ::read(b, block_b + nb, static_cast<std::size_t>(na - nb));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("Failed to read upload: {}", errno_text(errno)));
      }
      if (got == 0) break;
      nb += got;
    }
    // b ended before it could match the block from a, so it is the shorter file.
    if (na != nb) return false;
    // a is at its end. One more byte is requested from b, because equality also needs b to end
    // here.
    if (na == 0) {
      char extra;
      ssize_t more;
      do more = ::read(b, &extra, 1);
      while (more < 0 && errno == EINTR);
      return more == 0;
    }
    if (std::memcmp(block_a, block_b, static_cast<std::size_t>(na)) != 0) return false;
  }
}

// write may take only part of the bytes, so the view is advanced by what was taken until it is
// empty. A signal before any byte was written (EINTR) just repeats the call.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> copy_descriptor(int from, int to) {
  // The copy loop may have read the source already while comparing it with a taken name, so
  // without this rewind the next copy could start at the end and come out empty.
  if (::lseek(from, 0, SEEK_SET) < 0) return std::unexpected(errno_text(errno));
  std::string buffer(kCopyBlock, '\0');
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
      return written;
  }
}

// Creates `name` in the folder, never through an existing entry.
UniqueFd create_new_file(int folder, const std::string& name) {
  // O_EXCL makes the call fail with EEXIST for whatever holds the name, a dangling link included.
  // Callers read errno right after an empty result to tell a taken name from a real failure.
  return UniqueFd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

// Walks from the file up to the root looking for "attachments" directly below ".velquor".
// /w/.velquor/attachments/s1/a.png matches at the third step, /w/attachments/a.png never does. The
// path must be canonical, or a ".." or a link could make the names misleading.
bool is_attachment_folder_path(const fs::path& canonical) {
  for (fs::path p = canonical; p.has_relative_path(); p = p.parent_path()) {
    if (p.filename() == "attachments" && p.parent_path().filename() == ".velquor") return true;
  }
  return false;
}

}  // namespace

// Works byte by byte, which leaves multi-byte UTF-8 characters whole, as their bytes are all above
// the ASCII range. The length stays the same: "a b/c.png" becomes "a_b_c.png".
std::string sanitize_upload_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  return out;
}

// "a.tar.gz" gives "a.tar" and "gz"; ".env" is all stem with no extension. "notes." has an
// extension that is present but empty, which lets numbered_file_name put the final "." back.
FileNameParts split_file_name(std::string_view name) {
  FileNameParts parts;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = std::string(name);
  } else {
    parts.stem = std::string(name.substr(0, dot));
    parts.extension = std::string(name.substr(dot + 1));
  }
  if (parts.stem.empty()) parts.stem = "upload";
  return parts;
}

// Number 2 turns "a.txt" into "a-2.txt". For 300 letters plus ".png" the stem gets 255 - 2 - 4 =
// 249 bytes, so the result is exactly 255. A name that is too long is shortened even for number 1.
std::string numbered_file_name(std::string_view name, unsigned number) {
  if (number <= 1 && name.size() <= kMaxFileNameBytes) return std::string(name);
  const auto parts = split_file_name(name);
  const std::string suffix = number > 1 ? fmt::format("-{}", number) : std::string();
  const std::string extension = parts.extension ? "." + *parts.extension : std::string();
  // The stem gives way, so the number and the extension stay; an extension longer than half the
  // limit is no type to keep, and the whole name is cut instead.
  if (extension.size() <= kMaxFileNameBytes / 2) {
    const auto stem = utils::utf8_prefix(parts.stem, kMaxFileNameBytes - suffix.size() - extension.size());
    return fmt::format("{}{}{}", stem, suffix, extension);
  }
  return fmt::format("{}{}", utils::utf8_prefix(name, kMaxFileNameBytes - suffix.size()), suffix);
}

// Both paths must exist, as canonical fails otherwise. Comparing components instead of text keeps
// /d/attic/x from counting as inside /d/att.
Result<bool> is_inside_directory(const fs::path& file, const fs::path& directory) {
  std::error_code ec;
  const auto base = fs::canonical(directory, ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve attachments dir: {}", io_error_text(ec)));
  const auto target = fs::canonical(file, ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve file path: {}", io_error_text(ec)));
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // a trailing separator
    // A target that runs out of components first lies above the directory, so it is not inside.
    if (t == target.end() || *t != *b) return false;
  }
  return true;
}

Result<bool> files_identical(const fs::path& a, const fs::path& b) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa) return std::unexpected(fmt::format("Failed to open upload: {}", errno_text(errno)));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fb) return std::unexpected(fmt::format("Failed to open upload: {}", errno_text(errno)));
  return identical_descriptors(fa.get(), fb.get());
}

Result<std::string> prepare_staging_root(const std::optional<fs::path>& app_data) {
  if (!app_data) return std::unexpected(std::string("Could not determine home directory"));
  const fs::path root = *app_data / "tmp-uploads";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create tmp-uploads dir: {}", io_error_text(ec)));
  const fs::path owners = attachments_root(root);
  // A listing that cannot be opened, as when nothing has been staged yet, skips the clean-up
  // without an error.
  if (DIR* listing = ::opendir(owners.c_str())) {
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      // Links are not followed, so a link to a folder fails the folder test below and is left
      // alone.
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(info.st_mode)) continue;
      const std::time_t modified = info.st_mtim.tv_sec;
      // A time in the future counts as fresh. The limit is 604800 seconds, which is seven days,
      // and a folder of exactly that age is removed. Adding or removing an entry renews a folder's
      // time; writing into an existing file does not.
      if (modified > now || now - modified < kStaleStagingSeconds) continue;
      const fs::path stale = owners / std::string(name);
      // A failed removal is only logged, so one stubborn folder does not keep the staging root
      // from being used.
      if (auto failed = utils::remove_tree(stale))
        log::warn(kTarget, "[upload] failed to remove stale staging directory {}: {}", stale.native(),
                  io_error_text(failed));
    }
    ::closedir(listing);
  }
  return path_text(root);
}

Result<std::string> save_paste_file(std::string_view directory, std::string_view file_name, std::string_view file_data,
                                    std::string_view owner_id, std::uint64_t now_ms) {
  // Checked on the encoded length, so an oversized paste is never decoded.
  if (file_data.size() > (kMaxPastedBytes + 2) / 3 * 4)
    return std::unexpected(fmt::format("Pasted file is larger than {} MiB", kMaxPastedBytes / (1024 * 1024)));
  // The limit above is the length of padded base64 for 64 MiB: 67108864 bytes make 22369622 groups
  // of three, so 89478488 characters. Decoding comes before the folder is opened, so bad data
  // creates no folders.
  auto bytes = utils::decode_base64_strict(file_data);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode base64 data: {}", bytes.error()));
  auto folder = TRY(open_owner_folder(directory, owner_id));
  if (has_nul(file_name))
    return std::unexpected(std::string("Failed to write file: the file name contains a NUL character"));
  // A name no file can carry is refused; a valid one is shortened to make room for the prefix.
  if (file_name.size() > kMaxFileNameBytes)
    return std::unexpected(fmt::format("Failed to write file: {}", errno_text(ENAMETOOLONG)));
  // For now_ms 1700 and "my pic.png" the name is "1700_my_pic.png", and the second try is
  // "1700_my_pic-2.png".
  const std::string name = fmt::format("{}_{}", now_ms, sanitize_upload_file_name(file_name));
  for (unsigned number = 1;; ++number) {
    const std::string candidate = numbered_file_name(name, number);
    UniqueFd file = create_new_file(folder.fd.get(), candidate);
    if (!file) {
      // The create itself is the test for a free name, so two writers at the same moment cannot
      // both get it.
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("Failed to write file: {}", errno_text(errno)));
    }
    // A partly written file is removed again, so a failed paste does not leave its name taken by a
    // fragment.
    if (auto written = write_all(file.get(), *bytes); !written) {
      ::unlinkat(folder.fd.get(), candidate.c_str(), 0);
      return std::unexpected(fmt::format("Failed to write file: {}", written.error()));
    }
    return path_text(folder.path / candidate);
  }
}

Result<std::string> copy_file_to_directory(std::string_view directory, std::string_view file_path,
                                           std::string_view owner_id) {
  const std::string missing = "Source attachment file does not exist";
  if (has_nul(file_path)) return std::unexpected(missing);
  const fs::path source{std::string(file_path)};
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted here; the check on the canonical
  // path then decides by where the link leads.
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(missing);
  std::error_code ec;
  const auto canonical = fs::canonical(source, ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve file path: {}", io_error_text(ec)));
  if (!is_attachment_folder_path(canonical))
    return std::unexpected(std::string("Refusing to copy file outside .velquor/attachments/"));
  auto folder = TRY(open_owner_folder(directory, owner_id));
  auto inside = TRY(is_inside_directory(source, folder.path));
  // A source already in the owner folder is answered with the path exactly as the caller gave it,
  // not the canonical one.
  if (inside) return std::string(file_path);

  // The name comes from the path as given, so a link keeps its own name although the bytes are
  // read from its target.
  const std::string file_name = source.filename().native();
  const std::string name =
      sanitize_upload_file_name(velquor_config::is_valid_utf8(file_name) ? file_name : "upload.bin");
  UniqueFd from(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return std::unexpected(fmt::format("Failed to open upload: {}", errno_text(errno)));
  // If "shot.png" is taken by other bytes, "shot-2.png" is tried next, and so on. The loop ends at
  // a free name, at an identical file or at an error, so copying the same file again adds no
  // duplicate.
  for (unsigned number = 1;; ++number) {
    const std::string candidate = numbered_file_name(name, number);
    UniqueFd to = create_new_file(folder.fd.get(), candidate);
    if (to) {
      if (auto copied = copy_descriptor(from.get(), to.get()); !copied) {
        ::unlinkat(folder.fd.get(), candidate.c_str(), 0);
        return std::unexpected(fmt::format("Failed to copy upload file: {}", copied.error()));
      }
      return path_text(folder.path / candidate);
    }
    if (errno != EEXIST) return std::unexpected(fmt::format("Failed to copy upload file: {}", errno_text(errno)));
    // Taken: reused only when it is a regular file (not a link) with the same bytes.
    struct stat existing {};
    if (::fstatat(folder.fd.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(existing.st_mode))
      continue;
    UniqueFd other(::openat(folder.fd.get(), candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The entry may have vanished or become a link since fstatat; the next number is tried then.
    if (!other) continue;
    auto same = TRY(identical_descriptors(from.get(), other.get()));
    if (same) return path_text(folder.path / candidate);
  }
}

Result<void> delete_upload_file(std::string_view directory_text, std::string_view file_path,
                                const std::optional<std::string>& owner_id) {
  if (has_nul(file_path) || has_nul(directory_text)) return std::unexpected(std::string(kRefuseDelete));
  const fs::path file{std::string(file_path)};
  const fs::path directory{std::string(directory_text)};
  struct stat info {};
  // A file that cannot be reached counts as deleted already, so deleting twice succeeds. The same
  // holds for an owner folder that does not exist.
  if (::stat(file.c_str(), &info) != 0) return {};
  const auto owner = attachment_owner_directory(directory, owner_id);
  if (::stat(owner.c_str(), &info) != 0) return {};
  // An owner folder reached through a planted link would let the deletion leave it.
  if (!owner_chain_is_real(directory, owner_id)) return std::unexpected(std::string(kRefuseDelete));
  // Both sides are resolved, so a link inside the owner folder that leads out of it is refused.
  auto inside = TRY(is_inside_directory(file, owner));
  if (!inside) return std::unexpected(std::string(kRefuseDelete));
  std::error_code ec;
  const auto canonical = fs::canonical(file, ec);
  if (ec) return std::unexpected(fmt::format("Failed to resolve file path: {}", io_error_text(ec)));
  // The resolved path is unlinked, so for a link the target goes and not the link. Anything but a
  // regular file, such as a folder, is left in place and still answers success.
  if (::lstat(canonical.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (::unlink(canonical.c_str()) != 0)
      return std::unexpected(fmt::format("Failed to delete file: {}", errno_text(errno)));
  }
  return {};
}

std::string_view status_text(AttachmentPathStatus status) {
  switch (status) {
    case AttachmentPathStatus::Available:
      return "available";
    case AttachmentPathStatus::Missing:
      return "missing";
    case AttachmentPathStatus::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

// Follows links, so a dangling link is Missing. A folder is Missing too, as it cannot be an
// attachment. Other stat failures, such as a denied parent folder, are Unreadable. Available means
// that stat succeeded; the file is not opened.
AttachmentPathStatus check_attachment_path(std::string_view path) {
  if (has_nul(path)) return AttachmentPathStatus::Unreadable;
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? AttachmentPathStatus::Missing : AttachmentPathStatus::Unreadable;
  }
  return S_ISDIR(info.st_mode) ? AttachmentPathStatus::Missing : AttachmentPathStatus::Available;
}

}  // namespace velquor::commands::upload
