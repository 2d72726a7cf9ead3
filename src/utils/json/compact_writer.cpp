/*
 * Builds JSON text piece by piece in one string. Value calls first go through before_value(),
 * which decides on the comma from a stack with one entry per open container; key() does the same
 * for members and marks that the next value needs none. Bad UTF-8 and non-finite numbers do not
 * stop the writing: a replacement goes into the text, the first error is kept, and finish()
 * returns that error in place of the text. The order of calls is not checked, so the caller must
 * pair begin and end calls and follow each key with one value.
 */
#include "utils/json/compact_writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace velquor::json {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well-formed
// (overlong forms, surrogates and code points above U+10FFFF are refused).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  const std::size_t left = text.size() - i;
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char b1 = byte(i + 1);
    // The lowest character that needs three bytes is U+0800, written E0 A0 80.
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Moves on by one byte only, so a good character right after a bad byte is kept; a cut-off
      // E2 82 at the end becomes two U+FFFD.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The length before the opening quote, to roll back to when bad UTF-8 turns up after some text
  // was appended.
  const std::size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text, i);
      if (n == 0) {
        out.resize(start);
        return false;
      }
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return true;
}

void CompactWriter::fail(std::string message) {
  // An empty error_ means success, so a message must not be empty.
  if (error_.empty()) error_ = std::move(message);
}

// A value after a key takes no comma, since key() has dealt with it; elsewhere the innermost
// container's entry tells whether one is due. In {"a":1,"b":2} the value 1 only clears after_key_,
// and the comma comes from key("b"). At the top level the stack is empty and no comma is written.
void CompactWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) out_.push_back(',');
    has_value_.back() = true;
  }
}

void CompactWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_value_.push_back(false);
}

void CompactWriter::end_object() {
  out_.push_back('}');
  // The parent's entry was set when this object began, so a sibling after it gets its comma.
  if (!has_value_.empty()) has_value_.pop_back();
}

void CompactWriter::key(std::string_view name) {
  if (!has_value_.empty()) {
    if (has_value_.back()) out_.push_back(',');
    has_value_.back() = true;
  }
  if (!append_json_string(out_, name)) {
    fail("JSON key is not valid UTF-8");
    // The failed call left out_ as it was, so the cleaned name goes in at the same place, and this
    // time the text is valid.
    append_json_string(out_, replace_invalid_utf8(name));
  }
  out_.push_back(':');
  after_key_ = true;
}

void CompactWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_value_.push_back(false);
}

void CompactWriter::end_array() {
  out_.push_back(']');
  if (!has_value_.empty()) has_value_.pop_back();
}

void CompactWriter::string(std::string_view text) {
  before_value();
  if (!append_json_string(out_, text)) {
    fail("JSON string is not valid UTF-8");
    append_json_string(out_, replace_invalid_utf8(text));
  }
}

void CompactWriter::u64(std::uint64_t number) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
}

void CompactWriter::i64(std::int64_t number) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
}

void CompactWriter::f64(double number) {
  before_value();
  // nlohmann's dump() would write null for these without an error, so they are caught first.
  if (!std::isfinite(number)) {
    fail("cannot write a non-finite number as JSON");
    out_ += "null";
    return;
  }
  // nlohmann's serializer gives the shortest text that reads back to the same double and
  // keeps a fraction or exponent, so the number stays a float when read again.
  out_ += nlohmann::json(number).dump();
}

void CompactWriter::boolean(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void CompactWriter::null() {
  before_value();
  out_ += "null";
}

void CompactWriter::raw_value(std::string_view compact) {
  before_value();
  out_.append(compact);
}

template <typename J>
void CompactWriter::write_value(const J& any) {
  switch (any.type()) {
    case J::value_t::null:
      null();
      return;
    case J::value_t::boolean:
      boolean(any.template get<bool>());
      return;
    case J::value_t::number_integer:
      i64(any.template get<std::int64_t>());
      return;
    // A separate case because numbers above the signed 64-bit maximum would not survive i64().
    case J::value_t::number_unsigned:
      u64(any.template get<std::uint64_t>());
      return;
    case J::value_t::number_float:
      f64(any.template get<double>());
      return;
    case J::value_t::string:
      string(any.template get_ref<const typename J::string_t&>());
      return;
    case J::value_t::array:
      begin_array();
      for (const auto& element : any) write_value(element);
      end_array();
      return;
    case J::value_t::object:
      begin_object();
      for (const auto& [k, v] : any.items()) {
        key(k);
        write_value(v);
      }
      end_object();
      return;
    case J::value_t::binary:
    case J::value_t::discarded:
      break;
  }
  // The other cases get their comma inside the calls they make; this one writes null itself and
  // has to ask for it.
  before_value();
  fail("cannot write a binary or discarded value as JSON");
  out_ += "null";
}

void CompactWriter::value(const nlohmann::json& any) { write_value(any); }
void CompactWriter::value(const nlohmann::ordered_json& any) { write_value(any); }

// Callable only on an rvalue, because it moves the text or the error out and leaves the writer
// spent.
Result<std::string> CompactWriter::finish() && {
  if (!error_.empty()) return std::unexpected(std::move(error_));
  return std::move(out_);
}

Result<std::string> write_compact(const nlohmann::json& value) {
  CompactWriter w;
  w.value(value);
  return std::move(w).finish();
}

Result<std::string> write_compact(const nlohmann::ordered_json& value) {
  CompactWriter w;
  w.value(value);
  return std::move(w).finish();
}

}  // namespace velquor::json
