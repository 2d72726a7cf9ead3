#pragma once
// Reading the arguments of a plugin command: one JSON object of camelCase keys. A missing
// or mistyped argument is refused with "invalid args `<key>` for command `<command>`: ...".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "invocation.hpp"

namespace velquor::plugins {

class Args {
 public:
  Args(const Invocation& inv, std::string_view command);

  // False (with the error) when the payload is not a JSON object.
  Result<void> valid() const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key, std::optional<bool> fallback = std::nullopt) const;
  Result<double> number(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  // The member as it is (null when absent).
  const Json& value(std::string_view key) const;
  bool has(std::string_view key) const;

  std::string error(std::string_view key, std::string_view detail) const;

 private:
  const Json* find(std::string_view key) const;
  const Json& object_;
  std::string command_;
  bool is_object_;
};

}  // namespace velquor::plugins
