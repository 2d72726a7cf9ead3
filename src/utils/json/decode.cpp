/*
 * Reads typed values out of parsed JSON and words the errors when a value does not fit. The get_
 * functions check the kind and, for integers, the range of one value; the required_ and optional_
 * functions look a key up in an object, pass the member to a get_ function and add the key's name
 * to its error. They are templates over the two nlohmann types, with sorted and with
 * insertion-ordered keys, and the macro at the end instantiates them for both. An error says that
 * a field is missing, that a type is wrong, or that a number of the right type is out of range.
 */
#include "utils/json/decode.hpp"

#include <limits>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::json {
namespace {

constexpr std::size_t kQuotedLimit = 48;

// The first bytes of a text for an error message, cut at a character boundary.
std::string_view clip(std::string_view text) {
  if (text.size() <= kQuotedLimit) return text;
  // The limit counts bytes, so the cut steps back while it would land on a continuation byte. With
  // a two-byte character at offsets 47 and 48 it moves to 47, and the character is dropped whole.
  std::size_t end = kQuotedLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

template <typename J>
std::string invalid_value(const J& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

}  // namespace

// Scalars are shown with their value, but arrays and objects only by kind, so a message stays
// short however large the value is.
template <typename J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return fmt::format("boolean `{}`", value.template get<bool>() ? "true" : "false");
    case J::value_t::number_integer:
      return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case J::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    case J::value_t::number_float: {
      CompactWriter w;
      w.f64(value.template get<double>());
      // For a non-finite number the writer's text would read null, so ok() is asked first and a
      // question mark is shown instead.
      return fmt::format("floating point `{}`", w.ok() ? w.text() : std::string("?"));
    }
    case J::value_t::string: {
      const auto& s = value.template get_ref<const typename J::string_t&>();
      std::string quoted;
      const std::string_view shown = clip(s);
      // A string may hold invalid UTF-8; nothing has been appended then, and a question mark takes
      // its place.
      if (!append_json_string(quoted, shown)) quoted = "\"?\"";
      // The dots go inside the closing quote: of 60 ASCII letters the first 48 are shown, then the
      // dots, then the quote.
      if (shown.size() < s.size()) quoted.insert(quoted.size() - 1, "...");
      return "string " + quoted;
    }
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    case J::value_t::binary:
      return "byte array";
    case J::value_t::discarded:
      break;
  }
  return "unknown value";
}

template <typename J>
std::string invalid_type(const J& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

template <typename J>
Result<void> expect_object(const J& value, std::string_view what) {
  if (value.is_object()) return {};
  return std::unexpected(invalid_type(value, what));
}

template <typename J>
Result<std::uint64_t> get_u64(const J& value) {
  // nlohmann's parser holds non-negative integers as unsigned, but a value built in code from a
  // signed integer is held as signed. So 5 can come in either form, and both are accepted; a float
  // such as 5.0 is refused.
  if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::unexpected(invalid_value(value, "u64"));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

template <typename J>
Result<std::uint32_t> get_u32(const J& value) {
  // is_number_integer() is true for signed and unsigned alike. With the kind checked here, a
  // failure of get_u64() below can only mean a negative number, and its message is replaced by one
  // that names u32: -1 and 4294967296 both end as an invalid value.
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u32"));
  auto wide = get_u64(value);
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid_value(value, "u32"));
  }
  return static_cast<std::uint32_t>(*wide);
}

template <typename J>
Result<std::int64_t> get_i64(const J& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    // The limit is cast so that both sides compare as unsigned; 9223372036854775807 passes and
    // 9223372036854775808 is refused.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
    return std::unexpected(invalid_value(value, "i64"));
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

template <typename J>
Result<double> get_f64(const J& value) {
  // Integers count as numbers too, so 3 reads as 3.0; beyond 2^53 an integer may be rounded.
  if (value.is_number()) return value.template get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

template <typename J>
Result<bool> get_bool(const J& value) {
  if (value.is_boolean()) return value.template get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

template <typename J>
Result<std::string> get_string(const J& value) {
  if (value.is_string()) return value.template get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

template <typename J>
Result<std::vector<std::string>> get_string_list(const J& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  // One element that is not a string fails the whole list; the message describes the element but
  // not its index.
  for (const auto& element : value) {
    auto s = TRY(get_string(element));
    out.push_back(std::move(s));
  }
  return out;
}

// The key goes after the message, so when errors are wrapped more than once the innermost field
// comes first.
std::string at_field(std::string error, std::string_view key) {
  error += " at field `";
  error += key;
  error += '`';
  return error;
}

template <typename J>
const J* member(const J& object, std::string_view key) {
  // Anything but an object is treated like an object without the key, so required_member() reports
  // a missing field for it; the type error comes from expect_object().
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  // The pointer leads into object, so it is good only while that object lives and is not changed.
  return it == object.end() ? nullptr : &*it;
}

template <typename J>
Result<const J*> required_member(const J& object, std::string_view key) {
  const J* v = member(object, key);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  return v;
}

namespace {

template <typename J, typename Get>
auto required_with(const J& object, std::string_view key, Get get) -> decltype(get(object)) {
  auto v = TRY(required_member(object, key));
  // A null that is present reaches the getter and fails there as a wrong type. Only the getter's
  // errors get the key added, since the missing-field text names it already. For {"n":-1}
  // required_u32() reports an invalid value, integer -1, expected u32, at field n.
  auto out = get(*v);
  if (!out) return std::unexpected(at_field(out.error(), key));
  return out;
}

template <typename J, typename Get>
auto optional_with(const J& object, std::string_view key, Get get)
    -> Result<std::optional<typename decltype(get(object))::value_type>> {
  const J* v = member(object, key);
  // An absent key and a null both count as no value, but a value of the wrong kind is still an
  // error and is not read as absent.
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto out = get(*v);
  if (!out) return std::unexpected(at_field(out.error(), key));
  return std::optional(std::move(*out));
}

}  // namespace

template <typename J>
Result<std::string> required_string(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_string(v); });
}
template <typename J>
Result<std::uint64_t> required_u64(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_u64(v); });
}
template <typename J>
Result<std::uint32_t> required_u32(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_u32(v); });
}
template <typename J>
Result<std::int64_t> required_i64(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_i64(v); });
}
template <typename J>
Result<bool> required_bool(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_bool(v); });
}
template <typename J>
Result<std::vector<std::string>> required_string_list(const J& o, std::string_view k) {
  return required_with(o, k, [](const J& v) { return get_string_list(v); });
}
template <typename J>
Result<std::optional<std::string>> optional_string(const J& o, std::string_view k) {
  return optional_with(o, k, [](const J& v) { return get_string(v); });
}
template <typename J>
Result<std::optional<std::uint64_t>> optional_u64(const J& o, std::string_view k) {
  return optional_with(o, k, [](const J& v) { return get_u64(v); });
}
template <typename J>
Result<std::optional<std::int64_t>> optional_i64(const J& o, std::string_view k) {
  return optional_with(o, k, [](const J& v) { return get_i64(v); });
}
template <typename J>
Result<std::optional<bool>> optional_bool(const J& o, std::string_view k) {
  return optional_with(o, k, [](const J& v) { return get_bool(v); });
}
template <typename J>
Result<std::optional<std::vector<std::string>>> optional_string_list(const J& o, std::string_view k) {
  return optional_with(o, k, [](const J& v) { return get_string_list(v); });
}

// The template bodies live in this file, so other files can link only to the instances made here;
// a new function template that they call needs its own line in this list. required_with() and
// optional_with() are used only in this file and need none.
#define VELQUOR_JSON_DECODE_INSTANCES(J)                                                         \
  template std::string describe<J>(const J&);                                                    \
  template std::string invalid_type<J>(const J&, std::string_view);                              \
  template Result<void> expect_object<J>(const J&, std::string_view);                            \
  template Result<std::uint64_t> get_u64<J>(const J&);                                           \
  template Result<std::uint32_t> get_u32<J>(const J&);                                           \
  template Result<std::int64_t> get_i64<J>(const J&);                                            \
  template Result<double> get_f64<J>(const J&);                                                  \
  template Result<bool> get_bool<J>(const J&);                                                   \
  template Result<std::string> get_string<J>(const J&);                                          \
  template Result<std::vector<std::string>> get_string_list<J>(const J&);                        \
  template const J* member<J>(const J&, std::string_view);                                       \
  template Result<const J*> required_member<J>(const J&, std::string_view);                      \
  template Result<std::string> required_string<J>(const J&, std::string_view);                   \
  template Result<std::uint64_t> required_u64<J>(const J&, std::string_view);                    \
  template Result<std::uint32_t> required_u32<J>(const J&, std::string_view);                    \
  template Result<std::int64_t> required_i64<J>(const J&, std::string_view);                     \
  template Result<bool> required_bool<J>(const J&, std::string_view);                            \
  template Result<std::vector<std::string>> required_string_list<J>(const J&, std::string_view); \
  template Result<std::optional<std::string>> optional_string<J>(const J&, std::string_view);    \
  template Result<std::optional<std::uint64_t>> optional_u64<J>(const J&, std::string_view);     \
  template Result<std::optional<std::int64_t>> optional_i64<J>(const J&, std::string_view);      \
  template Result<std::optional<bool>> optional_bool<J>(const J&, std::string_view);             \
  template Result<std::optional<std::vector<std::string>>> optional_string_list<J>(const J&, std::string_view);

VELQUOR_JSON_DECODE_INSTANCES(nlohmann::json)
VELQUOR_JSON_DECODE_INSTANCES(nlohmann::ordered_json)

#undef VELQUOR_JSON_DECODE_INSTANCES

}  // namespace velquor::json
