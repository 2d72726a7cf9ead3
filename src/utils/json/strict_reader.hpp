#pragma once
// The strict JSON reader: every JSON text the program reads back from its own files or
// receives from the engine goes through it.
//
// Compared with nlohmann's own parser it refuses
//   - a key given twice in one object: "duplicate field `<key>`";
//   - nesting deeper than Options::max_depth arrays/objects: "recursion limit exceeded";
//   - a leading UTF-8 byte-order mark: "a byte-order mark is not allowed";
// and, like nlohmann's strict mode, anything but whitespace after the value, invalid
// UTF-8 and lone surrogates. Numbers keep their kind: a text without fraction or exponent
// becomes number_unsigned (>= 0) or number_integer (< 0), everything else number_float.
//
// Example:
//   auto value = velquor::json::parse_strict(text);
//   if (!value) return std::unexpected(value.error());
#include <cstddef>
#include "utils/result.hpp"
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::json {

struct Options {
  // Arrays and objects may nest this deep (the outermost one is level 1).
  std::size_t max_depth = 128;
};

// One JSON text (any value at the top) as nlohmann::json (objects keep their keys sorted).
Result<nlohmann::json> parse_strict(std::string_view text, const Options& options = {});

// The same, keeping every object's members in the order of the text.
Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text, const Options& options = {});

// One JSON text as nlohmann reads it, where a key given twice in an object keeps the later
// value, except where `refused(path, key)` holds: then the repeat is "duplicate field `<key>`".
// `path` holds the keys from the top value down to the object ("[]" for an array element).
// For stores whose records refuse repeated members while their maps of ids take the last one.
using RepeatRule = std::function<bool(const std::vector<std::string>& path, const std::string& key)>;
Result<nlohmann::json> parse_refusing_repeats(const std::string& text, const RepeatRule& refused);

}  // namespace velquor::json
