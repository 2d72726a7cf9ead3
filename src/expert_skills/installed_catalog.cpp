/*
 * Serializes, checks, replaces and restores the record that ties a list of experts to the
 * published Skill files. The tie is a digest: the hash of the experts' JSON has to equal the
 * manifest's fingerprint, and parse_installed_catalog accepts a record only if that holds and the
 * files on disk match the manifest. commit_installed_catalog writes the record into a fresh
 * staging directory and hands it to the publish step. recover_installed_catalog searches leftover
 * staging directories for a record that passes the same checks and sends it through that commit.
 */
#include "expert_skills/installed_catalog.hpp"

#include <charconv>

#include "utils/result.hpp"
#include "expert_history/staged_write.hpp"
#include "expert_skills/front_matter.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/publish.hpp"
#include "utils/json/record_io.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_skills {

namespace j = velquor::json;
using nlohmann::json;

namespace {

template <typename T>
bool parse_decimal(std::string_view text, T& value) {
  // std::from_chars takes no leading "+", so one is removed here; a second one, or a "-", fails
  // the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for T sets ec, so 4294967296 is refused for 32 bits.
  return ec == std::errc() && end == text.data() + text.size();
}

void write_experts(j::CompactWriter& out, const std::vector<experts::Expert>& list) {
  out.begin_array();
  for (const auto& e : list) experts::write(out, e);
  out.end_array();
}

}  // namespace

Result<std::string> experts_json_array(const std::vector<experts::Expert>& list) {
  j::CompactWriter out;
  write_experts(out, list);
  return std::move(out).finish();
}

// Hashes the same bytes that experts_json_array returns, since both use write_experts. The order
// of the list counts, and a change to the written form of an expert makes catalogues stored
// earlier fail their fingerprint check.
std::string catalog_fingerprint(const std::vector<experts::Expert>& list) {
  j::CompactWriter out;
  write_experts(out, list);
  return sha256_hex(out.text());
}

Result<std::string> to_compact_json(const InstalledCatalog& catalog) {
  j::CompactWriter out;
  out.begin_object();
  out.key("experts");
  write_experts(out, catalog.experts);
  out.key("manifest");
  write(out, catalog.manifest);
  out.end_object();
  return std::move(out).finish();
}

Result<InstalledCatalog> parse_installed_catalog(const fs::path& engine_home, std::string_view bytes,
                                                 SkillFileOps& ops) {
  auto value = TRY(j::parse_strict(bytes));
  TRY(j::expect_object(value, "struct InstalledCatalog"));
  InstalledCatalog catalog;
  auto list = TRY(j::required_list<experts::Expert>(value, "experts", experts::read_expert));
  catalog.experts = std::move(list);
  auto manifest = j::required_member(value, "manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto read = read_ready_manifest_value(**manifest);
  if (!read) return std::unexpected(j::at_field(read.error(), "manifest"));
  catalog.manifest = std::move(*read);

  // The digest is taken from the decoded experts written out again, not from the incoming bytes.
  // This check needs no disk access, so it comes before the one that reads and hashes every listed
  // file.
  if (catalog_fingerprint(catalog.experts) != catalog.manifest.fingerprint) {
    return std::unexpected(std::string(kCatalogMismatch));
  }
  if (!verify_shared_skills(engine_home, catalog.manifest.files, ops)) {
    return std::unexpected(std::string(kCatalogMismatch));
  }
  return catalog;
}

Result<InstalledCatalog> load_installed_catalog(const fs::path& engine_home, SkillFileOps& ops) {
  auto bytes = TRY(read_cached_file(engine_home / "skills", kCatalogFileName, kMaxCatalogRecordBytes, ops));
  return parse_installed_catalog(engine_home, bytes, ops);
}

Result<> write_catalog_file(const fs::path& path, const InstalledCatalog& catalog, SkillFileOps& ops) {
  return write_limited_record(path, to_compact_json(catalog), kMaxCatalogRecordBytes,
                              "Installed expert catalog exceeds size limit", ops);
}

Result<> commit_installed_catalog(const fs::path& engine_home, const fs::path& transaction,
                                  const InstalledCatalog& catalog, SkillFileOps& ops) {
  const fs::path staging_parent = engine_home / "expert-staging";
  if (auto ok = ensure_shared_directory(staging_parent, ops); !ok) return ok;
  auto staging = expert_history::allocate_staging_directory(staging_parent, ops);
  if (!staging) return std::unexpected(staging.error());
  const NameSet names{std::string(kCatalogFileName)};
  // From here on no step returns early: each runs only if the one before succeeded, and the first
  // error stays in result, so the clean-up below is reached either way.
  Result<> result = ensure_shared_directory(*staging / "skills", ops);
  if (result) result = write_catalog_file(*staging / "skills" / kCatalogFileName, catalog, ops);
  if (result) result = publish_shared_skills(*staging, engine_home / "skills", transaction, names, names, ops);
  // A publish that reached its transaction took the staging directory with it.
  if (auto exists = entry_exists(*staging, /*follow=*/true, ops); exists && *exists) (void)ops.remove_tree(*staging);
  // A failed clean-up is ignored, so the caller sees the outcome of the write and the publish
  // alone.
  return result;
}

bool is_record_staging_name(std::string_view name) {
  if (!name.starts_with("stage-")) return false;
  name.remove_prefix(6);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  std::uint32_t pid = 0;
  std::uint64_t counter = 0;
  // For "stage-812-3" the two parts are 812 and 3. "stage-1-2-3" is refused, because its second
  // part "2-3" is not all digits.
  return parse_decimal(name.substr(0, dash), pid) && parse_decimal(name.substr(dash + 1), counter);
}

Result<> recover_installed_catalog(const fs::path& engine_home, const fs::path& transaction, SkillFileOps& ops) {
  const fs::path shared = engine_home / "skills";
  EntryStatus status;
  // Recovery goes on only when the lookup succeeds and reports the file missing. Whatever else is
  // at the path, even a link, is left alone.
  if (ops.lookup(shared / kCatalogFileName, /*follow=*/false, status) || status.kind != EntryStatus::Kind::missing) {
    return {};
  }
  auto manifest = read_ready_manifest(shared, kSharedManifestName, ops);
  // Without a readable shared manifest there is no fingerprint to judge a candidate by, so nothing
  // is restored and no error is reported.
  if (!manifest || !manifest->has_value()) return {};
  const std::string& fingerprint = (*manifest)->fingerprint;

  std::vector<std::string> entries;
  if (auto ec = ops.list_directory(shared, entries)) return std::unexpected(io_error_text(ec));
  for (const auto& name : entries) {
    EntryStatus entry;
    if (auto ec = ops.lookup(shared / name, /*follow=*/false, entry)) return std::unexpected(io_error_text(ec));
    // The lookup does not follow links, so a link to a directory is skipped here too.
    if (!is_valid_utf8(name) || !is_record_staging_name(name) || entry.kind != EntryStatus::Kind::directory) {
      continue;
    }
    // The previous record is tried before the new data. A file that cannot be read or parsed, or
    // that belongs to another fingerprint, is passed over, and the first match is committed
    // without looking at further candidates.
    for (const auto file : {expert_history::kStagedPreviousName, expert_history::kStagedDataName}) {
      auto bytes = read_cached_file(shared / name, file, kMaxCatalogRecordBytes, ops);
      if (!bytes) continue;
      auto record = parse_installed_catalog(engine_home, *bytes, ops);
      if (!record || record->manifest.fingerprint != fingerprint) continue;
      return commit_installed_catalog(engine_home, transaction, *record, ops);
    }
  }
  // Finding no usable record still counts as success, so callers cannot take it as proof that the
  // catalogue file exists.
  return {};
}

}  // namespace velquor::expert_skills
