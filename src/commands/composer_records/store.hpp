#pragma once
// The composer's record file `composer-records.json`: what the page keeps of what the user
// typed and has not sent (the drafts of tasks, the new tasks whose first prompt never went
// through), one JSON object of record name → the record's text, exactly the text the page
// keeps under that name:
//   {"velquor.sessionDrafts": "{\"<session id>\":\"<text>\"}", "velquor.unsentTasks": "[...]"}
// pretty-printed with two spaces. The file is written whole each time, so that a write the
// disk refuses fails here and the page learns of it (the web view's own storage does not
// tell a failed write).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/composer_records/state.hpp"
#include "invocation.hpp"
#include "utils/replace_file.hpp"
#include "utils/result.hpp"

namespace velquor::commands::composer_records {

namespace fs = std::filesystem;

using ComposerRecords = std::map<std::string, std::string>;

// The names of the records the file holds.
inline constexpr std::string_view kRecordNames[] = {"velquor.sessionDrafts", "velquor.unsentTasks"};
// The most text the records may hold together, in bytes.
inline constexpr std::size_t kRecordsLimit = 8u << 20;

// The records as the page sends them: nothing, or what is wrong with them.
std::optional<std::string> check_records(const Json& value);

// The file's records; a missing or blank file holds none. A file that cannot be read or
// parsed is an error and stays as it is. Call with the lock held.
Result<ComposerRecords> read_composer_records_file(const fs::path& path);

// Every record through a temporary file beside it and a replace; the old file stays on any
// failure, whose text names the system's reason ("... (os error 28)" on a full disk).
Result<void> write_composer_records_file(const fs::path& path, const ComposerRecords& records,
                                         const utils::ReplaceObserver& observe = {});

// The two operations behind the commands, each under the state's lock.
Result<ComposerRecords> read_records(const ComposerRecordsState& state);
Result<void> write_records(const ComposerRecordsState& state, const ComposerRecords& records);

}  // namespace velquor::commands::composer_records
