/*
 * Checks, reads and writes the composer's records as one JSON object of texts. The commands enter
 * through read_records and write_records, which take the state's lock and then call the file
 * functions, which do no locking themselves. Reading keeps only the names in kRecordNames, while
 * writing puts down whatever map it is given, so names and total size are checked by check_records
 * alone.
 */
#include "commands/composer_records/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "utils/json/decode.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/log.hpp"
#include "utils/regular_file.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace velquor::commands::composer_records {
namespace {

constexpr const char* kTarget = "velquor::commands::composer_records";
constexpr std::string_view kSubject = "composer records";

bool known_name(std::string_view name) { return std::ranges::find(kRecordNames, name) != std::end(kRecordNames); }

}  // namespace

// Returns nothing when the value is acceptable, otherwise the first problem found; the size is
// judged only after every entry has passed.
std::optional<std::string> check_records(const Json& value) {
  if (!value.is_object()) return json::invalid_type(value, "a map of record texts");
  std::size_t size = 0;
  for (const auto& [name, text] : value.items()) {
    if (!known_name(name)) return fmt::format("unknown record `{}`", name);
    if (!text.is_string()) return json::at_field(json::invalid_type(text, "a string"), name);
    // Names count towards the limit as well: "velquor.unsentTasks" with the text "[]" adds 19 + 2
    // = 21 bytes.
    size += name.size() + text.get_ref<const std::string&>().size();
  }
  // A total of exactly kRecordsLimit still passes.
  if (size > kRecordsLimit) return fmt::format("records of {} bytes are larger than {} bytes", size, kRecordsLimit);
  return std::nullopt;
}

Result<ComposerRecords> read_composer_records_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ComposerRecords{};
  auto bytes = velquor::utils::read_regular_file(path.string());
  if (!bytes) return std::unexpected(fmt::format("Failed to read {} {}: {}", kSubject, path.string(), bytes.error()));
  if (!velquor::utils::utf8::validate(*bytes).valid) {
    return std::unexpected(
        fmt::format("Failed to read {} {}: stream did not contain valid UTF-8", kSubject, path.string()));
  }
  // Blank text is not valid JSON, so it must be caught before the parser would report it as an
  // error.
  if (velquor::utils::trim_unicode(*bytes).empty()) return ComposerRecords{};
  auto parse_failed = [&](const std::string& error) {
    return std::unexpected(fmt::format("Failed to parse {} {}: {}", kSubject, path.string(), error));
  };
  auto value = json::parse_refusing_repeats(
      *bytes, [](const std::vector<std::string>& at, const std::string&) { return at.empty(); });
  if (!value) return parse_failed(value.error());
  if (!value->is_object()) return parse_failed(json::invalid_type(*value, "a map of record texts"));
  ComposerRecords records;
  for (const auto& [name, text] : value->items()) {
    // A record of a later version is left to it.
    if (!known_name(name)) continue;
    if (!text.is_string()) return parse_failed(json::at_field(json::invalid_type(text, "a string"), name));
    records[name] = text.get<std::string>();
  }
  return records;
}

Result<void> write_composer_records_file(const fs::path& path, const ComposerRecords& records,
                                         const utils::ReplaceObserver& observe) {
  std::string name = path.filename().string();
  // Only the temporary file's name falls back to this; the file replaced is still `path`.
  if (name.empty() || !velquor::utils::utf8::validate(name).valid) name = "composer-records.json";
  const fs::path temp = path.parent_path() / (name + ".tmp");
  OrderedJson whole = OrderedJson::object();
  for (const auto& [record, text] : records) whole[record] = text;
  std::string bytes;
  try {
    // dump() throws when a name or text is not valid UTF-8. This comes before any file is touched.
    bytes = whole.dump(2);
  } catch (const OrderedJson::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize {}: {}", kSubject, e.what()));
  }
  auto replaced = utils::replace_file(path, temp, bytes, observe);
  if (!replaced) return std::unexpected(utils::replace_failure_text(replaced.error(), kSubject));
  // The new file is already in place by now, so a failed folder flush is logged and the write
  // still counts as done.
  if (!replaced->folder_flush_failure.empty()) {
    log::warn(kTarget, "[composer-records] folder flush failed: {}", replaced->folder_flush_failure);
  }
  return {};
}

Result<ComposerRecords> read_records(const ComposerRecordsState& state) {
  // Held for the whole read, so it cannot overlap a write that goes through the same state.
  std::lock_guard lock(*state.lock);
  return read_composer_records_file(state.path);
}

Result<void> write_records(const ComposerRecordsState& state, const ComposerRecords& records) {
  std::lock_guard lock(*state.lock);
  return write_composer_records_file(state.path, records);
}

}  // namespace velquor::commands::composer_records
