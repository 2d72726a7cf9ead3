/*
 * Converts Skill manifests to and from JSON and checks the files they list against the disk.
 * Reading goes in layers: read_cached_file fetches a bounded file, parse_ready_manifest decodes it
 * and read_ready_manifest validates the paths before handing the manifest on. verify_shared_skills
 * joins the parts: the Skill names from the manifest give the directories to walk, the walk has to
 * find exactly the listed paths, and only then are the contents hashed. No state is kept between
 * calls, and file access goes through the SkillFileOps that the caller passes.
 */
#include "expert_skills/manifest.hpp"

#include <algorithm>
#include <limits>

#include "utils/result.hpp"
#include "expert_history/staged_write.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/names.hpp"
#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_skills {

namespace j = velquor::json;
using nlohmann::json;

void write(j::CompactWriter& out, const CachedFile& file) {
  out.begin_object();
  out.key("path");
  out.string(file.path);
  out.key("sha256");
  out.string(file.sha256);
  out.end_object();
}

// Writes into the caller's writer, so a manifest can also become a member of a larger record, as
// in the installed catalogue.
void write(j::CompactWriter& out, const ReadyManifest& manifest) {
  out.begin_object();
  out.key("fingerprint");
  out.string(manifest.fingerprint);
  out.key("files");
  out.begin_array();
  for (const auto& f : manifest.files) write(out, f);
  out.end_array();
  out.end_object();
}

Result<std::string> to_compact_json(const ReadyManifest& manifest) {
  j::CompactWriter out;
  write(out, manifest);
  return std::move(out).finish();
}

namespace {

Result<CachedFile> read_cached_file_record(const json& v) {
  TRY(j::expect_object(v, "struct CachedFile"));
  auto path = TRY(j::required_string(v, "path"));
  auto sha = TRY(j::required_string(v, "sha256"));
  return CachedFile{std::move(path), std::move(sha)};
}

}  // namespace

// Checks only the shape of the JSON. Paths are not validated here, so a caller that does not come
// through read_ready_manifest has to do that itself, as verify_shared_skills does.
Result<ReadyManifest> read_ready_manifest_value(const json& v) {
  TRY(j::expect_object(v, "struct ReadyManifest"));
  ReadyManifest m;
  auto fingerprint = TRY(j::required_string(v, "fingerprint"));
  m.fingerprint = std::move(fingerprint);
  auto files = j::required_member(v, "files");
  if (!files) return std::unexpected(files.error());
  if (!(*files)->is_array()) return std::unexpected(j::at_field(j::invalid_type(**files, "a sequence"), "files"));
  m.files.reserve((*files)->size());
  for (const auto& element : **files) {
    auto f = read_cached_file_record(element);
    if (!f) return std::unexpected(j::at_field(f.error(), "files"));
    m.files.push_back(std::move(*f));
  }
  return m;
}

Result<ReadyManifest> parse_ready_manifest(std::string_view text) {
  auto value = TRY(j::parse_strict(text));
  return read_ready_manifest_value(value);
}

Result<std::string> read_cached_file(const fs::path& root, std::string_view relative, std::uint64_t limit,
                                     SkillFileOps& ops) {
  auto read = ops.read_below(root, relative, limit);
  using F = SkillFileOps::ReadFailure;
  switch (read.failure) {
    case F::none:
      return std::move(read.bytes);
    case F::unsafe_root:
      return std::unexpected(std::string("Unsafe cache root"));
    case F::unsafe_path:
      return std::unexpected(std::string("Unsafe cache path"));
    case F::link:
      return std::unexpected(std::string("Cache links are forbidden"));
    case F::bad_type_or_size:
      return std::unexpected(std::string("Invalid cached file size or type"));
    case F::exceeds_limit:
      return std::unexpected(std::string("Cached file exceeds size limit"));
    case F::io:
      return std::unexpected(io_error_text(read.error));
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return std::unexpected(std::string("Invalid cached file size or type"));
}

Result<std::optional<ReadyManifest>> read_ready_manifest(const fs::path& directory, std::string_view name,
                                                         SkillFileOps& ops) {
  EntryStatus status;
  const auto ec = ops.lookup(directory / name, /*follow=*/false, status);
  // Only a successful lookup that reports the entry missing gives "none". A failed lookup goes on
  // to the read, whose outcome decides, and so does a link, which read_below refuses.
  if (!ec && status.kind == EntryStatus::Kind::missing) return std::optional<ReadyManifest>{};
  auto bytes = TRY(read_cached_file(directory, name, kMaxManifestBytes, ops));
  auto manifest = TRY(parse_ready_manifest(bytes));
  TRY(validate_shared_skill_manifest(manifest.files));
  return std::optional<ReadyManifest>(std::move(manifest));
}

Result<> write_limited_record(const fs::path& path, const Result<std::string>& bytes, std::uint64_t limit,
                              std::string_view too_large, SkillFileOps& ops) {
  // Taking a Result lets callers pass the serializer's return value straight in. Both this error
  // and the size refusal return before anything is written, so a record already at the path stays
  // as it was.
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > limit) return std::unexpected(std::string(too_large));
  return expert_history::write_bytes_atomically(path, *bytes, ops);
}

Result<> write_ready_manifest(const fs::path& path, const ReadyManifest& manifest, SkillFileOps& ops) {
  return write_limited_record(path, to_compact_json(manifest), kMaxManifestBytes, "Skill manifest exceeds size limit",
                              ops);
}

Result<std::set<std::string>> validate_shared_skill_manifest(const std::vector<CachedFile>& files) {
  std::set<std::string> names;
  // These views point into the entries of files, which outlive the set. The names are copied
  // instead, because they are returned.
  std::set<std::string_view> paths;
  const auto bad_entry = [] { return std::unexpected(std::string("Invalid shared Skill manifest entry")); };
  for (const auto& file : files) {
    TRY(validate_archive_path(file.path));
    const std::string_view path = file.path;
    const auto first = path.find('/');
    // Without any "/" the substr takes the whole path, so a bare "skills" passes this line and is
    // refused by the next one.
    if (path.substr(0, first) != "skills") return std::unexpected(std::string("Invalid shared Skill manifest path"));
    if (first == std::string_view::npos) return std::unexpected(std::string("Missing shared Skill name"));
    const auto second = path.find('/', first + 1);
    // In "skills/pdf/SKILL.md" first is 6 and second is 10, so the name is the 3 characters from
    // offset 7, "pdf".
    const std::string_view name =
        path.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    // Without a second "/" the path names a Skill but no file within it, as "skills/pdf" does, and
    // is refused.
    if (!is_valid_slug(name, false) || name == kLegacyDirectoryName || second == std::string_view::npos) {
      return bad_entry();
    }
    // A path listed twice is refused, while several files of one Skill merely repeat a name that
    // the set already holds.
    if (!paths.insert(path).second) return bad_entry();
    names.emplace(name);
  }
  return names;
}

std::optional<std::set<std::string>> walk_files(const fs::path& base, const std::vector<fs::path>& starts,
                                                std::size_t max_entries, SkillFileOps& ops) {
  std::set<std::string> found;
  // The list is used as a stack, so the starts go in reversed and the first one is walked first.
  std::vector<fs::path> waiting(starts.rbegin(), starts.rend());
  while (!waiting.empty()) {
    const fs::path dir = waiting.back();
    waiting.pop_back();
    EntryStatus status;
    // Child directories were looked up before they were pushed, but the starts were not, and a
    // directory may have been replaced while it waited.
    if (ops.lookup(dir, /*follow=*/false, status) || status.kind != EntryStatus::Kind::directory) return std::nullopt;
    std::vector<std::string> names;
    if (ops.list_directory(dir, names)) return std::nullopt;
    for (const auto& name : names) {
      const fs::path entry = dir / name;
      EntryStatus child;
      if (ops.lookup(entry, /*follow=*/false, child)) return std::nullopt;
      // Missing means that the entry vanished after the listing. The tree changed during the walk,
      // so the whole result is given up.
      if (child.kind == EntryStatus::Kind::missing || child.kind == EntryStatus::Kind::symlink) return std::nullopt;
      if (child.kind == EntryStatus::Kind::directory) {
        waiting.push_back(entry);
      } else {
        // Whatever is neither directory nor link is recorded without a check of its type;
        // read_below makes that check when the contents are read. Relative to the base, the path
        // takes the manifest's form, such as "skills/pdf/SKILL.md".
        found.insert(j::replace_invalid_utf8(entry.lexically_relative(base).generic_string()));
      }
      // Checked after each entry, so one very large directory ends the walk before all of its
      // entries are looked up.
      if (found.size() + waiting.size() > max_entries) return std::nullopt;
    }
  }
  return found;
}

// An empty file list passes as long as the skills directory can be listed and its entries looked
// up.
bool verify_shared_skills(const fs::path& engine_home, const std::vector<CachedFile>& files, SkillFileOps& ops) {
  auto names = validate_shared_skill_manifest(files);
  if (!names) return false;
  const fs::path skills = engine_home / "skills";
  std::vector<std::string> listed;
  if (ops.list_directory(skills, listed)) return false;
  for (const auto& name : listed) {
    EntryStatus status;
    // Only a failed lookup matters here; the kind of entry is not examined. Entries that the
    // manifest does not name are never compared, so other Skills may sit beside the managed ones.
    if (ops.lookup(skills / name, /*follow=*/false, status)) return false;
  }
  std::vector<fs::path> starts;
  for (const auto& name : *names) {
    // Compares with the listed spelling and not by a lookup, because a file system that ignores
    // letter case would also find "PDF" for "pdf".
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) return false;
    starts.push_back(skills / name);
  }
  // The largest size_t as limit in effect switches off the walk's entry count.
  auto found = walk_files(engine_home, starts, std::numeric_limits<std::size_t>::max(), ops);
  if (!found) return false;
  std::set<std::string> expected;
  for (const auto& f : files) expected.insert(f.path);
  // The sets have to be equal, so an extra file inside a managed Skill fails just as a missing one
  // does, and either is found before any contents are read.
  if (*found != expected) return false;
  return cached_files_match(engine_home, files, ops);
}

bool cached_files_match(const fs::path& root, const std::vector<CachedFile>& files, SkillFileOps& ops) {
  for (const auto& f : files) {
    // Checked again because this function can be called with a list that never went through
    // validate_shared_skill_manifest.
    if (!validate_archive_path(f.path)) return false;
    auto bytes = read_cached_file(root, f.path, kMaxCachedSkillFileBytes, ops);
    // An unreadable file counts as a mismatch and its error text is dropped. Digests are compared
    // as text, so a listed digest has to be spelled just as sha256_hex writes it.
    if (!bytes || sha256_hex(*bytes) != f.sha256) return false;
  }
  // Only listed files were looked at: extra files go unnoticed here, and an empty list matches.
  return true;
}

}  // namespace velquor::expert_skills
