/*
 * Passes the page's read and write calls on to the record store under the shared state, and turns
 * a store failure into the command's failure.
 */
#include "commands/composer_records/commands.hpp"

#include "commands/composer_records/store.hpp"
#include "utils/result.hpp"

namespace velquor::commands::composer_records {
namespace {

const ComposerRecordsState& state_of(router::CommandCall& call) { return *call.states().composer_records; }

}  // namespace

router::CommandResult composer_records_read(router::CommandCall& call) {
  auto records = TRY(read_records(state_of(call)));
  return Answer(Json(records));
}

router::CommandResult composer_records_write(router::CommandCall& call) {
  // This map becomes the whole file: a stored record that the call leaves out is not carried over.
  ComposerRecords records;
  for (const auto& [name, text] : call.value("records").items()) records[name] = text.get<std::string>();
  TRY(write_records(state_of(call), records));
  return Answer(Json(nullptr));
}

}  // namespace velquor::commands::composer_records
