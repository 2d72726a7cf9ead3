/*
 * Replaces a file as a whole by way of a temporary directory beside it, and finds what interrupted
 * replacements left behind. A write takes a fresh directory, puts the new data there, keeps the
 * old target under a second name and renames the data over the target. A failure up to that rename
 * returns early and leaves the directory on disk, where the listing functions can find its files
 * by name. The directory names draw on one process-wide counter, the only state shared between
 * calls.
 */
#include "expert_history/staged_write.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "utils/log.hpp"

namespace velquor::expert_history {
namespace {

constexpr const char* kStagedWriteTarget = "velquor::expert_history";

// Starts at 0 in each process, so a process that is given an earlier one's id can meet a name that
// is already taken; allocation then moves on to the next number.
std::atomic<std::uint64_t> g_staging_counter{0};

// The empty check matters because all_of is true for an empty range; without it "stage--" would
// pass as a staging name.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Hard links are missing on some file systems; there the old target is moved aside
// instead (the target is then briefly absent, and recovery takes over after a crash).
bool link_unsupported(const std::error_code& ec) {
  return ec == std::errc::operation_not_permitted || ec == std::errc::operation_not_supported ||
         ec == std::errc::too_many_links;
}

}  // namespace

// A snapshot only: another thread may use up this number before the caller acts on it.
std::uint64_t peek_staging_counter() { return g_staging_counter.load(); }

bool is_staging_directory_name(std::string_view name) {
  if (!name.starts_with("stage-")) return false;
  // Drops the six characters of "stage-". For "stage-12-3" the rest splits into "12" and "3" and
  // passes; "stage-1-2-3" fails because its second part, "2-3", holds a dash.
  name.remove_prefix(6);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

Result<fs::path> allocate_staging_directory(const fs::path& parent, FileOps& ops) {
  if (auto ec = ops.create_directories(parent)) return std::unexpected(io_error_text(ec));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    // fetch_add hands each caller a different number, so threads of one process do not compete for
    // a name.
    const std::uint64_t n = g_staging_counter.fetch_add(1);
    fs::path candidate = parent / fmt::format("stage-{}-{}", pid, n);
    const auto ec = ops.create_directory(candidate);
    if (!ec) return candidate;
    // Only a taken name is worth another try. Since create_directory refuses an existing entry,
    // success means that this call made the directory.
    if (ec == std::errc::file_exists) continue;
    return std::unexpected(io_error_text(ec));
  }
  return std::unexpected(std::string("Unable to allocate expert staging directory"));
}

Result<void> write_bytes_atomically(const fs::path& target, std::string_view bytes, FileOps& ops) {
  // A bare "session.json" has no parent and "dir/" has no file name, so both are refused;
  // "dir/session.json" passes.
  if (target.empty() || !target.has_filename() || !target.has_parent_path()) {
    return std::unexpected(std::string("Invalid cache path"));
  }
  const fs::path parent = target.parent_path();
  auto staging = allocate_staging_directory(parent, ops);
  if (!staging) return std::unexpected(staging.error());
  const fs::path data = *staging / kStagedDataName;
  const fs::path previous = *staging / kStagedPreviousName;

  // write_file flushes before it returns, so the later rename cannot give the target name to data
  // that is still unwritten.
  if (auto ec = ops.write_file(data, bytes)) return std::unexpected(io_error_text(ec));

  EntryStatus existing;
  const bool target_exists =
      !ops.lookup(target, /*follow=*/true, existing) && existing.kind != EntryStatus::Kind::missing;
  if (target_exists) {
    // Keep the old content as previous.json by a second name, so the target itself is
    // never absent: the rename below swaps in the new content in one step.
    auto ec = ops.hard_link(target, previous);
    bool moved_aside = false;
    if (ec && link_unsupported(ec)) {
      // Never move a directory standing at the target aside: it would be replaced and
      // then removed with the staging directory.
      EntryStatus own;
      // Looks at the entry itself, so a link that leads to a directory is not mistaken for one.
      if (auto lookup = ops.lookup(target, /*follow=*/false, own)) return std::unexpected(io_error_text(lookup));
      if (own.kind == EntryStatus::Kind::directory) {
        return std::unexpected(io_error_text(std::make_error_code(std::errc::is_a_directory)));
      }
      ec = ops.rename(target, previous);
      moved_aside = !ec;
    }
    if (ec) return std::unexpected(io_error_text(ec));
    if (auto move = ops.rename(data, target)) {
      // Needed only after the fallback, which left the target name empty. After a hard link the
      // old file still stands there.
      if (moved_aside) (void)ops.rename(previous, target);
      return std::unexpected(io_error_text(move));
    }
  } else if (auto ec = ops.rename(data, target)) {
    return std::unexpected(io_error_text(ec));
  }

  // Makes the new directory entry durable; the content is already in place either way.
  if (auto ec = ops.sync_directory(parent)) {
    log::debug(kStagedWriteTarget, "[expert] staged-write: directory sync failed path={} error={}", parent.string(),
               io_error_text(ec));
  }
  (void)ops.remove_tree(*staging);
  // A staging directory that could not be removed does not fail the write; the next successful
  // load in store.cpp tries again.
  return {};
}

Result<std::vector<fs::path>> list_staging_directories(const fs::path& parent, FileOps& ops) {
  std::vector<std::string> names;
  if (auto ec = ops.list_directory(parent, names)) return std::unexpected(io_error_text(ec));
  // Makes the result independent of the order the file system lists names in. The order is
  // textual, so "stage-1-10" comes before "stage-1-9".
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const auto& name : names) {
    if (!is_staging_directory_name(name)) continue;
    EntryStatus status;
    if (ops.lookup(parent / name, /*follow=*/false, status)) continue;
    if (status.kind == EntryStatus::Kind::directory) out.push_back(parent / name);
  }
  return out;
}

Result<std::vector<StagedCandidate>> list_staged_candidates(const fs::path& parent, FileOps& ops) {
  auto dirs = TRY(list_staging_directories(parent, ops));
  std::vector<StagedCandidate> out;
  for (const auto& dir : dirs) {
    for (const auto name : {kStagedDataName, kStagedPreviousName}) {
      EntryStatus status;
      const fs::path file = dir / name;
      if (ops.lookup(file, /*follow=*/false, status)) continue;
      if (status.kind != EntryStatus::Kind::regular) continue;
      out.push_back(StagedCandidate{dir, file, name == kStagedPreviousName, status.modified_ns});
    }
  }
  // A previous.json keeps the modification time of the old file, so the newer data.json normally
  // sorts ahead of it. With equal times the stable sort keeps the order built above: by directory
  // name, then data.json before previous.json.
  std::stable_sort(out.begin(), out.end(),
                   [](const StagedCandidate& a, const StagedCandidate& b) { return a.modified_ns > b.modified_ns; });
  return out;
}

}  // namespace velquor::expert_history
