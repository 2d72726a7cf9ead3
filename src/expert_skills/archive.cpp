#include "expert_skills/archive.hpp"

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "utils/result.hpp"
#include "expert_skills/front_matter.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/names.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_skills {
namespace {

constexpr std::string_view kEntrypoint = "SKILL.md";
// The largest buffer an entry read starts with; larger entries grow it as they inflate.
constexpr std::uint64_t kReadAhead = 1 << 20;

// An archive opened from bytes that the caller keeps alive.
class ZipReader {
 public:
  static Result<ZipReader> open(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return fail(error);
    // Without ZIP_CHECKCONS: repeated names must reach the archive rules, which give
    // them their own texts.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
      zip_source_free(source);
      return fail(error);
    }
    return ZipReader(archive);
  }

  zip_int64_t count() const { return zip_get_num_entries(archive_.get(), 0); }

  Result<std::string> name(zip_uint64_t index) const {
    const char* n = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
    if (n == nullptr) return std::unexpected(std::string(zip_strerror(archive_.get())));
    return std::string(n);
  }

  Result<zip_uint64_t> declared_size(zip_uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), index, 0, &st) != 0)
      return std::unexpected(std::string(zip_strerror(archive_.get())));
    return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  }

  // The Unix mode of the entry (the upper 16 bits of its external attributes).
  Result<std::uint32_t> unix_mode(zip_uint64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) != 0) {
      return std::unexpected(std::string(zip_strerror(archive_.get())));
    }
    return attributes >> 16;
  }

  // Reads the entry's data, at most `max_bytes`.
  Result<std::string> read(zip_uint64_t index, std::uint64_t max_bytes) const {
    zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
    if (file == nullptr) return std::unexpected(std::string(zip_strerror(archive_.get())));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, &zip_fclose);
    // Inflated straight into the result: room for the declared size (capped, so a lying
    // header cannot make us allocate much), grown only when the entry is longer.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, kReadAhead)), '\0');
    std::size_t filled = 0;
    while (filled < max_bytes) {
      if (filled == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, 2 * filled)));
      const zip_int64_t n = zip_fread(file, out.data() + filled, out.size() - filled);
      if (n < 0) return std::unexpected(std::string(zip_file_strerror(file)));
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
  }

 private:
  explicit ZipReader(zip_t* archive) : archive_(archive, &zip_discard) {}
  static std::unexpected<std::string> fail(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive_;
};

// An entry's data, inflated ahead of the loop that checks and writes it, with its digest
// when the data has the declared size.
struct InflatedEntry {
  Result<std::string> data;
  std::string sha256;
};

// Inflates (and hashes) the file entries of an archive ahead of the extraction loop, on a
// few threads of its own, each with its own reader of the same bytes. The loop still checks,
// writes and reports every entry in order on its own thread; only this pure work runs ahead,
// within a budget of buffered bytes. An entry it does not hold (a directory, a declared size
// beyond the limits, a reader that could not open) the loop reads itself.
class EntryPrefetch {
 public:
  // Starts the workers. When one cannot start, those already running are stopped and
  // joined, and the extraction fails.
  static Result<std::unique_ptr<EntryPrefetch>> start(const std::string& bytes, zip_int64_t count) {
    std::unique_ptr<EntryPrefetch> prefetch(new EntryPrefetch(bytes, count));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(kMaxWorkers, std::max(1u, cores - 1));
    prefetch->threads_.reserve(workers);
    try {
      for (std::size_t w = 0; w < workers; ++w) prefetch->threads_.emplace_back([p = prefetch.get()] { p->work(); });
    } catch (const std::system_error&) {
      return std::unexpected(std::string("Skill extraction failed"));  // the destructor joins the started ones
    }
    return prefetch;
  }
  ~EntryPrefetch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  EntryPrefetch(const EntryPrefetch&) = delete;
  EntryPrefetch& operator=(const EntryPrefetch&) = delete;

  // The entry's data once inflated; nothing when the caller must read it itself.
  std::optional<InflatedEntry> take(std::size_t index) {
    std::unique_lock lock(mutex_);
    wanted_ = index;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slots_[index].done; });
    Slot& slot = slots_[index];
    buffered_ -= slot.bytes;
    slot.bytes = 0;
    changed_.notify_all();
    return std::move(slot.entry);
  }

 private:
  EntryPrefetch(const std::string& bytes, zip_int64_t count) : bytes_(bytes), slots_(static_cast<std::size_t>(count)) {}

  static constexpr std::size_t kMaxWorkers = 3;
  static constexpr std::uint64_t kBudget = 64ull << 20;

  struct Slot {
    bool done = false;
    std::uint64_t bytes = 0;  // counted against the budget until taken
    std::optional<InflatedEntry> entry;
  };

  void work();
  void finish(std::size_t index, std::optional<InflatedEntry> entry) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index];
    if (entry && entry->data) slot.bytes = entry->data->size();
    buffered_ += slot.bytes;
    slot.entry = std::move(entry);
    slot.done = true;
    changed_.notify_all();
  }

  const std::string& bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;    // the next entry a worker claims
  std::size_t wanted_ = 0;  // the entry the loop waits for or takes next
  std::uint64_t buffered_ = 0;
  bool stop_ = false;
};

void EntryPrefetch::work() {
  auto reader = ZipReader::open(bytes_);
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_ || next_ >= slots_.size()) return;
      index = next_++;
    }
    std::optional<InflatedEntry> entry;
    try {
      auto name = reader ? reader->name(index) : Result<std::string>(std::unexpected(std::string()));
      auto declared = reader ? reader->declared_size(index) : Result<zip_uint64_t>(std::unexpected(std::string()));
      if (name && !name->ends_with('/') && declared && *declared <= kMaxSkillFileBytes) {
        {
          // Entries ahead of the loop wait while the buffered data would exceed the budget.
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stop_ || index <= wanted_ || buffered_ + *declared <= kBudget; });
          if (stop_) return;
        }
        // One byte more than declared is enough to see that an entry lies about its size.
        InflatedEntry inflated{reader->read(index, *declared + 1), {}};
        if (inflated.data && inflated.data->size() == *declared) inflated.sha256 = sha256_hex(*inflated.data);
        entry = std::move(inflated);
      }
    } catch (...) {
      entry.reset();  // the loop reads the entry itself and meets the failure there
    }
    finish(index, std::move(entry));
  }
}

// The checks of the front matter shared by both passes, on the SKILL.md text.
Result<std::string> skill_front_matter(std::string_view text) {
  const std::string normal = normalize_line_ends(text);
  auto front = TRY(front_matter(normal));
  return std::string(front);
}

}  // namespace

std::vector<std::string> find_skill_entrypoint(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name == kEntrypoint) {
      out.push_back(name);
    } else if (name.size() > kEntrypoint.size() && name.ends_with("/SKILL.md") &&
               std::count(name.begin(), name.end(), '/') == 1) {
      out.push_back(name);
    }
  }
  return out;
}

Result<InspectedSkill> inspect_skill_archive(const std::string& bytes, const fs::path& stage, SkillFileOps& ops) {
  auto zip = TRY(ZipReader::open(bytes));
  const zip_int64_t count = zip.count();
  std::vector<std::string> names;
  std::vector<zip_uint64_t> indexes;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto name = TRY(zip.name(static_cast<zip_uint64_t>(i)));
    names.push_back(std::move(name));
  }
  const auto entrypoints = find_skill_entrypoint(names);
  if (entrypoints.size() != 1) return std::unexpected(std::string("Skill archive must have one root entrypoint"));
  const std::string& entrypoint = entrypoints.front();
  const auto index = static_cast<zip_uint64_t>(std::find(names.begin(), names.end(), entrypoint) - names.begin());

  auto declared = TRY(zip.declared_size(index));
  if (declared > kMaxEntrypointBytes) return std::unexpected(std::string("Skill entrypoint too large"));
  auto text = zip.read(index, kMaxEntrypointBytes + 1);
  if (!text || !is_valid_utf8(*text)) return std::unexpected(std::string("Invalid skill entrypoint"));

  auto front = TRY(skill_front_matter(*text));
  auto name = front_matter_name(front);
  if (!name) return std::unexpected(name.error());
  if (!name->has_value()) return std::unexpected(std::string("Missing skill name"));
  if (!is_valid_slug(**name, false)) return std::unexpected(std::string("Unsafe skill name"));

  const fs::path skill_directory = stage / "skills" / **name;
  auto exists = TRY(entry_exists(skill_directory, /*follow=*/false, ops));
  if (exists) return std::unexpected(std::string("Duplicate expert skill name"));

  const std::string prefix = entrypoint.substr(0, entrypoint.size() - kEntrypoint.size());
  auto files = TRY(validate_skill_archive(bytes, skill_directory, **name, prefix, ops));
  return InspectedSkill{std::move(**name), std::move(files)};
}

Result<std::vector<CachedFile>> validate_skill_archive(const std::string& bytes, const fs::path& skill_directory,
                                                       std::string_view expected_name, std::string_view prefix,
                                                       SkillFileOps& ops) {
  auto zip = TRY(ZipReader::open(bytes));
  const zip_int64_t count = zip.count();
  if (count > static_cast<zip_int64_t>(kMaxArchiveEntries)) {
    return std::unexpected(std::string("Skill archive contains too many entries"));
  }
  std::vector<CachedFile> files;
  std::set<std::string> relative_paths;
  // Files by their letter-case-blind path: two names that differ only in case are one file
  // wherever the Skill may be copied, so the second is refused as an existing file.
  std::set<std::string> folded_paths;
  std::uint64_t declared_sum = 0;
  std::unique_ptr<EntryPrefetch> prefetch;
  if (count > 1) prefetch = TRY(EntryPrefetch::start(bytes, count));

  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto name = TRY(zip.name(index));
    TRY(validate_archive_path(name));
    if (!name.starts_with(prefix)) return std::unexpected(std::string("File outside skill root"));
    if (name == prefix && !prefix.empty() && name.ends_with('/')) continue;
    auto relative = TRY(validate_archive_path(std::string_view(name).substr(prefix.size())));
    if (!relative_paths.insert(relative).second) return std::unexpected(std::string("Duplicate skill archive path"));

    auto mode = TRY(zip.unix_mode(index));
    const std::uint32_t type = mode & 0xF000;
    if (mode != 0 && type != 0 && type != 0x4000 && type != 0x8000) {
      return std::unexpected(std::string("Skill archive links are forbidden"));
    }

    const fs::path target = skill_directory / relative;
    if (name.ends_with('/')) {
      if (auto ec = ops.create_directories(target)) return std::unexpected(io_error_text(ec));
      continue;
    }

    auto declared = zip.declared_size(index);
    if (!declared) return std::unexpected(declared.error());
    if (*declared > kMaxSkillFileBytes) return std::unexpected(std::string("Skill file too large"));
    declared_sum += *declared;
    if (declared_sum > kMaxArchiveDeclaredBytes) return std::unexpected(std::string("Skill archive too large"));

    std::optional<InflatedEntry> inflated;
    if (prefetch) inflated = prefetch->take(index);
    // One byte more than declared is enough to see that an entry lies about its size.
    if (!inflated) inflated = InflatedEntry{zip.read(index, *declared + 1), {}};
    auto data = TRY(std::move(inflated->data));
    if (data.size() > kMaxSkillFileBytes || data.size() != *declared) {
      return std::unexpected(std::string("Skill archive size mismatch"));
    }

    if (!folded_paths.insert(ascii_lower(relative)).second) {
      return std::unexpected(io_error_text(std::make_error_code(std::errc::file_exists)));
    }

    if (auto ec = ops.create_directories(target.parent_path())) return std::unexpected(io_error_text(ec));
    if (auto ec = ops.create_new_file(target, data)) return std::unexpected(io_error_text(ec));
    if (inflated->sha256.empty()) inflated->sha256 = sha256_hex(data);
    files.push_back(CachedFile{"skills/" + std::string(expected_name) + "/" + relative, std::move(inflated->sha256)});
  }

  // Every extracted file is on disk before the inspection reports it.
  if (auto ec = ops.sync_file_system(skill_directory)) return std::unexpected(io_error_text(ec));
  auto skill_md = read_cached_file(skill_directory, kEntrypoint, kMaxEntrypointBytes, ops);
  if (!skill_md || !is_valid_utf8(*skill_md)) {
    return std::unexpected(std::string("Skill package must contain SKILL.md at its root"));
  }
  auto front = TRY(skill_front_matter(*skill_md));
  auto metadata = read_metadata(front);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->name != expected_name || is_blank(metadata->description)) {
    return std::unexpected(std::string("Skill metadata does not match the catalog"));
  }
  return files;
}

}  // namespace velquor::expert_skills
