/*
 * Turns the JSON payload of a plugin command into typed values or error texts. The constructor
 * binds to the payload without throwing; valid() reports whether it is an object. The typed
 * readers go through find(), treat an absent key and an explicit null alike, and build their
 * refusals with error(). On a payload that is no object, find() finds nothing, so required keys
 * read as missing.
 */
#include "plugins/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace velquor::plugins {
namespace {

const Json& null_json() {
  // Static because callers receive a reference, which must outlive the call.
  static const Json value;
  return value;
}

const Json& payload_json(const Invocation& inv) {
  if (const auto* json = std::get_if<Json>(&inv.payload)) return *json;
  return null_json();
}

}  // namespace

// object_ refers into the invocation's payload, so an Args must not outlive that Invocation or see
// its payload replaced. is_object_ reads object_, which therefore has to stay declared before it.
Args::Args(const Invocation& inv, std::string_view command)
    : object_(payload_json(inv)), command_(command), is_object_(object_.is_object()) {}

Result<void> Args::valid() const {
  if (is_object_) return {};
  return std::unexpected(fmt::format("invalid args for command `{}`: expected an object of arguments", command_));
}

std::string Args::error(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

const Json* Args::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool Args::has(std::string_view key) const {
  const Json* v = find(key);
  return v != nullptr && !v->is_null();
}

const Json& Args::value(std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : null_json();
}

Result<std::string> Args::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::unexpected(error(key, "missing required key"));
  if (!v->is_string()) return std::unexpected(error(key, "expected a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(error(key, "expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key, std::optional<bool> fallback) const {
  const Json* v = find(key);
  // The fallback covers absent and null only; a value of another type, such as "true" in quotes,
  // is refused even when a fallback is given.
  if (!v || v->is_null()) {
    if (fallback) return *fallback;
    return std::unexpected(error(key, "missing required key"));
  }
  if (!v->is_boolean()) return std::unexpected(error(key, "expected a boolean"));
  return v->get<bool>();
}

Result<double> Args::number(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::unexpected(error(key, "missing required key"));
  if (!v->is_number()) return std::unexpected(error(key, "expected a number"));
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::unexpected(error(key, "expected a finite number"));
  return d;
}

Result<std::int64_t> Args::integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::unexpected(error(key, "missing required key"));
  if (v->is_number_integer()) {
    // Checked before the conversion, since 9223372036854775808 is one above INT64_MAX and would
    // not fit the signed result.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(error(key, "integer out of range"));
    return v->get<std::int64_t>();
  }
  return std::unexpected(error(key, "expected an integer"));
}

Result<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::unexpected(error(key, "missing required key"));
  // The parser stores 5 as unsigned, -5 as signed and 5.0 as floating point, so the three returns
  // separate valid, negative and non-integer input.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) return std::unexpected(error(key, "expected a non-negative integer"));
  return std::unexpected(error(key, "expected an integer"));
}

}  // namespace velquor::plugins
