/*
 * Turns a login record's JSON text into AuthTokenData and back. Reading feeds the text to the
 * library's event parser, which calls RecordReader once per token. The key event chooses the
 * current field, and the value event after it stores the value, skips it or refuses it. A callback
 * that returns false ends the parse with the message kept in the reader, and a parse that succeeds
 * still has to pass the check for required members in finish(). Writing builds an ordered object
 * and dumps it.
 */
#include "commands/auth/auth_token_data.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velquor::commands::auth {
namespace {

// The enumerators before Unknown serve as indexes into kFieldNames and RecordReader::seen_, so the
// three must keep the same order and length.
enum class Field { AccessToken, RefreshToken, ExpiresAt, CreditUpgrade, ExpertFeature, SdkAccessKey, Unknown };

constexpr std::array<std::string_view, 6> kFieldNames = {
    "access_token",   "refresh_token", "expires_at", "credit_upgrade_confirmed", "expert_feature_confirmed",
    "sdk_access_key",
};

// The match is exact and case-sensitive: "expires_at" is at index 2 and gives ExpiresAt, while
// "Expires_At" gives Unknown and is ignored.
Field field_of(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return Field::Unknown;
}

// Must not be called with Unknown, whose index 6 is one past the last name.
std::string_view name_of(Field field) { return kFieldNames[static_cast<std::size_t>(field)]; }

// Nested values inside ignored members are skipped; this bounds how deep they may go.
constexpr std::size_t kMaxDepth = 128;

// Reads the record straight from the parser's events, so a repeated member is seen (a
// parsed object would keep only one of them) and no value is ever copied into a message.
class RecordReader {
 public:
  using json = nlohmann::json;

  explicit RecordReader(std::string_view text) : text_(text) {}

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool value) {
    // Anywhere but directly in the record, scalar() decides: refused at the top level, skipped
    // inside an ignored member.
    if (!at_member_value()) return scalar(Kind::Boolean);
    switch (field_) {
      case Field::CreditUpgrade:
        data_.credit_upgrade_confirmed = value;
        return true;
      case Field::ExpertFeature:
        data_.expert_feature_confirmed = value;
        return true;
      default:
        return scalar(Kind::Boolean);
    }
  }
  bool number_integer(json::number_integer_t value) {
    if (at_member_value() && field_ == Field::ExpiresAt) {
      data_.expires_at = value;
      return true;
    }
    return scalar(Kind::Integer);
  }
  // The parser reports integers without a minus sign here and negative ones through
  // number_integer, so an ordinary expiry takes this path. 9223372036854775807 is stored; one more
  // is refused instead of wrapping to a negative number in the cast.
  bool number_unsigned(json::number_unsigned_t value) {
    if (at_member_value() && field_ == Field::ExpiresAt) {
      if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("invalid value for field `expires_at`: the integer does not fit a signed 64-bit integer");
      }
      data_.expires_at = static_cast<std::int64_t>(value);
      return true;
    }
    return scalar(Kind::Integer);
  }
  bool number_float(json::number_float_t, const json::string_t& raw) {
    if (at_member_value() && field_ == Field::ExpiresAt && raw.find_first_of(".eE") == json::string_t::npos) {
      // Digits only: an integer too large for 64 bits, which the parser hands over as a float.
      return fail("invalid value for field `expires_at`: the integer does not fit a signed 64-bit integer");
    }
    // A number written with a fraction or exponent is a wrong type even when its value is whole:
    // 1.0 and 1e3 are both refused for `expires_at`.
    return scalar(Kind::Float);
  }
  bool string(json::string_t& value) {
    if (at_member_value()) {
      switch (field_) {
        case Field::AccessToken:
          // The parser hands over its string as mutable, so the token can be moved out of it
          // without a copy.
          data_.access_token = std::move(value);
          return true;
        case Field::RefreshToken:
          data_.refresh_token = std::move(value);
          return true;
        case Field::SdkAccessKey:
          data_.sdk_access_key = std::move(value);
          return true;
        default:
          break;
      }
    }
    return scalar(Kind::String);
  }
  bool binary(json::binary_t&) { return fail("invalid JSON: binary values are not allowed"); }

  bool start_object(std::size_t) {
    // Only the outermost object is the record. It goes from depth 0 to 1 without passing open(),
    // which refuses containers at depth 0.
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open(Kind::Object);
  }
  bool key(json::string_t& name) {
    if (depth_ != 1) return true;  // a key inside an ignored member's value
    field_ = field_of(name);
    // Unknown names are not tracked, so an ignored member may be repeated. A known one is marked
    // before its value is read, so a null counts as its first appearance too.
    if (field_ != Field::Unknown) {
      const auto index = static_cast<std::size_t>(field_);
      if (seen_[index]) return fail(fmt::format("duplicate field `{}`", name_of(field_)));
      seen_[index] = true;
    }
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The parser's own message quotes the text it last read, which may be part of a token:
    // only the place is reported.
    const std::size_t end = std::min(position, text_.size());
    const std::string_view before = text_.substr(0, end);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
    return fail(fmt::format("invalid JSON at line {}, column {}", line, column));
  }

  // Call once, after a successful parse, since it moves the data out. It looks at which members
  // appeared, not at what they hold, so an empty token string passes. The first missing member in
  // this order is the one named.
  Result<AuthTokenData> finish() && {
    for (Field required : {Field::AccessToken, Field::RefreshToken, Field::ExpiresAt}) {
      if (!seen_[static_cast<std::size_t>(required)]) {
        return std::unexpected(fmt::format("missing field `{}`", name_of(required)));
      }
    }
    return std::move(data_);
  }

  const std::string& error() const { return error_; }

 private:
  enum class Kind { Null, Boolean, Integer, Float, String, Object, Array };

  static std::string_view describe(Kind kind) {
    switch (kind) {
      case Kind::Null:
        return "null";
      case Kind::Boolean:
        return "a boolean";
      case Kind::Integer:
        return "an integer";
      case Kind::Float:
        return "a floating-point number";
      case Kind::String:
        return "a string";
      case Kind::Object:
        return "an object";
      case Kind::Array:
        return "an array";
    }
    return "a value";
  }

  static std::string_view expected_kind(Field field) {
    switch (field) {
      case Field::AccessToken:
      case Field::RefreshToken:
        return "a string";
      case Field::ExpiresAt:
        return "a signed 64-bit integer";
      case Field::CreditUpgrade:
      case Field::ExpertFeature:
        return "a boolean or null";
      case Field::SdkAccessKey:
        return "a string or null";
      case Field::Unknown:
        break;
    }
    return "any value";
  }

  // The value being read is the direct value of a member of the record object.
  bool at_member_value() const { return depth_ == 1; }

  // A value that the member it belongs to does not take (or that an ignored member holds).
  bool scalar(Kind kind) {
    // Depth 0 means that the whole document is this one value, such as `null` or `42`.
    if (depth_ == 0) return fail(fmt::format("expected a JSON object, found {}", describe(kind)));
    if (depth_ > 1 || field_ == Field::Unknown) return true;
    const bool optional_member =
        field_ == Field::CreditUpgrade || field_ == Field::ExpertFeature || field_ == Field::SdkAccessKey;
    if (kind == Kind::Null && optional_member) return true;  // null reads as none
    return wrong_type(kind);
  }

  bool open(Kind kind) {
    if (depth_ == 0) return fail(fmt::format("expected a JSON object, found {}", describe(kind)));
    if (depth_ == 1 && field_ != Field::Unknown) return wrong_type(kind);
    // The record itself is level 1, so an ignored member may open 127 levels inside it; the next
    // one makes depth_ 129 and is refused.
    if (++depth_ > kMaxDepth) return fail("invalid JSON: nesting too deep");
    return true;
  }

  bool wrong_type(Kind found) {
    return fail(fmt::format("invalid type for field `{}`: expected {}, found {}", name_of(field_),
                            expected_kind(field_), describe(found)));
  }

  bool fail(std::string message) {
    // The first message wins, so a later failure cannot hide the original cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // A view of the caller's text, needed to work out error positions; the text must outlive the
  // reader.
  std::string_view text_;
  // 0 outside the record, 1 directly in it, more only inside an ignored member's value, because
  // open() refuses containers for known fields.
  std::size_t depth_ = 0;
  // Set by keys at depth 1 only, so it stays Unknown throughout an ignored member's nested value.
  Field field_ = Field::Unknown;
  std::array<bool, 6> seen_{};
  AuthTokenData data_;
  std::string error_;
};

}  // namespace

std::string_view secret_service_name() { return "cn.velquor.secret"; }

Result<AuthTokenData> read_auth_token_data(std::string_view text) {
  // The parser would silently skip a byte-order mark, so it has to be caught before parsing.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(std::string("invalid JSON at line 1, column 0: a byte-order mark is not allowed"));
  }
  RecordReader reader(text);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return std::unexpected(std::string("invalid JSON"));
  }
  // A callback's refusal and a syntax error both end here, with the message that fail() kept.
  if (!ok) return std::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  return std::move(reader).finish();
}

Result<std::string> write_auth_token_data(const AuthTokenData& data) {
  // The ordered object keeps insertion order, so the assignments below fix the order of the
  // members in the text.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["access_token"] = data.access_token;
  record["refresh_token"] = data.refresh_token;
  record["expires_at"] = data.expires_at;
  // An absent optional is left out rather than written as null; reading gives none either way.
  if (data.credit_upgrade_confirmed) record["credit_upgrade_confirmed"] = *data.credit_upgrade_confirmed;
  if (data.expert_feature_confirmed) record["expert_feature_confirmed"] = *data.expert_feature_confirmed;
  if (data.sdk_access_key) record["sdk_access_key"] = *data.sdk_access_key;
  try {
    // With its default settings dump() throws on invalid UTF-8 instead of replacing the bytes.
    return record.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending bytes; name the problem without them.
    return std::unexpected(std::string("a text member is not valid UTF-8"));
  }
}

}  // namespace velquor::commands::auth
