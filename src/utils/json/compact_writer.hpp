#pragma once
// The compact JSON form, fixed to the byte (digests are taken over it):
//   - no whitespace between tokens;
//   - strings: `"` and `\` escaped with a backslash, U+0008 \b, U+0009 \t, U+000A \n,
//     U+000C \f, U+000D \r, every other character below U+0020 as \u00xx (lower-case hex);
//     everything else, `/`, U+007F and non-ASCII included, as its own UTF-8 bytes;
//   - integers in decimal as they are held (unsigned or signed 64-bit);
//   - other numbers as the shortest double text that reads back to the same value,
//     always with a fraction or exponent (1.0, 0.1, 1e+100);
//   - true, false, null.
// A string that is not valid UTF-8, or a non-finite double, cannot be written: the writer
// keeps the first such failure and finish() reports it. The text written so far stays
// well defined even then (invalid bytes become U+FFFD, a non-finite number null).
//
// Records are written member by member in their declared order with CompactWriter;
// whole values with write_compact(): a nlohmann::json writes object keys in ascending
// byte order, a nlohmann::ordered_json in the order the object holds them.
#include <cstdint>
#include "utils/result.hpp"
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::json {

class CompactWriter {
 public:
  void begin_object();
  void end_object();
  // The next member's key; the member's value follows with one of the value calls.
  void key(std::string_view name);
  void begin_array();
  void end_array();

  void string(std::string_view text);
  void u64(std::uint64_t number);
  void i64(std::int64_t number);
  void f64(double number);
  void boolean(bool flag);
  void null();
  // A whole value: nlohmann::json with sorted keys, ordered_json in its own order.
  void value(const nlohmann::json& any);
  void value(const nlohmann::ordered_json& any);

  // Raw text that the caller guarantees to be one complete compact JSON value.
  void raw_value(std::string_view compact);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The text written so far (meaningful only while ok()).
  const std::string& text() const { return out_; }
  // The text, or the first failure.
  Result<std::string> finish() &&;

 private:
  void before_value();
  void fail(std::string message);
  template <typename J>
  void write_value(const J& any);

  std::string out_;
  std::string error_;
  // One entry per open array/object: whether a value has been written into it yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string to `out`; false (nothing appended) when it is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// One value in the compact form.
Result<std::string> write_compact(const nlohmann::json& value);
Result<std::string> write_compact(const nlohmann::ordered_json& value);

}  // namespace velquor::json
