#pragma once
// Typed reads from parsed JSON values, for record readers.
//
// The value readers (get_*) check the JSON kind and range and never convert:
//   get_u64 / get_u32   an integer without fraction or exponent, >= 0, that fits;
//   get_i64             an integer without fraction or exponent that fits;
//   get_f64             any number;
//   get_bool, get_string, get_string_list.
// null is refused by all of them; read an optional member with the optional_* helpers.
//
// The member readers take an object and a key:
//   required_*(object, key)  absent -> "missing field `key`"; null or a wrong kind -> the
//                            value reader's text followed by " at field `key`";
//   optional_*(object, key)  absent or null -> std::nullopt; a wrong kind is refused.
//   member(object, key)      the raw value or nullptr; required_member() for "present,
//                            null allowed" (for members that hold any JSON value).
// Keys a record does not know are simply never asked for.
//
// Error texts follow one pattern, e.g.
//   "invalid type: floating point `1.5`, expected u64"
//   "invalid value: integer `-1`, expected u64"
//   "invalid type: null, expected a string at field `name`"
//   "invalid type: sequence, expected struct Expert"       (expect_object)
//
// Every function exists for nlohmann::json and nlohmann::ordered_json.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::json {

// A short description of a value for error texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
template <typename J>
std::string describe(const J& value);

// "invalid type: <describe(value)>, expected <expected>".
template <typename J>
std::string invalid_type(const J& value, std::string_view expected);

// Succeeds for an object; otherwise invalid_type(value, what), what e.g. "struct Expert".
template <typename J>
Result<void> expect_object(const J& value, std::string_view what);

template <typename J>
Result<std::uint64_t> get_u64(const J& value);
template <typename J>
Result<std::uint32_t> get_u32(const J& value);
template <typename J>
Result<std::int64_t> get_i64(const J& value);
template <typename J>
Result<double> get_f64(const J& value);
template <typename J>
Result<bool> get_bool(const J& value);
template <typename J>
Result<std::string> get_string(const J& value);
template <typename J>
Result<std::vector<std::string>> get_string_list(const J& value);

// The member's value, or nullptr when the object has no such key (object must be an object).
template <typename J>
const J* member(const J& object, std::string_view key);
// The member's value, null included; "missing field `key`" when absent.
template <typename J>
Result<const J*> required_member(const J& object, std::string_view key);

template <typename J>
Result<std::string> required_string(const J& object, std::string_view key);
template <typename J>
Result<std::uint64_t> required_u64(const J& object, std::string_view key);
template <typename J>
Result<std::uint32_t> required_u32(const J& object, std::string_view key);
template <typename J>
Result<std::int64_t> required_i64(const J& object, std::string_view key);
template <typename J>
Result<bool> required_bool(const J& object, std::string_view key);
template <typename J>
Result<std::vector<std::string>> required_string_list(const J& object, std::string_view key);

template <typename J>
Result<std::optional<std::string>> optional_string(const J& object, std::string_view key);
template <typename J>
Result<std::optional<std::uint64_t>> optional_u64(const J& object, std::string_view key);
template <typename J>
Result<std::optional<std::int64_t>> optional_i64(const J& object, std::string_view key);
template <typename J>
Result<std::optional<bool>> optional_bool(const J& object, std::string_view key);
template <typename J>
Result<std::optional<std::vector<std::string>>> optional_string_list(const J& object, std::string_view key);

// Appends " at field `key`" to a value reader's error, for callers with their own decoders.
std::string at_field(std::string error, std::string_view key);

}  // namespace velquor::json
