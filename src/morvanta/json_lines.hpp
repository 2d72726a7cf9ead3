#pragma once
// A line of a rollout file holds zero or more JSON values separated by white space. This
// finds where each value ends (tracking strings and brackets only) and reads each one with
// the strict reader, telling "the text ended inside a value" apart from other faults.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::morvanta {

struct LineValues {
  enum class End { Complete, Incomplete, Error };
  std::vector<nlohmann::json> values;  // the values read before the end or the fault
  End end = End::Complete;
  std::string error;     // the reader's text, with End::Error
  std::size_t rest = 0;  // with Incomplete or Error: where the value that failed begins
};

LineValues parse_json_values(std::string_view line);

}  // namespace velquor::morvanta
